// Access rights: verify, unlock, change and lock with the drive's answers,
// the same steps through SCSI blocks and through the hub tunnel.
#include "emu_test_util.h"

namespace {

using emutest::Cdb;
using emutest::DriveTest;

// Plays key operations one after another on a single drive and checks the drive's verdict and its
// access registers after each. Apply sends a step and reduces the answer to accepted or not, and
// Register reads the rights back, both over the carrier the test parameter picks. Steps build on
// the rights and keys left by earlier ones, so moving or inserting a row changes what later rows
// must expect. The first three operation values go to the drive as they are, while kLock only
// selects the separate lock command.
enum Op { kVerify = 0, kUnlock = 3, kChange = 4, kLock = 100 };

struct Step {
  const char* what;
  Op op;
  uint8_t code;
  // For a change keyA is the old key and keyB the new one. Each fills its own 16 bytes of the key
  // block, padded with zeros.
  std::string keyA, keyB;  // verify and unlock send the key twice
  bool accepted;
  int readOpen;   // register 0x20 of code 18 afterwards
  int writeOpen;  // register 0x20 of code 19
  bool clear;     // register 0x22 of `code` reads 0 afterwards
};

const std::string kFactory = VQ_FACTORY_KEY;

// A wrong key marks its right in register 0x22 until a right key is accepted, but leaves an open
// right open. A lock does not clear the mark: "lock write" expects it still set because the
// 15-character key just before was refused for code 19. Verifying with two different keys is
// refused without a mark.
std::vector<Step> Steps() {
  return {
      {"factory key verifies", kVerify, 18, kFactory, kFactory, true, 0, 0, true},
      {"another key does not", kVerify, 18, "0000", "0000", false, 0, 0, false},
      {"the right is usable again after an accepted key", kVerify, 18, kFactory, kFactory, true, 0, 0, true},
      {"verify with two different keys", kVerify, 18, kFactory, "x", false, 0, 0, true},
      {"unlock read with a wrong key", kUnlock, 18, "1234", "1234", false, 0, 0, false},
      {"unlock read", kUnlock, 18, kFactory, kFactory, true, 1, 0, true},
      {"unlock write", kUnlock, 19, kFactory, kFactory, true, 1, 1, true},
      {"change with a wrong old key", kChange, 18, "4321", "07351", false, 1, 1, false},
      {"change read key", kChange, 18, kFactory, "07351", true, 1, 1, true},
      {"old key no longer verifies", kVerify, 18, kFactory, kFactory, false, 1, 1, false},
      {"new key verifies", kVerify, 18, "07351", "07351", true, 1, 1, true},
      {"write right keeps its own key", kVerify, 19, kFactory, kFactory, true, 1, 1, true},
      {"a 16-character key fills the field", kChange, 19, kFactory, "ABCDEFGHIJKLMNOP", true, 1, 1, true},
      {"and verifies whole", kVerify, 19, "ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNOP", true, 1, 1, true},
      {"its first 15 characters do not", kVerify, 19, "ABCDEFGHIJKLMNO", "ABCDEFGHIJKLMNO", false, 1, 1, false},
      {"lock write", kLock, 19, "", "", true, 1, 0, false},
      {"lock read", kLock, 18, "", "", true, 0, 0, true},
      {"locking twice is harmless", kLock, 18, "", "", true, 0, 0, true},
      {"unknown key operation", static_cast<Op>(1), 18, "07351", "07351", false, 0, 0, true},
      {"unlock with the new key", kUnlock, 18, "07351", "07351", true, 1, 0, true},
  };
}

class KeysTest : public DriveTest, public ::testing::WithParamInterface<bool> {
 protected:
  bool tunnel() const { return GetParam(); }

  // Returns false as well when the session or the push fails, so a carrier problem looks like a
  // refusal and shows only in steps that should be accepted.
  bool Apply(const Step& s) {
    if (tunnel()) {
      if (!OpenSession()) return false;
      emu::TunnelOutcome o;
      if (s.op == kLock) {
        // The lock value 1 goes in the high byte and the code in the low one: code 19 gives
        // 0x0113.
        o = drive().Tunnel(0x61, static_cast<uint16_t>(1 << 8 | s.code), 2);
      } else {
        if (!emutest::Push(drive(), emutest::KeyBlock(s.keyA, s.keyB))) return false;
        // The operation goes in the high byte: unlocking code 18 sends 0x0312.
        o = drive().Tunnel(0x60, static_cast<uint16_t>(s.op << 8 | s.code), 2);
      }
      // A refusal shows in the status read, not in the request itself.
      EXPECT_TRUE(o.completed);
      const bool accepted = emutest::TunnelStatus(drive()) == std::vector<uint8_t>{0, 0};
      drive().Tunnel(0x11, 0x55AA, 2);
      return accepted;
    }
    if (s.op == kLock) return emutest::RunIn(drive(), Cdb({0xCA, 0x31, s.code, 1}), 0).outcome.status == 0;
    const emutest::Reply r =
        emutest::RunOut(drive(), Cdb({0xCA, 0x30, s.code, s.op}), emutest::KeyBlock(s.keyA, s.keyB));
    if (r.outcome.status != 0) {
      // Sense key 7 is data protect and 5 is illegal request; a refused key step may carry either.
      EXPECT_TRUE(r.key() == 7 || r.key() == 5);
    }
    return r.outcome.status == 0;
  }

