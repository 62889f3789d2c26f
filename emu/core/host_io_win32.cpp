/*
 * Carries out file access, locking and process exit with Win32 calls. RawFile and FileLock each
 * own one handle, null until opened, so Open must succeed before reading, writing or locking.
 * Positioned transfers pass their offset in an OVERLAPPED, though the handles are synchronous and
 * each call finishes before returning.
 */
#include "host_io.h"

#include <windows.h>

#include <cstring>

namespace emu {

namespace {

HANDLE H(void* h) { return static_cast<HANDLE>(h); }

// Splits the 64-bit offset into two halves: 0x100000200 gives Offset 0x200 and OffsetHigh 1.
OVERLAPPED At(uint64_t offset) {
  OVERLAPPED ov{};
  ov.Offset = static_cast<DWORD>(offset);
  ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return ov;
}

}  // namespace

RawFile::~RawFile() { Close(); }

bool RawFile::Open(const std::string& path, bool create) {
  Close();
  HANDLE h =
      CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, create ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // CreateFileA signals failure with INVALID_HANDLE_VALUE, not null. It must not reach handle_,
  // where any non-null value counts as open.
  if (h == INVALID_HANDLE_VALUE) return false;
  handle_ = h;
  return true;
}

bool RawFile::IsOpen() const { return handle_ != nullptr; }

void RawFile::Close() {
  if (handle_) CloseHandle(H(handle_));
  handle_ = nullptr;
}

bool RawFile::ReadAt(uint64_t offset, void* data, size_t n) {
  auto* p = static_cast<uint8_t*>(data);
  while (n > 0) {
    OVERLAPPED ov = At(offset);
    DWORD got = 0;
    // The API counts in 32 bits, so each pass moves at most 1 MiB; 2.5 MiB takes passes of 1, 1
    // and 0.5 MiB.
    const DWORD want = n > 0x100000 ? 0x100000 : static_cast<DWORD>(n);
    if (!ReadFile(H(handle_), p, want, &got, &ov)) {
      // With an OVERLAPPED, a read starting at or beyond the end fails with this error instead of
      // returning zero bytes. Both forms lead to the zero fill.
      if (GetLastError() != ERROR_HANDLE_EOF) return false;
      got = 0;
    }
    if (got == 0) {
      std::memset(p, 0, n);
      return true;
    }
    p += got;
    n -= got;
    offset += got;
  }
  return true;
}

bool RawFile::WriteAt(uint64_t offset, const void* data, size_t n) {
  auto* p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    OVERLAPPED ov = At(offset);
    DWORD put = 0;
    const DWORD want = n > 0x100000 ? 0x100000 : static_cast<DWORD>(n);
    // A write that succeeds but moves nothing counts as failure, since the loop would otherwise
    // never advance.
    if (!WriteFile(H(handle_), p, want, &put, &ov) || put == 0) return false;
    p += put;
    n -= put;
    offset += put;
  }
  return true;
}

FileLock::~FileLock() {
  if (handle_) CloseHandle(H(handle_));
}

bool FileLock::Open(const std::string& path) {
  HANDLE h =
      CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  handle_ = h;
  return true;
}

bool FileLock::Acquire() {
  OVERLAPPED ov{};
  // Locks just byte 0, which works on an empty file because a locked range may lie beyond the end.
  // Without the fail-immediately flag the call waits its turn. Release must name the same range.
  return LockFileEx(H(handle_), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &ov) != 0;
}

void FileLock::Release() {
  OVERLAPPED ov{};
  UnlockFileEx(H(handle_), 0, 1, 0, &ov);
}

bool ReadWholeFile(const std::string& path, std::string* out) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  out->clear();
  char buf[16384];
  bool ok = true;
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(h, buf, sizeof buf, &got, nullptr)) {
      ok = false;
      break;
    }
    if (got == 0) break;
    out->append(buf, got);
  }
  CloseHandle(h);
  return ok;
}

bool ReplaceWholeFile(const std::string& path, const std::string& content) {
  const std::string tmp = path + ".new";
  HANDLE h = CreateFileA(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD put = 0;
  const bool ok =
      WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &put, nullptr) && put == content.size();
  // The handle was opened without sharing, so it must be closed before the move, or the rename
  // would be refused.
  CloseHandle(h);
  if (!ok) return false;
  return MoveFileExA(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

bool FileExists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool AppendLine(const std::string& path, const std::string& line) {
  // Append access without general write access makes each write land at the current end of the
  // file.
  HANDLE h = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const std::string text = line + "\n";
  DWORD written = 0;
  const bool ok =
      WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) && written == text.size();
  CloseHandle(h);
  return ok;
}

void EndProcessNow(int code) {
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
  // Keeps the [[noreturn]] promise should TerminateProcess come back.
  for (;;) Sleep(1000);
}

}  // namespace emu
