// The command blocks the controller takes and how it answers them, one row
// per command on a factory-fresh drive.
#include <functional>

#include "emu_test_util.h"

namespace {

using emutest::Cdb;
using emutest::DriveTest;
using emutest::Reply;

// Sends a table of command blocks to the drive and compares each answer with its row: status and
// sense for a refusal, transferred length and data for success. All rows run in order on one drive
// that is not remade between them, so a new row must not leave behind state that upsets a later
// one. The tests after the table cover what one row cannot show: sense kept between commands,
// pages read back by a second opener, and values held apart. Vendor blocks get their closing
// letters from Cdb, while standard ones pass false to stay as written.
struct ScsiCase {
  const char* name;
  std::vector<uint8_t> cdb;
  emu::Direction direction;
  uint32_t length;
  uint8_t lun;
  uint8_t status;    // 0 GOOD, 2 CHECK CONDITION
  // The keys used here are 2 for not ready, 5 for illegal request and 7 for data protect.
  uint8_t senseKey;  // with CHECK CONDITION
  // Tells refusals with the same key apart: 0x20 is an unknown operation code, 0x21 an address out
  // of range, 0x24 a bad field in the block, 0x25 an unsupported LUN and 0x2C a command out of
  // sequence.
  uint8_t asc;
  // May be null, and then only status and transferred length are compared.
  std::function<void(const std::vector<uint8_t>&)> check;  // of the data read, with GOOD
};

// Works on its own copy and does not check the index, which must lie within the block. It runs
// after Cdb, so it can overwrite the letters Cdb put in bytes 14 and 15.
std::vector<uint8_t> WithByte(std::vector<uint8_t> c, int at, int v) {
  c[at] = static_cast<uint8_t>(v);
  return c;
}

const uint8_t kGood = 0, kCheck = 2;
const auto In = emu::Direction::kIn;
const auto Out = emu::Direction::kOut;
const auto None = emu::Direction::kNone;

// Rows expecting kGood leave sense key and code at 0, and these are not compared. A data length
// must fit the count in the block: a vendor read of 2 sectors needs 1024 bytes, and READ(10) of 2
// CD blocks needs 4096. To reach the range check a row must get its length right first, as the
// read beyond the drive does with 1024 bytes. The CD unit is still read successfully after the
// eject row.
std::vector<ScsiCase> Cases() {
  return {
      {"probe answers FF CA", Cdb({0xF5}), In, 2, 0, kGood, 0, 0,
       [](const std::vector<uint8_t>& d) {
         EXPECT_EQ(d, (std::vector<uint8_t>{0xFF, 0xCA}));
       }},
      {"probe through ASPI carries 00 in 14-15", WithByte(WithByte(Cdb({0xF5}), 14, '0'), 15, '0'), In, 2, 0, kGood, 0,
       0, [](const std::vector<uint8_t>& d) { EXPECT_EQ(d[1], 0xCA); }},
      {"probe on the private unit's volume", Cdb({0xF5}), In, 2, 1, kGood, 0, 0, nullptr},
      {"probe with a stray parameter byte", Cdb({0xF5, 0, 0, 1}), In, 2, 0, kCheck, 5, 0x24, nullptr},
      {"probe asking for 4 bytes", Cdb({0xF5}), In, 4, 0, kCheck, 5, 0x24, nullptr},
      {"vendor block without VQ", WithByte(Cdb({0xCA, 0x11, 1}), 15, 0), In, 512, 0, kCheck, 5, 0x24, nullptr},
      {"vendor block with the letters swapped", WithByte(WithByte(Cdb({0xCA, 0x11, 1}), 14, 'Q'), 15, 'V'), In, 512, 0,
       kCheck, 5, 0x24, nullptr},
      {"information block", Cdb({0xCA, 0x00}), In, 8, 0, kGood, 0, 0,
       [](const std::vector<uint8_t>& d) {
         EXPECT_EQ(d[1], 0x20);
         EXPECT_EQ(d[2], 0x02);
       }},
      {"identity register", Cdb({0xCA, 0x00, 0x10}), In, 2, 0, kGood, 0, 0,
       [](const std::vector<uint8_t>& d) {
         // The register value comes twice, in both bytes of the answer.
         EXPECT_NE(d[1], 0xFF);
         EXPECT_EQ(d[0], d[1]);
       }},
      {"ready register idle", Cdb({0xCA, 0x00, 0x90}), In, 2, 0, kGood, 0, 0,
       [](const std::vector<uint8_t>& d) { EXPECT_TRUE(d[1] == 0 || d[1] == 2); }},
      {"private unit read right closed", Cdb({0xCA, 0x00, 0x20, 18}), In, 2, 0, kGood, 0, 0,
       [](const std::vector<uint8_t>& d) { EXPECT_EQ(d[1], 0); }},
      {"private unit write right closed", Cdb({0xCA, 0x00, 0x20, 19}), In, 2, 0, kGood, 0, 0,
       [](const std::vector<uint8_t>& d) { EXPECT_EQ(d[1], 0); }},
      {"CD unit read right open", Cdb({0xCA, 0x00, 0x20, 16}), In, 2, 0, kGood, 0, 0,
       [](const std::vector<uint8_t>& d) { EXPECT_EQ(d[1], 1); }},
      {"status of a usable right is clear", Cdb({0xCA, 0x00, 0x22, 18}), In, 2, 0, kGood, 0, 0,
       [](const std::vector<uint8_t>& d) { EXPECT_EQ(d[1], 0); }},
      {"right of a third LUN the drive lacks", Cdb({0xCA, 0x00, 0x20, 20}), In, 2, 0, kCheck, 5, 0x24, nullptr},
      {"code below the first LUN", Cdb({0xCA, 0x00, 0x20, 15}), In, 2, 0, kCheck, 5, 0x24, nullptr},
      {"unknown register", Cdb({0xCA, 0x00, 0x55}), In, 2, 0, kCheck, 5, 0x24, nullptr},
      {"register read of 4 bytes", Cdb({0xCA, 0x00, 0x90}), In, 4, 0, kCheck, 5, 0x24, nullptr},
      {"capacity page", Cdb({0xCA, 0x11, 1}), In, 512, 0, kGood, 0, 0,
       [](const std::vector<uint8_t>& d) {
         // Bytes 4-7 are 0x00040000, or 262144 sectors, high byte first. This agrees with the
         // sector rows below, where 0x3FFFF is the last sector that can be read and a count of 2
         // from there is refused.
         EXPECT_EQ((std::vector<uint8_t>(d.begin() + 4, d.begin() + 12)),
                   (std::vector<uint8_t>{0x00, 0x04, 0x00, 0x00, 0x00, 0x01, 0xE0, 0x00}));
       }},
      {"identity page", Cdb({0xCA, 0x11, 2}), In, 512, 0, kGood, 0, 0,
       [](const std::vector<uint8_t>& d) {
         EXPECT_EQ(d[4] << 8 | d[5], 0x178C);
         EXPECT_EQ(d[6] << 8 | d[7], 0x2002);
         EXPECT_EQ(d[95], 1);
         EXPECT_EQ(d[96], 5);
         EXPECT_EQ(d[164], 0);
         // The letters stand two bytes apart, at 63 and 65, not side by side.
         EXPECT_EQ(d[63], 'V');
         EXPECT_EQ(d[65], 'Q');
       }},
      {"CD table of contents page", Cdb({0xCA, 0x11, 3}), In, 512, 0, kGood, 0, 0,
       [](const std::vector<uint8_t>& d) {
         // The table of contents starts at byte 4 of the page. Its length 0x0012 is 18: two track
         // number bytes and two 8-byte descriptors, one for the track and one for the lead-out.
         // First and last track are both 1.
         EXPECT_EQ((std::vector<uint8_t>(d.begin() + 4, d.begin() + 8)),
                   (std::vector<uint8_t>{0x00, 0x12, 0x01, 0x01}));
       }},
      {"names page", Cdb({0xCA, 0x11, 4}), In, 512, 0, kGood, 0, 0, nullptr},
      {"page 5 does not exist", Cdb({0xCA, 0x11, 5}), In, 512, 0, kCheck, 5, 0x24, nullptr},
      {"page 0 does not exist", Cdb({0xCA, 0x11, 0}), In, 512, 0, kCheck, 5, 0x24, nullptr},
      {"page read of 1024 bytes", Cdb({0xCA, 0x11, 2}), In, 1024, 0, kCheck, 5, 0x24, nullptr},
      {"page read as data out", Cdb({0xCA, 0x11, 2}), Out, 512, 0, kCheck, 5, 0x24, nullptr},
      {"capacity page cannot be written", Cdb({0xCA, 0x12, 1}), Out, 512, 0, kCheck, 5, 0x24, nullptr},
      {"last sector of the drive", Cdb({0xCA, 0x40, 0x00, 0x03, 0xFF, 0xFF, 0x00, 0x01}), In, 512, 0, kGood, 0, 0,
       nullptr},
      {"one sector beyond the drive", Cdb({0xCA, 0x40, 0x00, 0x03, 0xFF, 0xFF, 0x00, 0x02}), In, 1024, 0, kCheck, 5,
       0x21, nullptr},
      {"sector read of no sectors", Cdb({0xCA, 0x40, 0, 0, 0, 0, 0, 0}), None, 0, 0, kCheck, 5, 0x24, nullptr},
      {"sector read with the count in bytes 7-8", Cdb({0xCA, 0x40, 0, 0, 0, 0, 0, 0, 1}), In, 512, 0, kCheck, 5, 0x24,
       nullptr},
      {"sector read with a short buffer", Cdb({0xCA, 0x40, 0, 0, 0, 0, 0, 2}), In, 512, 0, kCheck, 5, 0x24, nullptr},
      {"enrolment header of a fresh drive", Cdb({0xCA, 0x40, 0, 0, 0, 0, 0, 1}), In, 512, 0, kGood, 0, 0,
       [](const std::vector<uint8_t>& d) { EXPECT_EQ(d, std::vector<uint8_t>(512, 0xFF)); }},
      {"marker sector of a fresh drive", Cdb({0xCA, 0x40, 0, 0, 0x02, 0x03, 0, 1}), In, 512, 0, kGood, 0, 0,
       [](const std::vector<uint8_t>& d) {
         // The marker's ten characters fill bytes 372 to 381. The 0xFF on either side shows that
         // no length byte or terminator goes with it.
         EXPECT_EQ(std::string(d.begin() + 372, d.begin() + 382), "Q-Shell_AS");
         EXPECT_EQ(d[371], 0xFF);
         EXPECT_EQ(d[382], 0xFF);
       }},
      {"key command with no key block", Cdb({0xCA, 0x30, 18, 0}), None, 0, 0, kCheck, 5, 0x24, nullptr},
      {"lock with value 0", Cdb({0xCA, 0x31, 18, 0}), None, 0, 0, kCheck, 5, 0x24, nullptr},
      {"lock of an unknown code", Cdb({0xCA, 0x31, 30, 1}), None, 0, 0, kCheck, 5, 0x24, nullptr},
      {"command 0x71 reads back", Cdb({0xCA, 0x71}), In, 2, 0, kGood, 0, 0, nullptr},
      {"unknown vendor command", Cdb({0xCA, 0x99}), None, 0, 0, kCheck, 5, 0x24, nullptr},
      {"unknown operation code", Cdb({0x25}, false), In, 8, 0, kCheck, 5, 0x20, nullptr},
      {"INQUIRY of the CD unit", Cdb({0x12, 0, 0, 0, 36}, false), In, 36, 0, kGood, 0, 0,
       [](const std::vector<uint8_t>& d) {
         // The low five bits of byte 0 give the device type, 5 for a CD unit and 0 for a disk;
         // 0x7F in later rows means no such unit. The row with 0x20 in byte 1 names LUN 1 in that
         // byte's top three bits, and this wins over the LUN 0 sent beside the block.
         EXPECT_EQ(d[0], 5);
         EXPECT_EQ(std::string(d.begin() + 8, d.begin() + 16), "Tessleaf");
       }},
      {"INQUIRY of the disk unit", Cdb({0x12, 0, 0, 0, 36}, false), In, 36, 1, kGood, 0, 0,
       [](const std::vector<uint8_t>& d) { EXPECT_EQ(d[0], 0); }},
      {"INQUIRY addressed in the block", Cdb({0x12, 0x20, 0, 0, 36}, false), In, 36, 0, kGood, 0, 0,
       [](const std::vector<uint8_t>& d) { EXPECT_EQ(d[0], 0); }},
      {"INQUIRY of a LUN the drive lacks", Cdb({0x12, 0, 0, 0, 36}, false), In, 36, 2, kGood, 0, 0,
       [](const std::vector<uint8_t>& d) { EXPECT_EQ(d[0], 0x7F); }},
      {"INQUIRY vital product data", Cdb({0x12, 1, 0x80, 0, 36}, false), In, 36, 0, kCheck, 5, 0x24, nullptr},
      {"TEST UNIT READY on the CD unit", Cdb({0x00}, false), None, 0, 0, kGood, 0, 0, nullptr},
      {"TEST UNIT READY on the locked unit", Cdb({0x00}, false), None, 0, 1, kCheck, 2, 0x3A, nullptr},
      {"TEST UNIT READY carrying VQ", Cdb({0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'V', 'Q'}, false), None, 0, 0,
       kGood, 0, 0, nullptr},
      {"START STOP UNIT eject", Cdb({0x1B, 0, 0, 0, 2}, false), None, 0, 0, kGood, 0, 0, nullptr},
      {"READ(10) of the CD unit in 2048-byte blocks", Cdb({0x28, 0, 0, 0, 0, 0, 0, 0, 2}, false), In, 4096, 0, kGood, 0,
       0, nullptr},
      {"READ(10) of the CD unit in 512-byte blocks", Cdb({0x28, 0, 0, 0, 0, 0, 0, 0, 2}, false), In, 1024, 0, kCheck, 5,
       0x24, nullptr},
      {"READ(10) of the locked unit", Cdb({0x28, 0, 0, 0, 0, 0, 0, 0, 1}, false), In, 512, 1, kCheck, 2, 0x3A, nullptr},
      {"WRITE(10) to the CD unit", Cdb({0x2A, 0, 0, 0, 0, 0, 0, 0, 1}, false), Out, 2048, 0, kCheck, 7, 0x27, nullptr},
      {"READ(10) past the CD unit's end", Cdb({0x28, 0, 0, 0, 0x10, 0, 0, 0, 1}, false), In, 2048, 0, kCheck, 5, 0x21,
       nullptr},
      {"READ(10) of a LUN the drive lacks", Cdb({0x28, 0, 0, 0, 0, 0, 0, 0, 1}, false), In, 512, 2, kCheck, 5, 0x25,
       nullptr},
      {"bank read before any sensor is open", Cdb({0xCA, 0x84, 1}), In, 2048, 0, kCheck, 5, 0x2C, nullptr},
      {"image read before the sensor is open", Cdb({0xCA, 0x8A, 0x05}), In, 65536, 0, kCheck, 5, 0x2C, nullptr},
      {"sensor type 7", Cdb({0xCA, 0x80, 7}), None, 0, 0, kCheck, 5, 0x24, nullptr},
      {"sensor start without power", Cdb({0xCA, 0x86, 1}), None, 0, 0, kCheck, 5, 0x2C, nullptr},
      {"sensor status", Cdb({0xCA, 0x83}), In, 2, 0, kGood, 0, 0,
       [](const std::vector<uint8_t>& d) { EXPECT_EQ(d[0] & 0x80, 0); }},
  };
}

TEST_F(DriveTest, EachCommandAnswersAsItsRowSays) {
  for (const ScsiCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    // The fill makes bytes the drive did not write stand out, for instance where a register should
    // read 0.
    std::vector<uint8_t> data(c.length, 0xEE);
    emu::ScsiCommand cmd;
    cmd.cdb = c.cdb.data();
    cmd.cdbLength = c.cdb.size();
    cmd.lun = c.lun;
    cmd.direction = c.direction;
    // Commands without data get an explicit null, since the pointer of an empty vector need not be
    // null.
    cmd.data = c.length ? data.data() : nullptr;
    cmd.length = c.length;
    const emu::ScsiOutcome o = drive().Scsi(cmd);
    // An undelivered command has no status or sense worth comparing, so the whole test stops here.
    ASSERT_TRUE(o.delivered);
    EXPECT_EQ(o.status, c.status);
    if (c.status == kCheck) {
      // 0x70 marks fixed-format sense for the current command, with the key in the low half of
      // byte 2 and the additional code in byte 12.
      EXPECT_EQ(o.sense[0], 0x70);
      EXPECT_EQ(o.sense[2] & 0x0F, c.senseKey);
      EXPECT_EQ(o.sense[12], c.asc);
    } else {
      // Success means the full length was moved, not just a good status.
      EXPECT_EQ(o.transferred, c.length);
      if (c.check) c.check(data);
    }
  }
}

TEST_F(DriveTest, RequestSenseReportsTheLastRefusalOnce) {
  EXPECT_EQ(emutest::RunIn(drive(), Cdb({0xCA, 0x11, 9}), 512).outcome.status, kCheck);
  // Byte 4 of the block asks for 14 bytes, enough to include the additional code at byte 12.
  Reply sense = emutest::RunIn(drive(), Cdb({0x03, 0, 0, 0, 14}, false), 14);
  ASSERT_EQ(sense.outcome.status, kGood);
  EXPECT_EQ(sense.outcome.transferred, 14u);
  EXPECT_EQ(sense.data[2], 5);
  EXPECT_EQ(sense.data[12], 0x24);
  // A command that went well leaves nothing to report.
  EXPECT_EQ(emutest::RunIn(drive(), Cdb({0xF5}), 2).outcome.status, kGood);
  sense = emutest::RunIn(drive(), Cdb({0x03, 0, 0, 0, 14}, false), 14);
  EXPECT_EQ(sense.data[2], 0);
  EXPECT_EQ(sense.data[12], 0);
}

TEST_F(DriveTest, WrittenPagesReadBackAndNamesSurvive) {
  std::vector<uint8_t> page(512);
  // Only the low 8 bits are kept, so byte 20 holds 260 - 256 = 4. As 13 is odd, no value repeats
  // within 256 bytes, and shifted data would show.
  for (int i = 0; i < 512; ++i) page[i] = static_cast<uint8_t>(i * 13);
  ASSERT_EQ(emutest::RunOut(drive(), Cdb({0xCA, 0x12, 4}), page).outcome.status, kGood);
  EXPECT_EQ(emutest::RunIn(drive(), Cdb({0xCA, 0x11, 4}), 512).data, page);
  // Another process sees the same page.
  auto other = emu::Drive::Open(drive().folder());
  ASSERT_TRUE(other);
  // This opener came after the write, so the page has to come from what the first one left in the
  // drive folder.
  EXPECT_EQ(emutest::RunIn(*other, Cdb({0xCA, 0x11, 4}), 512).data, page);
}

TEST_F(DriveTest, ValuesOfCommands70And72AreKeptApart) {
  // The value for 0x72 is sent second, so if the two shared one place the read through 0x71 would
  // give 0x11 and not 0x5C.
  ASSERT_EQ(emutest::RunIn(drive(), Cdb({0xCA, 0x70, 0x5C}), 0).outcome.status, kGood);
  ASSERT_EQ(emutest::RunIn(drive(), Cdb({0xCA, 0x72, 0x11}), 0).outcome.status, kGood);
  EXPECT_EQ(emutest::RunIn(drive(), Cdb({0xCA, 0x71}), 2).data[0], 0x5C);
}

}  // namespace
