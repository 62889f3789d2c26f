/*
 * Opens, compares, measures, reads and writes files named by wide paths, on top of C streams.
 * Windows calls take the wide path directly; elsewhere it is first converted through ToHostPath.
 * ByteFile owns at most one stream, null while closed, and opening another file closes the current
 * one first. On a closed object, reading, writing and measuring report failure.
 */
#include "byte_file.h"

#include "host_path.h"

#if defined(_WIN32)
#include <windows.h>
#include <io.h>
#else
#include <sys/stat.h>
#endif

namespace vqmail {
namespace {

#if !defined(_WIN32)
std::string HostPath(const std::wstring& path) { return ToHostPath(path).string(); }
#endif

std::FILE* OpenFile(const std::wstring& path, bool write) {
  // c_str() ends at the first NUL for the system call, so a path with one inside would open a
  // different, shorter name.
  if (path.empty() || path.find(L'\0') != std::wstring::npos) return nullptr;
#if defined(_WIN32)
  return _wfopen(path.c_str(), write ? L"wb" : L"rb");
#else
  return std::fopen(HostPath(path).c_str(), write ? "wb" : "rb");
#endif
}

}  // namespace

bool IsListedFile(const std::wstring& path) {
  if (path.empty() || path.find(L'\0') != std::wstring::npos) return false;
#if defined(_WIN32)
  const DWORD a = GetFileAttributesW(path.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return false;
  return (a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) == 0;
#else
  struct stat st;
  // stat follows links, so a link to a folder counts as a folder.
  return stat(HostPath(path).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
#endif
}

bool IsSameFile(const std::wstring& a, const std::wstring& b) {
  if (a.empty() || b.empty() || a.find(L'\0') != std::wstring::npos || b.find(L'\0') != std::wstring::npos) {
    return false;
  }
#if defined(_WIN32)
  const auto identify = [](const std::wstring& path, BY_HANDLE_FILE_INFORMATION& info) {
    // Backup semantics let the call open folders as well, and full sharing lets it succeed beside
    // other users of the file.
    HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool ok = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    return ok;
  };
  BY_HANDLE_FILE_INFORMATION ia, ib;
  return identify(a, ia) && identify(b, ib) && ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
         ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
#else
  struct stat sa, sb;
  // Device and inode together identify a file. If either path doesn't exist the answer is false,
  // as for an output not yet created.
  return stat(HostPath(a).c_str(), &sa) == 0 && stat(HostPath(b).c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
#endif
}

bool ByteFile::OpenRead(const std::wstring& path) {
  Close();
  file_ = OpenFile(path, false);
  return file_ != nullptr;
}

bool ByteFile::Create(const std::wstring& path) {
  // The result of this Close is dropped, so a caller that needs to know whether earlier writes
  // reached the file must call Close itself.
  Close();
  file_ = OpenFile(path, true);
  return file_ != nullptr;
}

int64_t ByteFile::Length() {
  if (!file_) return -1;
#if defined(_WIN32)
  const int64_t n = _filelengthi64(_fileno(file_));
  return n < 0 ? -1 : n;
#else
  struct stat st;
  if (fstat(fileno(file_), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
#endif
}

bool ByteFile::ReadExactly(void* data, size_t n) {
  if (!file_) return false;
  // Zero bytes succeed without calling fread, so an empty file needs no buffer.
  return n == 0 || std::fread(data, 1, n, file_) == n;
}

bool ByteFile::Write(const void* data, size_t n) {
  if (!file_) return false;
  return n == 0 || std::fwrite(data, 1, n, file_) == n;
}

bool ByteFile::Close() {
  if (!file_) return true;
  const bool ok = std::fclose(file_) == 0;
  // fclose gives up the stream even when it fails, so the pointer is cleared either way and the
  // destructor can't close it twice.
  file_ = nullptr;
  return ok;
}

}  // namespace vqmail
