// A fresh emulated drive for one test: made factory-fresh in a temporary
// folder, plugged into the test's Wine prefix when asked, and gone again when
// the test ends. Tests choose the next swipes, read and write the private
// records directly and inject faults through it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "drive.h"

namespace vqtest {

struct TestDriveOptions {
  std::string cdContent;  // folder whose files LUN 0 shows (empty: none)
  std::string serial;     // 16 characters; made up when empty
  bool admin = true;      // programs may open the system volume for writing
};

class TestDrive {
 public:
  explicit TestDrive(const TestDriveOptions& options = TestDriveOptions());
  ~TestDrive();  // unplugs the drive and removes its folder
  TestDrive(const TestDrive&) = delete;
  TestDrive& operator=(const TestDrive&) = delete;

  bool ok() const { return drive_ != nullptr; }
  const std::string& error() const { return error_; }
  const std::string& folder() const { return folder_; }
  emu::Drive& drive() { return *drive_; }
  emu::State State();

#ifdef _WIN32
  // Drive letters and registry keys in the running Wine prefix, and VQ_DRIVE
  // for this process and the programs it starts.
  bool Plug(const std::string& letters = "");
  bool Unplug();
  // Pulled without warning: every command fails and the letters vanish.
  bool Drop();
  // One LUN loses its letter while the drive stays on the bus.
  bool RemoveLetter(int lun);
  char Letter(int lun);  // 0 while not plugged
  void SetAsProcessDrive();
#endif

  // The next swipes the sensor sees, in order; with none the sensor shows no finger.
  bool QueueSwipe(const emu::SwipeSpec& spec);
  bool QueueNoFinger();
  bool ClearSwipes();

  // Private sectors, read and written behind the controller's back.
  std::vector<uint8_t> ReadPrivate(uint32_t first, uint32_t count);
  bool WritePrivate(uint32_t first, const std::vector<uint8_t>& sectors);

  // Faults: the n-th command of a kind ("key", "sector-write", "any", ...;
  // see emu::ScsiKind) fails or is refused, `count` times in a row.
  bool FailNth(const std::string& kind, uint32_t n, uint32_t count = 1);
  bool RefuseNth(const std::string& kind, uint32_t n, uint32_t count = 1);
  // Any fault action, before or after the drive acts (see emu::FaultAction).
  bool FaultNth(const std::string& kind, emu::FaultAction action, uint32_t n, uint32_t count = 1);
  // The program that sends the n-th command of the kind is killed once the
  // drive has carried it out.
  bool KillAfter(const std::string& kind, uint32_t n) { return FaultNth(kind, emu::FaultAction::kKill, n); }
  // Back on the bus after a drop (as the user plugs it in again).
  bool Reconnect();

  // The commands of a run that may change the drive, for fault campaigns:
  // start before the run, read after it.
  bool StartRecording() { return drive_ && drive_->StartRecording(); }
  bool StopRecording() { return drive_ && drive_->StopRecording(); }
  std::vector<emu::RecordedCommand> Recorded() {
    return drive_ ? drive_->Recorded() : std::vector<emu::RecordedCommand>{};
  }
  bool ClearFaults();
  bool Stall(int32_t polls);  // ready register busy for that many polls, -1 until cleared
  bool ClearStall() { return Stall(0); }

  bool SetAdmin(bool admin);
  // Access right of AccessCode `code` (16 + 2 x LUN, + 1 for write).
  bool RightOpen(uint8_t code);
  std::string RightKey(uint8_t code);
  bool SetRight(uint8_t code, bool open, const std::string& key);

 private:
  bool Change(const std::function<void(emu::State&)>& f);
  std::string folder_;
  std::string error_;
  std::unique_ptr<emu::Drive> drive_;
};

}  // namespace vqtest
