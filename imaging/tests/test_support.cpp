/*
 * Prepares the surroundings in which image builds are tested: files with repeatable contents, a
 * private temporary folder and a host that fails on request. SetUp points the process's temporary
 * variables at a folder made for the test, and TearDown puts the saved value back. A FaultyHost
 * installs itself when constructed and forwards calls to the platform's host unless a field set by
 * the test says otherwise. Sector files it creates and source files with a read limit come
 * wrapped, so that the fault strikes during later writes and reads. The environment and the
 * installed host are process-wide, so two tests must not run at once in one process.
 */
#include "test_support.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#if defined(_WIN32)
#include <windows.h>
#include <process.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>
#endif

namespace fs = std::filesystem;

namespace vqimg_test {

std::string Sep() { return std::string(1, vqimg::PlatformHost().PathSeparator()); }

std::string Join(const std::string& a, const std::string& b) {
  // An empty first part adds no separator, so the result stays relative. A '/' at the end is
  // accepted on Windows too: "a/" and "b" give "a/b".
  if (a.empty()) return b;
  if (a.back() == '/' || a.back() == vqimg::PlatformHost().PathSeparator()) return a + b;
  return a + Sep() + b;
}

bool MakeFolders(const std::string& path) {
  std::error_code ec;
  fs::create_directories(fs::u8path(path), ec);
  // create_directories returns false for a folder that already exists, so success is judged by the
  // error code instead.
  return !ec;
}

bool WriteBytes(const std::string& path, const Bytes& data) {
  std::ofstream out(fs::u8path(path), std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(out);
}

bool ReadBytes(const std::string& path, Bytes* data) {
  std::ifstream in(fs::u8path(path), std::ios::binary);
  if (!in) return false;
  data->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

uint64_t FileSize(const std::string& path) {
  std::error_code ec;
  auto size = fs::file_size(fs::u8path(path), ec);
  // A missing file reports 0 just as an empty one does; Exists tells them apart.
  return ec ? 0 : size;
}

bool Exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::u8path(path), ec);
}

void RemoveTree(const std::string& path) {
  std::error_code ec;
  fs::remove_all(fs::u8path(path), ec);
}

// Runs a 32-bit xorshift generator and keeps the low byte of each state. A test can compare with a
// second call using the same seed instead of keeping the data, and a shorter result is a prefix of
// a longer one.
Bytes PatternBytes(size_t size, uint32_t seed) {
  Bytes out(size);
  // The arithmetic wraps at 32 bits; as the multiplier is odd, different seeds start from
  // different states.
  uint32_t x = seed * 2654435761u + 12345;
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out[i] = static_cast<uint8_t>(x);
  }
  return out;
}

bool SetWriteTime(const std::string& path, int64_t unixSeconds) {
#if defined(_WIN32)
  // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileA open a folder, so folders can be stamped
  // too.
  HANDLE h = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  // FILETIME counts 100 ns steps from 1601, and 11644473600 seconds lie between that and 1970. A
  // unixSeconds of 0 gives 116444736000000000.
  uint64_t ticks = static_cast<uint64_t>(unixSeconds + 11644473600LL) * 10000000ULL;
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(ticks);
  ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  BOOL ok = SetFileTime(h, nullptr, nullptr, &ft);
  CloseHandle(h);
  return ok != 0;
#else
  struct utimbuf times;
  // utime takes both times, so this branch changes the last access time as well, which the Windows
  // branch leaves alone.
  times.actime = static_cast<time_t>(unixSeconds);
  times.modtime = static_cast<time_t>(unixSeconds);
  return utime(path.c_str(), &times) == 0;
#endif
}

