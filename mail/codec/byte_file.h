// Whole-byte file access by wide path, the same in both trees.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace vqmail {

// True when `path` names an existing file that a plain directory listing
// shows: folders, and on Windows hidden and system files, count as absent.
bool IsListedFile(const std::wstring& path);

// True when both paths name one existing file (links and spellings of the
// same path included).
bool IsSameFile(const std::wstring& a, const std::wstring& b);

class ByteFile {
 public:
  ByteFile() = default;
  ByteFile(const ByteFile&) = delete;
  ByteFile& operator=(const ByteFile&) = delete;
  ~ByteFile() { Close(); }

  bool OpenRead(const std::wstring& path);
  // Creates the file, or empties it when it exists.
  bool Create(const std::wstring& path);
  bool IsOpen() const { return file_ != nullptr; }
  // Length of a file opened for reading; -1 when it cannot be told.
  int64_t Length();
  // Reads exactly `n` bytes; false on a short read or an error.
  bool ReadExactly(void* data, size_t n);
  bool Write(const void* data, size_t n);
  // False when buffered data could not be written out.
  bool Close();

 private:
  std::FILE* file_ = nullptr;
};

}  // namespace vqmail
