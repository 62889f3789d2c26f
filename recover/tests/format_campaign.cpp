/*
 * Measures how an operation survives one fault at a time on an emulated drive. Run owns one Bench,
 * which sets up the drive and the process-wide port, layout writer and kill handler, and records
 * the commands of a clean run. Each case then prepares the drive, takes a snapshot, arms a fault,
 * runs the operation, compares what the user was told with a second snapshot, and runs once more
 * without the fault. Cases share the drive, so each starts on the slot table and pages the one
 * before it left.
 */
#include "format_campaign.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "emulated_port.h"
#include "format_worker.h"
#include "lun_layout.h"
#include "lun_layout_writer.h"
#include "system_port.h"
#include "test_drive.h"
#include "vqdll.h"

namespace campaign {

namespace fs = std::filesystem;

namespace {

constexpr uint8_t kLun0Write = 17, kPrivateRead = 18, kPrivateWrite = 19;
// Sectors 0 to 515; the marker is expected in the last of them.
constexpr uint32_t kRecordSectors = 516;  // header, templates, marker
// 4096 sectors are 2 MB from sector 1024 on; a change further in does not show up in a snapshot
// comparison.
constexpr uint32_t kHeadSectors = 4096;   // compared after the reserved slot
const char kOwnerKey[] = "4711";

// Thrown in place of ending the process when a "kill" fault strikes, so that
// no further command of the operation reaches the drive.
struct Killed {};

// What the user is told. A build against code that only says "failed"
// (VQ_CAMPAIGN_BASELINE, to measure the code before a change) tells kFailed.
enum class Told { kComplete, kUnchanged, kCutShort, kNothing, kFailed };

// The campaign test compares these texts literally ("complete", "nothing (killed)"), so a changed
// wording has to change there too.
const char* ToldName(Told t) {
  switch (t) {
    case Told::kComplete:
      return "complete";
    case Told::kUnchanged:
      return "unchanged";
    case Told::kCutShort:
      return "cut short";
    case Told::kNothing:
      return "nothing (killed)";
    case Told::kFailed:
      return "failed";
  }
  return "?";
}

using Bytes = std::vector<uint8_t>;

struct Snapshot {
  std::array<uint32_t, emu::kSlotCount> slots{};
  emu::Page page2{}, page3{};
  std::array<emu::AccessRight, emu::kAccessCodes> rights{};
  Bytes records;
  Bytes head;  // the first sectors after the reserved slot
};

// False only when the file cannot be opened. An empty file gives true and no bytes, so callers
// check the size themselves.
bool ReadFile(const std::string& path, Bytes* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// The i / 251 term keeps the pattern from repeating every 256 bytes: byte 0 is seed and byte 512
// is seed + 2, since 512 * 7 is a multiple of 256. Neighbouring sectors of a file therefore
// differ, and a sector written to the wrong place is noticed.
void WriteFile(const fs::path& path, size_t size, char seed) {
  fs::create_directories(path.parent_path());
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(seed + i * 7 + i / 251);
  std::ofstream(path, std::ios::binary).write(data.data(), data.size());
}

// Holds the drive and everything the operation needs around it. Open comes first and must succeed
// before the other methods are used. The port, writer factory, kill handler and layout are globals
// of the process, so two Benches must not live at the same time.
class Bench {
 public:
  explicit Bench(Operation op) : op_(op) {}
  // Devices are closed while the port they were opened through still exists, and the globals are
  // cleared before the objects behind them go. The error_code form of remove_all keeps a file that
  // cannot be deleted from throwing out of the destructor.
  ~Bench() {
    VQDLL_CloseDevices();
    vqdev::SetPortForTesting(nullptr);
    vqdev::SetLunLayoutWriterFactory(nullptr);
    emu::SetKillHandler(nullptr);
    port_.reset();
    drive_.reset();
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

  bool Open(std::string* error) {
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    home_ = fs::path(temp) / ("format-campaign-" + std::to_string(GetCurrentProcessId()));
    std::error_code ec;
    fs::remove_all(home_, ec);
    fs::create_directories(home_ / "temp", ec);
    // The image files of the re-layout go to a folder of this process only.
    const std::string scratch = (home_ / "temp").string() + "\\";
    // GetTempPathA looks at TMP first, so home_ has to be worked out before this line.
    // CheckComplete later reads LUN0.img and LUN1.img from this folder.
    SetEnvironmentVariableA("TMP", scratch.c_str());
    SetEnvironmentVariableA("TEMP", scratch.c_str());
    key_ = (home_ / "Key").string();
    WriteFile(fs::path(key_) / "KXMenu.exe", 150 * 1024 + 3, 1);
    WriteFile(fs::path(key_) / "autorun.inf", 60, 2);
    WriteFile(fs::path(key_) / "mailem" / "KXMail.exe", 70 * 1024, 3);

    drive_ = std::make_unique<vqtest::TestDrive>();
    if (!drive_->ok()) return Fail(error, "no drive: " + drive_->error());
    if (!drive_->Plug()) return Fail(error, "cannot plug the drive: " + drive_->error());
    // The port in this process, so that the kill handler below reaches its drive.
    std::unique_ptr<emu::Drive> portDrive = emu::Drive::Open(drive_->folder());
    if (!portDrive) return Fail(error, "no port for the drive");
    port_ = std::make_unique<vqdev::EmulatedPort>(std::move(portDrive), win32_);
    vqdev::SetPortForTesting(port_.get());
    vqimg::InstallLunLayoutWriter();
    emu::SetKillHandler([] { throw Killed{}; });
    if (VQDLL_EnumerateDevices() != 1 || TransportMode != 0) return Fail(error, "the drive is not found on SCSI");
    // The sector count is asked for while the devices are still open. They are closed again
    // because RunOperation enumerates for itself.
    total_ = VQDLL_GetTotalSectors(0);
    VQDLL_CloseDevices();
    FillRecoverLayout(total_, GetFolderSize(key_), key_, "ZI Redevodo", "Flash Stick");
    // A copy, because the format branch of RunOperation fills the global again. Both fills use the
    // same folder, labels and drive, so layout_ also describes what a format should produce.
    layout_ = g_RecoverLayout;
    return true;
  }

  // A drive its owner uses: records of a protected drive, keys of their own,
  // the private unit locked.
  bool UseTheDrive() {
    // Resets only the records and three access rights. 516 sectors are written, so the marker
    // sector of an earlier format is overwritten as well and cannot pass for the result of the
    // next one.
    Bytes records(kRecordSectors * 512);
    for (size_t i = 0; i < records.size(); ++i) records[i] = static_cast<uint8_t>(i * 13 + 5);
    records[0] = 1;  // set up
    records[1] = 1;  // protected
    // CheckFaulted compares the first sector with this copy to tell whether the owner's records
    // are still there.
    owner_ = records;
    return drive_->WritePrivate(0, records) && drive_->SetRight(kPrivateRead, false, kOwnerKey) &&
           drive_->SetRight(kPrivateWrite, false, kOwnerKey) && drive_->SetRight(kLun0Write, false, "other");
  }

  // Runs the operation once and translates its result into what the user would be told. Faults are
  // armed by the caller; a kill arrives here as an exception.
  Told RunOperation() {
    try {
      if (VQDLL_EnumerateDevices() != 1) {
        VQDLL_CloseDevices();
        return Told::kUnchanged;  // the program stops at "no drive found"
      }
      if (op_ == Operation::kFormat) {
        FillRecoverLayout(VQDLL_GetTotalSectors(0), GetFolderSize(key_), key_, "ZI Redevodo", "Flash Stick");
        FormatProgress progress;
        // Called directly and not on a thread of its own, so that Killed unwinds into the catch
        // below.
        FormatWorkerThread(&progress);
        if (progress.result == 1) return Told::kComplete;
#ifdef VQ_CAMPAIGN_BASELINE
        return Told::kFailed;
#else
        return g_FormatOutcome == FORMAT_UNCHANGED ? Told::kUnchanged : Told::kCutShort;
#endif
      }
#ifndef VQ_CAMPAIGN_BASELINE
      // The flag outlives a run. Left set by an earlier case, it would make a failure that touched
      // nothing count as cut short.
      vqdev::SetLunLayoutChangedDrive(false);
#endif
      const int r = VQDLL_MakeLuns(0, &layout_);
      VQDLL_CloseDevices();
      if (r == 1) return Told::kComplete;
#ifdef VQ_CAMPAIGN_BASELINE
      return Told::kFailed;
#else
      return vqdev::LunLayoutChangedDrive() ? Told::kCutShort : Told::kUnchanged;
#endif
    } catch (const Killed&) {
      // The throw skipped the close after VQDLL_MakeLuns, and the next run has to enumerate
      // afresh.
      VQDLL_CloseDevices();
      return Told::kNothing;
    }
  }

  // Reads through the test's own drive object and not through the port the operation uses.
  Snapshot Take() {
    Snapshot s;
    const emu::State st = drive_->State();
    s.slots = st.slots;
    s.page2 = st.page2;
    s.page3 = st.page3;
    s.rights = st.rights;
    s.records = drive_->ReadPrivate(0, kRecordSectors);
    s.head.resize(static_cast<size_t>(kHeadSectors) * 512);
    drive_->drive().ReadSectors(1024, kHeadSectors, s.head.data());
    return s;
  }

  // What the operation leaves when it is complete. The locks and LUN 0's
  // write key are not what a format's result stands for (a refusal of them
  // does not fail it): `whole` asks for them too.
  void CheckComplete(std::vector<std::string>* problems, bool whole = true) {
    const emu::State s = drive_->State();
    // KB to sectors. The key folder made in Open has 225343 bytes, which is 220 whole KB; with the
    // 500 KB the layout adds, LUN 0 gets 720 KB or 1440 sectors, and LUN 1 starts at sector 1024 +
    // 1440 = 2464.
    const uint32_t lun0 = layout_.lunKB[0] * 2, lun1 = layout_.lunKB[1] * 2;
    if (s.slots != std::array<uint32_t, 4>{1024, lun0, lun1, 0}) problems->push_back("slot table not laid out");
    if (!(s.page2[3] & 8) || s.page2[95] != 1 || s.page2[96] != 5 || s.page2[164] != 0)
      problems->push_back("page 2 does not describe the LUNs");
    uint8_t toc[vqimg::kCdTocRecordBytes];
    // The expected record comes from the writer's own function, so this checks that page 3 begins
    // with the record for this LUN size, not that the record's format is right.
    vqimg::CLunLayoutWriter::FillCdTocRecord(lun0, toc);
    if (std::memcmp(s.page3.data(), toc, sizeof toc) != 0) problems->push_back("page 3 lacks the CD-ROM record");
    uint32_t first = 1024;
    for (int lun = 0; lun < 2; ++lun) {
      Bytes image;
      const std::string path = (home_ / "temp" / ("LUN" + std::to_string(lun) + ".img")).string();
      if (!ReadFile(path, &image) || image.size() <= 512) {
        problems->push_back("no image file of LUN " + std::to_string(lun));
        continue;
      }
      // The first 512 bytes of an image file are not part of the LUN, so a file of 2049 sectors is
      // compared with 2048 on the drive. Sectors of the LUN past the end of its image are not
      // looked at.
      const uint32_t sectors = static_cast<uint32_t>(image.size() / 512 - 1);
      Bytes raw(static_cast<size_t>(sectors) * 512);
      if (!drive_->drive().ReadSectors(first, sectors, raw.data()) ||
          !std::equal(raw.begin(), raw.end(), image.begin() + 512))
        problems->push_back("LUN " + std::to_string(lun) + " does not hold its image");
      // The next LUN starts where this one's slot ends, which can be well past the end of its
      // image.
      first += lun == 0 ? lun0 : lun1;
    }
    // What follows is the work of the format alone; a re-layout leaves records and keys as they
    // were.
    if (op_ != Operation::kFormat) return;
    // The text takes bytes 372 to 381 without a terminator; all other bytes of the sector must be
    // 0xFF.
    Bytes marker(512, 0xFF);
    std::memcpy(marker.data() + 372, "Q-Shell_AS", 10);
    if (drive_->ReadPrivate(0, 1) != Bytes(512, 0xFF)) problems->push_back("records not cleared");
    if (drive_->ReadPrivate(515, 1) != marker) problems->push_back("no marker");
    for (uint8_t code : {kPrivateRead, kPrivateWrite}) {
      if (drive_->RightKey(code) != VQ_FACTORY_KEY)
        problems->push_back("right " + std::to_string(code) + " not on the factory key");
      if (whole && drive_->RightOpen(code)) problems->push_back("right " + std::to_string(code) + " not locked");
    }
    if (whole && drive_->RightKey(kLun0Write) != VQ_FACTORY_LUN0_WRITE_KEY)
      problems->push_back("LUN 0 write key not set");
  }

  // The invariant after one faulted run; `after` is the state it left.
  void CheckFaulted(const FaultKind& kind, Told told, const Snapshot& before, const Snapshot& after,
                    std::vector<std::string>* problems) {
    // Being told "cut short", "failed" or nothing promises no particular state, so only the two
    // definite answers are held against the drive.
    if (told == Told::kComplete) {
      std::vector<std::string> missing;
      CheckComplete(&missing, false);
      for (const std::string& m : missing) problems->push_back("told complete, but " + m);
    }
    if (told == Told::kUnchanged) {
      if (after.slots != before.slots || after.page2 != before.page2 || after.page3 != before.page3 ||
          after.records != before.records || after.head != before.head)
        problems->push_back("told unchanged, but the layout or the records changed");
      for (size_t i = 0; i < after.rights.size(); ++i) {
        // Entry i of the rights belongs to access code 16 + i, so code 18 is entry 2.
        if (after.rights[i].key != before.rights[i].key || after.rights[i].open != before.rights[i].open)
          problems->push_back("told unchanged, but access right " + std::to_string(16 + i) + " changed");
      }
    }
    if (op_ == Operation::kRelayout) {
      // The re-layout never reaches the private records.
      if (after.records != before.records) problems->push_back("the private records changed");
      return;
    }
    // While the owner's records still say the unit is protected, a run that
    // could still reach the drive leaves the private unit locked under a key
    // the unlock program tries (the owner's or the factory key).
    const bool reached = kind.action == emu::FaultAction::kFail || kind.action == emu::FaultAction::kLose ||
                         kind.action == emu::FaultAction::kTorn || kind.action == emu::FaultAction::kRefuse;
    // Only the header sector decides. Once the format has overwritten it, the records no longer
    // claim protection and the rule below does not apply.
    const bool ownerRecords = std::equal(after.records.begin(), after.records.begin() + 512, owner_.begin());
    if (reached && ownerRecords) {
      for (uint8_t code : {kPrivateRead, kPrivateWrite}) {
        const emu::AccessRight& r = after.rights[code - emu::kFirstAccessCode];
        const std::string key = emu::KeyText(r.key);
        if (r.open) problems->push_back("private unit left open (right " + std::to_string(code) + ")");
        if (key != kOwnerKey && key != VQ_FACTORY_KEY)
          problems->push_back("right " + std::to_string(code) + " holds a key no program tries ('" + key + "')");
      }
    }
  }

  vqtest::TestDrive& drive() { return *drive_; }

 private:
  // Returns false so that Open can report and leave in one statement; a null error is accepted.
  static bool Fail(std::string* error, const std::string& what) {
    if (error) *error = what;
    return false;
  }

  Operation op_;
  fs::path home_;
  std::string key_;
  uint32_t total_ = 0;
  // Both the request handed to VQDLL_MakeLuns and the layout CheckComplete expects.
  vqdev::LunLayout layout_{};
  Bytes owner_;
  std::unique_ptr<vqtest::TestDrive> drive_;
  // Declared before port_, which is built with it, so that it is destroyed after port_.
  vqdev::Win32Port win32_;
  std::unique_ptr<vqdev::SystemPort> port_;
};

}  // namespace

// The campaign test picks out "before the act" and "killed after the act" by name; under another
// name its extra checks would silently stop applying. The number of kinds also sets the number of
// cases per fault point.
const std::vector<FaultKind>& Kinds() {
  static const std::vector<FaultKind> kinds = {
      {"before the act", emu::FaultAction::kFail},       {"status lost after the act", emu::FaultAction::kLose},
      {"drop after the act", emu::FaultAction::kDrop},   {"torn write", emu::FaultAction::kTorn},
      {"killed after the act", emu::FaultAction::kKill},
  };
  return kinds;
}

// Counts cases, not problems: a case with three problems adds one. A case whose drive could not be
// prepared or whose second run failed counts too.
size_t Table::LockOuts() const {
  return static_cast<size_t>(
      std::count_if(cases.begin(), cases.end(), [](const CaseResult& c) { return !c.problems.empty(); }));
}

const char* OperationName(Operation op) {
  return op == Operation::kFormat ? "Radizav format" : "layout writer (re-layout request)";
}

std::vector<size_t> Points(size_t count, size_t middle, bool every) {
  std::vector<size_t> points;
  if (count == 0) return points;
  // Past this test count - 1 exceeds middle + 1, so the spread below gives middle + 2 different
  // indices. The campaign test relies on that number.
  if (every || count <= middle + 2) {
    for (size_t i = 0; i < count; ++i) points.push_back(i);
    return points;
  }
  points.push_back(0);
  // Rounds down: 20 commands and a middle of 5 give 3, 6, 9, 12 and 15, which with both ends makes
  // 0, 3, 6, 9, 12, 15, 19.
  for (size_t k = 1; k <= middle; ++k) points.push_back(k * (count - 1) / (middle + 1));
  points.push_back(count - 1);
  points.erase(std::unique(points.begin(), points.end()), points.end());
  return points;
}

// True means the campaign ran, not that it found nothing; broken cases are in the table. error is
// written without a null check here, so it must point to a string.
bool Run(Operation op, bool every, size_t middle, Table* table, std::string* error,
         const std::function<void(const CaseResult&)>& progress) {
  Bench bench(op);
  if (!bench.Open(error)) return false;
  table->operation = OperationName(op);
  table->cases.clear();

  // The commands of a clean run, once.
  if (!bench.UseTheDrive() || !bench.drive().StartRecording()) {
    *error = "cannot prepare the drive";
    return false;
  }
  const Told clean = bench.RunOperation();
  bench.drive().StopRecording();
  const std::vector<emu::RecordedCommand> commands = bench.drive().Recorded();
  std::vector<std::string> cleanProblems;
  bench.CheckComplete(&cleanProblems);
  // An empty list is an error too: with no fault points the campaign would try nothing and still
  // look like a success.
  if (clean != Told::kComplete || !cleanProblems.empty() || commands.empty()) {
    *error = std::string("the clean run did not complete: ") + ToldName(clean) +
             (cleanProblems.empty() ? "" : ", " + cleanProblems.front());
    return false;
  }
  table->faultPoints = commands.size();

  // A fault is placed by kind and count within that kind, not by index: "sector-write #2" strikes
  // the second sector write. This needs the operation to send the same commands up to that point
  // as in the clean run.
  for (size_t index : Points(commands.size(), middle, every)) {
    const emu::RecordedCommand& cmd = commands[index];
    for (const FaultKind& kind : Kinds()) {
      CaseResult result;
      result.index = index;
      result.command = cmd.kind + " #" + std::to_string(cmd.nth);
      result.fault = kind.name;
      auto fail = [&](const std::string& what) { result.problems.push_back(what); };
      if (!bench.UseTheDrive()) fail("cannot prepare the drive");
      const Snapshot before = bench.Take();
      // Armed after the preparation and the snapshot, so that it is left for the operation to
      // meet.
      if (!bench.drive().FaultNth(cmd.kind, kind.action, cmd.nth)) fail("cannot set the fault");
      const Told told = bench.RunOperation();
      result.told = ToldName(told);
      const Snapshot after = bench.Take();
      bench.CheckFaulted(kind, told, before, after, &result.problems);
      // Has to come before the second run, whose problems carry a prefix of their own.
      for (std::string& p : result.problems) p = std::string("faulted run (told ") + ToldName(told) + "): " + p;

      // The user plugs the drive in again and runs the operation once more.
      bench.drive().ClearFaults();
      if (kind.action == emu::FaultAction::kDrop && !bench.drive().Reconnect()) fail("cannot plug the drive back");
      // UseTheDrive is deliberately not called again: this run must cope with whatever the faulted
      // one left. CheckComplete is then asked in full, locks and LUN 0 write key included.
      const Told again = bench.RunOperation();
      std::vector<std::string> left;
      if (again != Told::kComplete) left.push_back(std::string("told ") + ToldName(again));
      bench.CheckComplete(&left);
      for (const std::string& p : left) fail("second run: " + p);
      if (progress) progress(result);
      table->cases.push_back(result);
    }
  }
  return true;
}

}  // namespace campaign
