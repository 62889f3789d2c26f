/*
 * Carries out file access, locking and process exit with plain POSIX calls. RawFile and FileLock
 * each own one descriptor, -1 until opened, so Open must succeed before reading, writing or
 * locking. Transfers loop because the kernel may move fewer bytes than asked or stop for a signal.
 */
#include "host_io.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace emu {

RawFile::~RawFile() { Close(); }

bool RawFile::Open(const std::string& path, bool create) {
  Close();
  fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0644);
  return fd_ >= 0;
}

bool RawFile::IsOpen() const { return fd_ >= 0; }

void RawFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool RawFile::ReadAt(uint64_t offset, void* data, size_t n) {
  auto* p = static_cast<uint8_t*>(data);
  while (n > 0) {
    // pread takes its own offset and leaves the file position alone. Asking 512 bytes at offset
    // 1000 of a 1200-byte file yields 200, then 0 at offset 1200, and the last 312 are zeroed.
    const ssize_t got = ::pread(fd_, p, n, static_cast<off_t>(offset));
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) {  // past the end
      std::memset(p, 0, n);
      return true;
    }
    p += got;
    n -= static_cast<size_t>(got);
    offset += static_cast<uint64_t>(got);
  }
  return true;
}

bool RawFile::WriteAt(uint64_t offset, const void* data, size_t n) {
  auto* p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    const ssize_t put = ::pwrite(fd_, p, n, static_cast<off_t>(offset));
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += put;
    n -= static_cast<size_t>(put);
    offset += static_cast<uint64_t>(put);
  }
  return true;
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

bool FileLock::Open(const std::string& path) {
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  return fd_ >= 0;
}

bool FileLock::Acquire() {
  // The lock belongs to this open of the file, so two FileLocks opened on one path exclude each
  // other even within a process. A signal only restarts the wait.
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

void FileLock::Release() { ::flock(fd_, LOCK_UN); }

bool ReadWholeFile(const std::string& path, std::string* out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out->clear();
  char buf[16384];
  for (;;) {
    const ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ::close(fd);
      return got == 0;
    }
    out->append(buf, static_cast<size_t>(got));
  }
}

bool ReplaceWholeFile(const std::string& path, const std::string& content) {
  // The new file lies beside the target because rename cannot cross file systems. Its name is
  // fixed, so callers must not replace the same path concurrently.
  const std::string tmp = path + ".new";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < content.size()) {
    const ssize_t put = ::write(fd, content.data() + done, content.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      ::close(fd);
      return false;
    }
    done += static_cast<size_t>(put);
  }
  ::close(fd);
  return ::rename(tmp.c_str(), path.c_str()) == 0;
}

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool AppendLine(const std::string& path, const std::string& line) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0) return false;
  const std::string text = line + "\n";
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

// _exit skips atexit handlers, static destructors and stdio flushing; the kernel still closes the
// descriptors, which drops held locks.
void EndProcessNow(int code) { _exit(code); }

}  // namespace emu
