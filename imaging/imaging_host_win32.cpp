// Win32 host: the calls the shipped programs make.
#include <windows.h>
#include <objbase.h>

#include <cstring>

#include "imaging_host.h"

namespace vqimg {

namespace {

// The high half is widened first, because shifting a 32-bit value by 32 bits is undefined.
uint64_t FromFileTime(const FILETIME& ft) { return static_cast<uint64_t>(ft.dwHighDateTime) << 32 | ft.dwLowDateTime; }

FILETIME ToFileTime(uint64_t ticks) {
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(ticks);
  ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return ft;
}

CalendarTime FromSystemTime(const SYSTEMTIME& st) {
  CalendarTime t;
  t.year = st.wYear;
  t.month = st.wMonth;
  t.day = st.wDay;
  t.hour = st.wHour;
  t.minute = st.wMinute;
  t.second = st.wSecond;
  t.milliseconds = st.wMilliseconds;
  return t;
}

// Owns its handle. Both functions that create one open the file with FILE_FLAG_NO_BUFFERING, so
// offsets, byte counts and buffer addresses must be aligned to the volume's sector size or Windows
// rejects the call.
class Win32SectorFile : public SectorFile {
 public:
  explicit Win32SectorFile(HANDLE handle) : handle_(handle) {}
  ~Win32SectorFile() override { CloseHandle(handle_); }

  bool Seek(uint64_t offset) override {
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(offset);
    return SetFilePointerEx(handle_, to, nullptr, FILE_BEGIN) != 0;
  }
  // Loops until the request is filled or the file ends. A count below `bytes` means end of file or
  // an error after some data; -1 means an error before any.
  int64_t Read(void* buffer, uint32_t bytes) override {
    uint32_t done = 0;
    while (done < bytes) {
      DWORD got = 0;
      if (!ReadFile(handle_, static_cast<char*>(buffer) + done, bytes - done, &got, nullptr)) {
        // A short read at the file's end leaves the next address and count unaligned, which an
        // unbuffered handle may reject, so bytes already read are still reported: with 700 left
        // and 2048 asked for, the answer is 700.
        return done > 0 ? static_cast<int64_t>(done) : -1;
      }
      if (got == 0) break;
      done += got;
    }
    return done;
  }
  bool Write(const void* buffer, uint32_t bytes) override {
    DWORD written = 0;
    return WriteFile(handle_, buffer, bytes, &written, nullptr) && written == bytes;
  }
  bool Flush() override { return FlushFileBuffers(handle_) != 0; }
  bool Size(uint64_t* size) override {
    LARGE_INTEGER value;
    if (!GetFileSizeEx(handle_, &value)) return false;
    *size = static_cast<uint64_t>(value.QuadPart);
    return true;
  }

 private:
  HANDLE handle_;
};

class Win32SourceFile : public SourceFile {
 public:
  explicit Win32SourceFile(HANDLE handle) : handle_(handle) {}
  ~Win32SourceFile() override { CloseHandle(handle_); }

  int64_t Read(void* buffer, uint32_t bytes) override {
    uint32_t done = 0;
    while (done < bytes) {
      DWORD got = 0;
      // An error discards the partial count, unlike in Win32SectorFile, so a short count here
      // means only that the file ended.
      if (!ReadFile(handle_, static_cast<char*>(buffer) + done, bytes - done, &got, nullptr)) return -1;
      if (got == 0) break;
      done += got;
    }
    return done;
  }
  bool Size(uint64_t* size) override {
    LARGE_INTEGER value;
    if (!GetFileSizeEx(handle_, &value)) return false;
    *size = static_cast<uint64_t>(value.QuadPart);
    return true;
  }
  bool Times(FileTimes* times) override {
    FILETIME created, accessed, written;
    if (!GetFileTime(handle_, &created, &accessed, &written)) return false;
    times->creation = FromFileTime(created);
    times->access = FromFileTime(accessed);
    times->write = FromFileTime(written);
    return true;
  }

 private:
  HANDLE handle_;
};

class Win32Host : public ImagingHost {
 public:
  std::string TempFolder() override {
    char buffer[MAX_PATH + 1] = {};
    DWORD n = GetTempPathA(sizeof buffer, buffer);
    // A result above MAX_PATH is the size that would have been needed, not a length, so the buffer
    // holds no usable path.
    if (n == 0 || n > MAX_PATH) return std::string();
    return std::string(buffer, n);
  }

  char PathSeparator() const override { return '\\'; }

