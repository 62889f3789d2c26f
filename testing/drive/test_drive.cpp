/*
 * Makes an emulated drive in a temporary folder of its own and gives a test the means to inspect
 * and alter it. If creating or opening fails, drive_ stays null, error_ holds the reason and later
 * changes return false. Swipes, faults and rights are not kept in this object: they are altered by
 * a function passed through Change to the drive's Modify, and read back by State, which asks the
 * drive again on each call. On Windows a successful Plug also points VQ_DRIVE at the folder, and
 * the destructor undoes the plugging, the variable and the folder in that order.
 */
#include "test_drive.h"

#include <atomic>
#include <chrono>
#include <filesystem>

#ifdef _WIN32
#include <windows.h>

#include "plug.h"
#endif

namespace vqtest {

namespace {

// Only makes up the name. The counter tells apart two drives made within one clock tick, and being
// atomic it also holds across threads. The process id separates test programs running at once on
// Windows; elsewhere that is left to the clock value.
std::string FreshFolder() {
  static std::atomic<int> serial{0};
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
#ifdef _WIN32
  const unsigned long pid = GetCurrentProcessId();
#else
  const unsigned long pid = 0;
#endif
  return (std::filesystem::temp_directory_path() /
          ("vqdrive-" + std::to_string(pid) + "-" + std::to_string(stamp) + "-" + std::to_string(serial++)))
      .string();
}

}  // namespace

TestDrive::TestDrive(const TestDriveOptions& options) : folder_(FreshFolder()) {
  emu::CreateOptions o;
  o.cdContent = options.cdContent;
  o.serial = options.serial;
  o.admin = options.admin;
  // Open runs only on a folder that was created successfully, so error_ tells of the first step
  // that failed.
  if (emu::CreateDrive(folder_, o, &error_)) drive_ = emu::Drive::Open(folder_, &error_);
}

TestDrive::~TestDrive() {
#ifdef _WIN32
  if (drive_) {
    emu::State s;
    // A drive that was not plugged, or was unplugged by the test, has no letters and needs no
    // second unplug.
    if (drive_->Inspect(&s) && !s.letters.empty()) emu::Unplug(*drive_, nullptr);
  }
  char setting[1024];
  const DWORD n = GetEnvironmentVariableA("VQ_DRIVE", setting, sizeof setting);
  // Cleared only while it still names this folder, since a drive plugged later may have taken the
  // variable over. The call returns 0 when the variable is unset and at least the buffer size when
  // it did not fit; in both cases setting holds nothing to compare.
  if (n && n < sizeof setting && folder_ == setting) SetEnvironmentVariableA("VQ_DRIVE", nullptr);
#endif
  // The drive is released before its folder is deleted, so nothing it may hold open stands in the
  // way. The error code keeps remove_all from throwing out of the destructor.
  drive_.reset();
  std::error_code ec;
  std::filesystem::remove_all(folder_, ec);
}

// Returns a copy: changing it does not reach the drive. Without a drive it is a default State.
emu::State TestDrive::State() {
  emu::State s;
  if (drive_) drive_->Inspect(&s);
  return s;
}

bool TestDrive::Change(const std::function<void(emu::State&)>& f) { return drive_ && drive_->Modify(f); }

#ifdef _WIN32
bool TestDrive::Plug(const std::string& letters) {
  if (!drive_ || !emu::Plug(*drive_, &error_, letters)) return false;
  SetAsProcessDrive();
  return true;
}

bool TestDrive::Unplug() { return drive_ && emu::Unplug(*drive_, &error_); }

bool TestDrive::Drop() { return drive_ && emu::Unplug(*drive_, &error_, true); }

bool TestDrive::RemoveLetter(int lun) { return drive_ && emu::RemoveLetter(*drive_, lun, &error_); }

// The LUN is the index into the letters: with "EF", LUN 1 gives F and LUN 2 gives 0.
char TestDrive::Letter(int lun) {
  const emu::State s = State();
  return lun >= 0 && lun < static_cast<int>(s.letters.size()) ? s.letters[lun] : 0;
}

void TestDrive::SetAsProcessDrive() {
  SetEnvironmentVariableA("VQ_DRIVE", folder_.c_str());
  // Programs started from elsewhere (a copy, a drive letter) find the
  // emulated port's library beside this test.
  char module[MAX_PATH + 1];
  const DWORD n = GetModuleFileNameA(nullptr, module, MAX_PATH);
  // Asked with no buffer, the call returns the size needed, so 0 means unset and a value chosen
  // outside is kept. A module path that fills the whole buffer was cut short and is not used.
  if (n > 0 && n < MAX_PATH && GetEnvironmentVariableA("VQ_EMULATOR", nullptr, 0) == 0) {
    std::string path(module, n);
    path.erase(path.find_last_of("\\/") + 1);
    SetEnvironmentVariableA("VQ_EMULATOR", (path + "vqemuport.dll").c_str());
  }
}
#endif

bool TestDrive::QueueSwipe(const emu::SwipeSpec& spec) {
  return Change([&](emu::State& s) { s.swipeQueue.push_back(spec); });
}

bool TestDrive::QueueNoFinger() {
  emu::SwipeSpec none;
  none.noFinger = true;
  return QueueSwipe(none);
}

bool TestDrive::ClearSwipes() {
  return Change([](emu::State& s) { s.swipeQueue.clear(); });
}

std::vector<uint8_t> TestDrive::ReadPrivate(uint32_t first, uint32_t count) {
  std::vector<uint8_t> data(static_cast<size_t>(count) * emu::kSectorBytes);
  // An empty vector reports failure, so a result of the full size is known to be read from the
  // drive.
  if (!drive_ || !drive_->ReadSectors(first, count, data.data())) data.clear();
  return data;
}

bool TestDrive::WritePrivate(uint32_t first, const std::vector<uint8_t>& sectors) {
  // Only whole sectors are written: with 512-byte sectors, 1024 bytes make two and 100 bytes are
  // refused.
  if (!drive_ || sectors.empty() || sectors.size() % emu::kSectorBytes) return false;
  return drive_->WriteSectors(first, static_cast<uint32_t>(sectors.size() / emu::kSectorBytes), sectors.data());
}

bool TestDrive::FailNth(const std::string& kind, uint32_t n, uint32_t count) {
  // Faults are added to the list, so several can wait at once until ClearFaults.
  return Change([&](emu::State& s) { s.faults.push_back({kind, emu::FaultAction::kFail, n, count, 0}); });
}

bool TestDrive::RefuseNth(const std::string& kind, uint32_t n, uint32_t count) {
  return Change([&](emu::State& s) { s.faults.push_back({kind, emu::FaultAction::kRefuse, n, count, 0}); });
}

bool TestDrive::FaultNth(const std::string& kind, emu::FaultAction action, uint32_t n, uint32_t count) {
  return Change([&](emu::State& s) { s.faults.push_back({kind, action, n, count, 0}); });
}

bool TestDrive::Reconnect() {
  // Sets the flag and nothing else; drive letters come back through Plug.
  return Change([](emu::State& s) { s.connected = true; });
}

bool TestDrive::ClearFaults() {
  return Change([](emu::State& s) {
    s.faults.clear();
    // This flag lies outside the list and would outlive the clearing if it were not reset too.
    s.loseNextStatus = false;
  });
}

bool TestDrive::Stall(int32_t polls) {
  return Change([&](emu::State& s) { s.stallPolls = polls; });
}

bool TestDrive::SetAdmin(bool admin) {
  return Change([&](emu::State& s) { s.admin = admin; });
}

bool TestDrive::RightOpen(uint8_t code) {
  const emu::State s = State();
  // The range test must come before the index. Counting from 16, code 19 (LUN 1, write) is slot 3.
  return code >= emu::kFirstAccessCode && code < emu::kFirstAccessCode + emu::kAccessCodes &&
         s.rights[code - emu::kFirstAccessCode].open;
}

std::string TestDrive::RightKey(uint8_t code) {
  if (code < emu::kFirstAccessCode || code >= emu::kFirstAccessCode + emu::kAccessCodes) return "";
  return emu::KeyText(State().rights[code - emu::kFirstAccessCode].key);
}

bool TestDrive::SetRight(uint8_t code, bool open, const std::string& key) {
  if (code < emu::kFirstAccessCode || code >= emu::kFirstAccessCode + emu::kAccessCodes) return false;
  // Open flag, key and status change in one Modify, and the status goes back to 0 with them.
  return Change([&](emu::State& s) {
    emu::AccessRight& r = s.rights[code - emu::kFirstAccessCode];
    r.open = open;
    r.key = emu::KeyFromText(key);
    r.status = 0;
  });
}

}  // namespace vqtest