namespace {

std::string TempVariable() {
#if defined(_WIN32)
  char buffer[MAX_PATH + 1] = {};
  DWORD n = GetEnvironmentVariableA("TMP", buffer, sizeof buffer);
  // For a buffer that is too small the call returns the size needed, so such a value is treated as
  // unset.
  return n > 0 && n < sizeof buffer ? std::string(buffer, n) : std::string();
#else
  const char* value = std::getenv("TMPDIR");
  return value ? value : "";
#endif
}

// An empty value removes the variable, matching TempVariable, which returns an empty string for an
// unset one.
void SetTempVariable(const std::string& value) {
#if defined(_WIN32)
  SetEnvironmentVariableA("TMP", value.empty() ? nullptr : value.c_str());
  SetEnvironmentVariableA("TEMP", value.empty() ? nullptr : value.c_str());
#else
  if (value.empty()) {
    unsetenv("TMPDIR");
  } else {
    setenv("TMPDIR", value.c_str(), 1);
  }
#endif
}

// The root is worked out once, on the first call. That call must come before SetTempVariable
// redirects the temporary folder, or the root would lie inside a test's own folder; SetUp keeps
// this order.
std::string ScratchRoot() {
  static const std::string root = [] {
    std::error_code ec;
    std::string base = fs::temp_directory_path(ec).u8string();
#if defined(_WIN32)
    int pid = _getpid();
#else
    int pid = getpid();
#endif
    std::string name = "vqimg-" + std::to_string(pid) + "-" +
                       std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() % 1000000);
    return Join(base, name);
  }();
  return root;
}

std::atomic<int> g_counter{0};

}  // namespace

void ScratchTest::SetUp() {
  savedTemp_ = TempVariable();
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->name());
  // Parameterized tests have '/' in their names, which would otherwise split the folder name into
  // levels.
  for (char& c : name) {
    if (c == '/' || c == '\\') c = '_';
  }
  // The counter keeps folders apart even when two names become equal after the replacement above.
  scratch_ = Join(ScratchRoot(), std::to_string(g_counter++) + "-" + name);
  RemoveTree(scratch_);
  ASSERT_TRUE(MakeFolders(scratch_)) << scratch_;
  temp_ = Join(scratch_, "temp");
  ASSERT_TRUE(MakeFolders(temp_));
  SetTempVariable(temp_ + Sep());
}

void ScratchTest::TearDown() {
  SetTempVariable(savedTemp_);
  // Drops any host the test left installed, so that the next test does not call into it.
  vqimg::SetHostForTesting(nullptr);
  // A failed test keeps its folder, so its images can still be examined.
  if (!HasFailure()) RemoveTree(scratch_);
}

std::string ScratchTest::Folder(const std::string& name) {
  std::string path = Path(name);
  MakeFolders(path);
  return path;
}

// FaultyHost ---------------------------------------------------------------

namespace {

// Charges writes to a budget that lives in the FaultyHost. All files created by one host draw on
// the same budget, and the host must outlive them. A negative budget means no limit; the count
// stops at 0 and so never turns into "no limit" by itself.
class CountingSectorFile : public vqimg::SectorFile {
 public:
  CountingSectorFile(std::unique_ptr<vqimg::SectorFile> inner, int64_t* budget)
      : inner_(std::move(inner)), budget_(budget) {}
  bool Seek(uint64_t offset) override { return inner_->Seek(offset); }
  int64_t Read(void* buffer, uint32_t bytes) override { return inner_->Read(buffer, bytes); }
  bool Write(const void* buffer, uint32_t bytes) override {
    if (*budget_ >= 0) {
      if (static_cast<int64_t>(bytes) > *budget_) {
        // Part of the data lands, as on a full disk.
        uint32_t part = static_cast<uint32_t>(*budget_) / 512 * 512;
        if (part > 0) inner_->Write(buffer, part);
        *budget_ = 0;
        return false;
      }
      *budget_ -= bytes;
    }
    return inner_->Write(buffer, bytes);
  }
  bool Flush() override { return inner_->Flush(); }
  bool Size(uint64_t* size) override { return inner_->Size(size); }

 private:
  std::unique_ptr<vqimg::SectorFile> inner_;
  int64_t* budget_;
};

// Delivers the first bytes normally and then fails. With a limit of 10, reads of 8 can return 8,
// then 2, then -1. Size still reports the full length, so the caller gets no early sign of the
// failure.
class LimitedSourceFile : public vqimg::SourceFile {
 public:
  LimitedSourceFile(std::unique_ptr<vqimg::SourceFile> inner, uint64_t limit)
      : inner_(std::move(inner)), left_(limit) {}
  int64_t Read(void* buffer, uint32_t bytes) override {
    if (left_ == 0) return -1;
    uint32_t ask = bytes < left_ ? bytes : static_cast<uint32_t>(left_);
    int64_t got = inner_->Read(buffer, ask);
    if (got > 0) left_ -= static_cast<uint64_t>(got);
    return got;
  }
  bool Size(uint64_t* size) override { return inner_->Size(size); }
  bool Times(vqimg::FileTimes* times) override { return inner_->Times(times); }