  // Returns -1 when the register cannot be read, which matches no expected open value but counts
  // as not clear in the 0x22 check. The tunnel packs code and register into one word, 0x1220 for
  // code 18 and register 0x20, and its value is taken from reply byte 0; the SCSI answer is taken
  // from byte 1.
  int Register(uint8_t reg, uint8_t code) {
    if (tunnel()) {
      if (!OpenSession()) return -1;
      const emu::TunnelOutcome o = drive().Tunnel(0x30, static_cast<uint16_t>(code << 8 | reg), 8);
      drive().Tunnel(0x11, 0x55AA, 2);
      return o.completed ? o.reply[0] : -1;
    }
    const emutest::Reply r = emutest::RunIn(drive(), Cdb({0xCA, 0x00, reg, code}), 2);
    return r.outcome.status == 0 ? r.data[1] : -1;
  }
};

TEST_P(KeysTest, StepsAreAcceptedOrRefusedAsADriveWould) {
  // A missed expectation does not stop the loop, and later rows then start from a wrong state, so
  // look at the first failing row.
  for (const Step& s : Steps()) {
    SCOPED_TRACE(s.what);
    EXPECT_EQ(Apply(s), s.accepted);
    EXPECT_EQ(Register(0x20, 18), s.readOpen);
    EXPECT_EQ(Register(0x20, 19), s.writeOpen);
    EXPECT_EQ(Register(0x22, s.code) == 0, s.clear);
  }
}

TEST_P(KeysTest, TheRecoveryRoutineFindsEmptyKeysAfterARelayout) {
  // A new LUN table re-makes the LUNs: their rights start unkeyed and open,
  // so the factory keys go in with an empty old key.
  const uint32_t slots[][2] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {0, 1024}, {1, 20000}, {2, 200000}};
  for (const auto& sl : slots) {
    // The first number picks command 0x21 to 0x24 and its data size, 65536 bytes down to 16384.
    // The second goes into bytes 2-5 high byte first: 200000 is 0x00030D40, sent as 0, 3, 13, 64.
    const uint32_t n = sl[1];
    const emutest::Reply r = emutest::RunOut(drive(),
                                             Cdb({0xCA, 0x21 + static_cast<int>(sl[0]), int(n >> 24),
                                                  int(n >> 16 & 255), int(n >> 8 & 255), int(n & 255), 3}),
                                             std::vector<uint8_t>(65536 - 16384 * sl[0], 0x5A));
    ASSERT_EQ(r.outcome.status, 0);
  }
  EXPECT_EQ(Register(0x20, 18), 1);
  // Apply reads only the operation, code and keys; the expected values in these inline steps are
  // not compared.
  EXPECT_TRUE(Apply({"", kChange, 18, "", kFactory, true, 0, 0, true}));
  EXPECT_TRUE(Apply({"", kChange, 17, "", emu::FactoryLun0WriteKey(), true, 0, 0, true}));
  EXPECT_TRUE(Apply({"", kChange, 19, "", kFactory, true, 0, 0, true}));
  // Setting a key leaves an open right open, so the locks are needed before both rights can read 0
  // below.
  EXPECT_TRUE(Apply({"", kLock, 19, "", "", true, 0, 0, true}));
  EXPECT_TRUE(Apply({"", kLock, 18, "", "", true, 0, 0, true}));
  EXPECT_EQ(Register(0x20, 18), 0);
  EXPECT_EQ(Register(0x20, 19), 0);
  EXPECT_TRUE(Apply({"", kVerify, 18, kFactory, kFactory, true, 0, 0, true}));
  // The empty old key was good only while the right had no key; the factory key set above makes it
  // wrong.
  EXPECT_FALSE(Apply({"", kChange, 18, "", "9999", false, 0, 0, true}));
}

// SetUp makes a new drive for each carrier, so the two runs share no keys or rights.
INSTANTIATE_TEST_SUITE_P(Carriers, KeysTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Tunnel" : "Scsi"; });

TEST_F(DriveTest, FactoryKeysAreTheBuildSettings) {
  const emu::State s = state();
  // The index is the access code minus 16: entries 0 and 1 are LUN 0's read and write rights, 2
  // and 3 those of LUN 1.
  EXPECT_EQ(emu::KeyText(s.rights[2].key), VQ_FACTORY_KEY);
  EXPECT_EQ(emu::KeyText(s.rights[3].key), VQ_FACTORY_KEY);
  EXPECT_EQ(emu::KeyText(s.rights[1].key), VQ_FACTORY_LUN0_WRITE_KEY);
  EXPECT_EQ(emu::KeyText(s.rights[0].key), "");
  EXPECT_EQ(std::string(VQ_FACTORY_KEY).size(), 4u);
}

}  // namespace