  ListResult ListFolder(const std::string& folder, std::vector<FolderEntry>* entries) override {
    entries->clear();
    std::string pattern = folder;
    if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/') pattern.push_back('\\');
    pattern += "*.*";
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA(pattern.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) {
      DWORD error = GetLastError();
      if (error == ERROR_FILE_NOT_FOUND) return ListResult::kListed;  // nothing matches
      if (error == ERROR_PATH_NOT_FOUND) return ListResult::kMissing;
      return ListResult::kFailed;
    }
    ListResult result = ListResult::kListed;
    do {
      // In a do-while, `continue` jumps to the FindNextFileA test, so a skipped entry still
      // advances the search.
      if (std::strcmp(data.cFileName, ".") == 0 || std::strcmp(data.cFileName, "..") == 0) continue;
      FolderEntry entry;
      entry.name = data.cFileName;
      entry.attributes = data.dwFileAttributes;
      entry.isFolder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      entry.size = entry.isFolder ? 0 : (static_cast<uint64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow);
      entry.times.creation = FromFileTime(data.ftCreationTime);
      entry.times.access = FromFileTime(data.ftLastAccessTime);
      entry.times.write = FromFileTime(data.ftLastWriteTime);
      entries->push_back(entry);
    } while (FindNextFileA(find, &data));
    // The loop ends both after the last entry and on an error; only the last-error value tells
    // them apart, and it is read before FindClose can change it. Entries collected before a
    // failure stay in the vector.
    if (GetLastError() != ERROR_NO_MORE_FILES) result = ListResult::kFailed;
    FindClose(find);
    return result;
  }

  std::string ShortPathName(const std::string& path) override {
    std::string buffer(MAX_PATH + 1, '\0');
    DWORD n = GetShortPathNameA(path.c_str(), &buffer[0], static_cast<DWORD>(buffer.size()));
    // If the buffer is too small the result is the size needed, terminator included; on success it
    // is the length without the terminator. The later test therefore also refuses n equal to the
    // buffer size.
    if (n > buffer.size()) {
      buffer.assign(n, '\0');
      n = GetShortPathNameA(path.c_str(), &buffer[0], static_cast<DWORD>(buffer.size()));
    }
    if (n == 0 || n >= buffer.size()) return std::string();
    buffer.resize(n);
    return buffer;
  }

  bool Attributes(const std::string& path, uint32_t* attributes) override {
    DWORD value = GetFileAttributesA(path.c_str());
    if (value == INVALID_FILE_ATTRIBUTES) return false;
    *attributes = value;
    return true;
  }

  bool ShortNamesMayHoldHighBytes() const override { return true; }

  CalendarTime SystemTimeUtc() override {
    SYSTEMTIME st;
    GetSystemTime(&st);
    return FromSystemTime(st);
  }

  bool LocalCalendarTime(uint64_t fileTime, CalendarTime* out) override {
    FILETIME utc = ToFileTime(fileTime), local;
    SYSTEMTIME st;
    // FileTimeToSystemTime does no zone conversion, so the shift to local time comes first. `out`
    // is untouched on failure.
    if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &st)) return false;
    *out = FromSystemTime(st);
    return true;
  }

  bool NewGuid(ImageGuid* guid) override {
    GUID g;
    if (CoCreateGuid(&g) != S_OK) return false;
    guid->data1 = g.Data1;
    guid->data2 = g.Data2;
    guid->data3 = g.Data3;
    std::memcpy(guid->data4, g.Data4, 8);
    return true;
  }

  // The first call only measures, the second converts. Explicit lengths keep embedded zeros and
  // count no terminator, and empty text returns early because the API rejects a zero length.
  // wchar_t is 16 bits on Windows, so the final copy loses nothing.
  std::u16string ToUtf16(const std::string& text) override {
    if (text.empty()) return std::u16string();
    int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0) return std::u16string();
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &wide[0], n);
    return std::u16string(wide.begin(), wide.end());
  }

  // Mirrors ToUtf16, but characters the active code page lacks are replaced, so a round trip can
  // change the text.
  std::string FromUtf16(const std::u16string& text) override {
    if (text.empty()) return std::string();
    std::wstring wide(text.begin(), text.end());
    int n = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::string();
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), &out[0], n, nullptr, nullptr);
    return out;
  }

  void UpperCase(std::u16string* text) override {
    if (text->empty()) return;
    std::wstring wide(text->begin(), text->end());
    CharUpperBuffW(&wide[0], static_cast<DWORD>(wide.size()));
    text->assign(wide.begin(), wide.end());
  }

  // CREATE_ALWAYS empties an existing file as soon as it is opened, before anything is written.
  std::unique_ptr<SectorFile> CreateSectorFile(const std::string& path) override {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_NO_BUFFERING, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    return std::make_unique<Win32SectorFile>(h);
  }

  std::unique_ptr<SectorFile> OpenSectorFile(const std::string& path) override {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_NO_BUFFERING, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    return std::make_unique<Win32SectorFile>(h);
  }

  // Shares for reading only, so others cannot open the file for writing while it is being read.
  // The sequential flag is only a caching hint.
  std::unique_ptr<SourceFile> OpenSourceFile(const std::string& path) override {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    return std::make_unique<Win32SourceFile>(h);
  }

  // Replaces an existing target and returns only after the move has reached the disk. Without
  // MOVEFILE_COPY_ALLOWED a move to another volume fails, so both paths must be on one volume.
  bool MoveIntoPlace(const std::string& from, const std::string& to) override {
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  }

  // A file that is already gone counts as removed, so repeating a cleanup succeeds.
  bool RemoveFile(const std::string& path) override {
    if (DeleteFileA(path.c_str())) return true;
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  }
};

}  // namespace

// The static is built once, on the first call, even if threads race.
ImagingHost& PlatformHost() {
  static Win32Host host;
  return host;
}

}  // namespace vqimg