 private:
  std::unique_ptr<vqimg::SourceFile> inner_;
  uint64_t left_;
};

}  // namespace

// Only one FaultyHost should be alive at a time: the destructor installs null, not the host that
// was there before.
FaultyHost::FaultyHost() : real_(vqimg::PlatformHost()) { vqimg::SetHostForTesting(this); }
FaultyHost::~FaultyHost() { vqimg::SetHostForTesting(nullptr); }

std::string FaultyHost::TempFolder() { return real_.TempFolder(); }
char FaultyHost::PathSeparator() const { return real_.PathSeparator(); }

vqimg::ListResult FaultyHost::ListFolder(const std::string& folder, std::vector<vqimg::FolderEntry>* entries) {
  // Trailing separators are dropped for the lookup only, so entries in unlistable must be written
  // without them. A lone "/" is kept.
  std::string key = folder;
  while (key.size() > 1 && (key.back() == '/' || key.back() == '\\')) key.pop_back();
  if (unlistable.count(key)) return vqimg::ListResult::kFailed;
  return real_.ListFolder(folder, entries);
}

std::string FaultyHost::ShortPathName(const std::string& path) {
  auto it = shortNames.find(path);
  if (it == shortNames.end()) return real_.ShortPathName(path);
  if (it->second.empty()) return path;
  // The map holds just the alias, but callers get a full path: "d/Long name.txt" with alias
  // "LONGNA~1.TXT" gives "d/LONGNA~1.TXT".
  size_t at = path.find_last_of("/\\");
  return (at == std::string::npos ? std::string() : path.substr(0, at + 1)) + it->second;
}

bool FaultyHost::Attributes(const std::string& path, uint32_t* attributes) {
  return real_.Attributes(path, attributes);
}
bool FaultyHost::ShortNamesMayHoldHighBytes() const { return real_.ShortNamesMayHoldHighBytes(); }

vqimg::CalendarTime FaultyHost::SystemTimeUtc() { return fixedTime ? systemTime : real_.SystemTimeUtc(); }

bool FaultyHost::LocalCalendarTime(uint64_t fileTime, vqimg::CalendarTime* out) {
  return real_.LocalCalendarTime(fileTime, out);
}

bool FaultyHost::NewGuid(vqimg::ImageGuid* out) {
  // failGuid wins over fixedGuid, and the output is left untouched.
  if (failGuid) return false;
  if (fixedGuid) {
    *out = guid;
    return true;
  }
  return real_.NewGuid(out);
}

std::u16string FaultyHost::ToUtf16(const std::string& text) { return real_.ToUtf16(text); }
std::string FaultyHost::FromUtf16(const std::u16string& text) { return real_.FromUtf16(text); }
void FaultyHost::UpperCase(std::u16string* text) { real_.UpperCase(text); }

std::unique_ptr<vqimg::SectorFile> FaultyHost::CreateSectorFile(const std::string& path) {
  // Compares the end of the path, so "LUN1.img" matches in whichever folder. The empty string has
  // to be excluded, since every path ends with it.
  if (!createFailsFor.empty() && path.size() >= createFailsFor.size() &&
      path.compare(path.size() - createFailsFor.size(), createFailsFor.size(), createFailsFor) == 0) {
    return nullptr;
  }
  auto file = real_.CreateSectorFile(path);
  if (!file) return nullptr;
  return std::make_unique<CountingSectorFile>(std::move(file), &sectorWriteBudget);
}

std::unique_ptr<vqimg::SectorFile> FaultyHost::OpenSectorFile(const std::string& path) {
  // Not wrapped: writes through a reopened file do not use up the budget.
  return real_.OpenSectorFile(path);
}

std::unique_ptr<vqimg::SourceFile> FaultyHost::OpenSourceFile(const std::string& path) {
  if (unopenable.count(path)) return nullptr;
  auto file = real_.OpenSourceFile(path);
  auto limit = readLimit.find(path);
  // A file that did not open is returned as null here, because the wrapper would call through it.
  if (!file || limit == readLimit.end()) return file;
  return std::make_unique<LimitedSourceFile>(std::move(file), limit->second);
}

bool FaultyHost::MoveIntoPlace(const std::string& from, const std::string& to) {
  return !failReplace && real_.MoveIntoPlace(from, to);
}

bool FaultyHost::RemoveFile(const std::string& path) { return real_.RemoveFile(path); }

}  // namespace vqimg_test
