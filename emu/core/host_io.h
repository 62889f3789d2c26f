// The little the emulated drive needs from the host system: whole and
// positioned file access and an exclusive lock between processes. POSIX
// natively, Win32 in the Windows builds (where other Windows processes under
// the same Wine server must see the same locks).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace emu {

// A file opened for reading and writing; reads beyond its end give zeros.
class RawFile {
 public:
  RawFile() = default;
  ~RawFile();
  RawFile(const RawFile&) = delete;
  RawFile& operator=(const RawFile&) = delete;

  bool Open(const std::string& path, bool create);
  bool IsOpen() const;
  void Close();
  // Reads n bytes at offset; what lies beyond the end reads as zero.
  bool ReadAt(uint64_t offset, void* data, size_t n);
  bool WriteAt(uint64_t offset, const void* data, size_t n);

 private:
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
};

// An exclusive lock on a lock file, held between Acquire and Release.
class FileLock {
 public:
  FileLock() = default;
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  bool Open(const std::string& path);
  bool Acquire();  // blocks
  void Release();

 private:
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
};

bool ReadWholeFile(const std::string& path, std::string* out);
// Replaces the file in one step (a new file renamed over the old one), so that
// a reader never sees half of it.
bool ReplaceWholeFile(const std::string& path, const std::string& content);
bool FileExists(const std::string& path);
// Appends one line (a newline is added).
bool AppendLine(const std::string& path, const std::string& line);

// Ends this process at once, as a kill would: no clean-up runs.
[[noreturn]] void EndProcessNow(int code);

}  // namespace emu
