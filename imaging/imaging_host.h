// The image builder's line to the host: listing folders, 8.3 aliases, file
// times, whole-sector file access, identifiers, time and code-page text.
//
// Two implementations: Win32 (the calls the shipped programs make) and POSIX,
// so that the builder, its tests and its benchmarks also run natively. Tests
// may put a host of their own in place to inject faults.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vqimg {

// Win32 attribute bits as a source volume reports them.
enum : uint32_t {
  kAttrReadOnly = 0x01,
  kAttrHidden = 0x02,
  kAttrSystem = 0x04,
  kAttrDirectory = 0x10,
  kAttrArchive = 0x20,
};

// Times are FILETIME ticks: 100 ns units since 1601-01-01 UTC.
struct FileTimes {
  uint64_t creation = 0;
  uint64_t access = 0;
  uint64_t write = 0;
};

struct CalendarTime {
  uint16_t year = 0;
  uint16_t month = 0;
  uint16_t day = 0;
  uint16_t hour = 0;
  uint16_t minute = 0;
  uint16_t second = 0;
  uint16_t milliseconds = 0;
};

struct FolderEntry {
  std::string name;
  bool isFolder = false;
  uint32_t attributes = 0;
  uint64_t size = 0;
  FileTimes times;
};

struct ImageGuid {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  uint8_t data4[8] = {};
};

enum class ListResult { kListed, kMissing, kFailed };

// A file opened without system buffering: every transfer is a whole number
// of 512-byte sectors from a buffer aligned by AlignedBuffer.
class SectorFile {
 public:
  virtual ~SectorFile() = default;
  virtual bool Seek(uint64_t offset) = 0;
  // Bytes read (0 at the end of the file), or -1 on error.
  virtual int64_t Read(void* buffer, uint32_t bytes) = 0;
  // True only when every byte was written.
  virtual bool Write(const void* buffer, uint32_t bytes) = 0;
  virtual bool Flush() = 0;
  virtual bool Size(uint64_t* size) = 0;
};

// A source file opened for reading, shared for reading.
class SourceFile {
 public:
  virtual ~SourceFile() = default;
  virtual int64_t Read(void* buffer, uint32_t bytes) = 0;  // 0 at end, -1 error
  virtual bool Size(uint64_t* size) = 0;
  virtual bool Times(FileTimes* times) = 0;
};

class ImagingHost {
 public:
  virtual ~ImagingHost() = default;

  // The temporary folder with its final separator (GetTempPathA).
  virtual std::string TempFolder() = 0;
  virtual char PathSeparator() const = 0;

  // Entries of a folder except "." and "..", in the order the file system
  // lists them.
  virtual ListResult ListFolder(const std::string& folder, std::vector<FolderEntry>* entries) = 0;
  // GetShortPathNameA: the path with the 8.3 alias of each component, or the
  // long names where the volume keeps none; empty on failure.
  virtual std::string ShortPathName(const std::string& path) = 0;
  // GetFileAttributesA; false when the path does not exist.
  virtual bool Attributes(const std::string& path, uint32_t* attributes) = 0;
  // Whether bytes above 0x7F may stand in an 8.3 name: true where names are
  // in a single- or double-byte code page, false where they are UTF-8.
  virtual bool ShortNamesMayHoldHighBytes() const = 0;

  virtual CalendarTime SystemTimeUtc() = 0;                                  // GetSystemTime
  virtual bool LocalCalendarTime(uint64_t fileTime, CalendarTime* out) = 0;  // local time of a FILETIME
  virtual bool NewGuid(ImageGuid* guid) = 0;                                 // CoCreateGuid

  // The system code page (ANSI code page on Windows, UTF-8 elsewhere).
  virtual std::u16string ToUtf16(const std::string& text) = 0;
  virtual std::string FromUtf16(const std::u16string& text) = 0;
  virtual void UpperCase(std::u16string* text) = 0;

  // Read-write, shared read and write, replacing an existing file.
  virtual std::unique_ptr<SectorFile> CreateSectorFile(const std::string& path) = 0;
  // Existing file, read only, shared read.
  virtual std::unique_ptr<SectorFile> OpenSectorFile(const std::string& path) = 0;
  virtual std::unique_ptr<SourceFile> OpenSourceFile(const std::string& path) = 0;

  // Moves `from` over `to` in one step (MoveFileEx replacing, written
  // through); false when `to` still holds what it held.
  virtual bool MoveIntoPlace(const std::string& from, const std::string& to) = 0;
  // Deletes a file; true when it is gone (or was never there).
  virtual bool RemoveFile(const std::string& path) = 0;
};

// An output file written beside its target ("<target>.new") and moved over
// the target only once it is whole: until Commit an earlier file at the
// target path stays as it was, and the work file of a ReplacingFile that is
// not committed is removed when it goes.
class ReplacingFile {
 public:
  explicit ReplacingFile(std::string target);
  ~ReplacingFile();
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  bool Open();                                // creates the work file
  SectorFile* file() { return file_.get(); }  // null until opened
  bool Commit();                              // flush, close, move into place
  const std::string& workPath() const { return work_; }

 private:
  std::string target_;
  std::string work_;
  std::unique_ptr<SectorFile> file_;
  bool committed_ = false;
};

// The process's host (Win32 or POSIX by build).
ImagingHost& Host();

// Tests put a host of their own in place; nullptr restores the platform's.
void SetHostForTesting(ImagingHost* host);

// The platform's own host, for test hosts that pass most calls on.
ImagingHost& PlatformHost();

// Buffer aligned for unbuffered transfers, zero-filled at allocation.
class AlignedBuffer {
 public:
  AlignedBuffer() = default;
  explicit AlignedBuffer(size_t bytes) { Allocate(bytes); }
  ~AlignedBuffer();
  AlignedBuffer(const AlignedBuffer&) = delete;
  AlignedBuffer& operator=(const AlignedBuffer&) = delete;

  bool Allocate(size_t bytes);  // false when memory is short
  void Free();
  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return data_ == nullptr; }

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace vqimg
