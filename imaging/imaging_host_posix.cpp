// POSIX host: the builder running natively (tests, sanitizers, benchmarks).
// Names are UTF-8, the volume keeps no 8.3 aliases, dot-files count as
// hidden (as Wine shows them), and the OS cache stands in for unbuffered I/O:
// the builder still moves whole sectors only.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "imaging_host.h"

namespace vqimg {

namespace {

// Seconds from 1601-01-01, where FILETIME starts, to 1970-01-01, where Unix time starts: 134774
// days of 86400 seconds.
constexpr int64_t kUnixEpochInFileTimeSeconds = 11644473600LL;

// A moment before 1601 becomes 0, since the unsigned tick count cannot go lower. One second and
// 500 ns after the Unix epoch gives 11644473601 * 10000000 + 5.
uint64_t ToFileTime(const struct timespec& ts) {
  int64_t seconds = static_cast<int64_t>(ts.tv_sec) + kUnixEpochInFileTimeSeconds;
  if (seconds < 0) return 0;
  return static_cast<uint64_t>(seconds) * 10000000ULL + static_cast<uint64_t>(ts.tv_nsec) / 100;
}

// Read-only follows the owner's write bit alone, whichever user runs the program. The name must be
// a last component, not a path, or the dot test looks at the wrong character.
uint32_t AttributesOf(const std::string& name, const struct stat& st) {
  uint32_t attributes = S_ISDIR(st.st_mode) ? kAttrDirectory : kAttrArchive;
  if (!(st.st_mode & S_IWUSR)) attributes |= kAttrReadOnly;
  if (!name.empty() && name[0] == '.') attributes |= kAttrHidden;
  return attributes;
}

// Trailing slashes go first, so "/a/.b/" gives ".b" and not an empty string. The root "/" does
// give an empty string, which AttributesOf accepts.
std::string LastComponent(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  size_t slash = trimmed.rfind('/');
  return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

FileTimes TimesOf(const struct stat& st) {
  FileTimes times;
  times.write = ToFileTime(st.st_mtim);
  times.access = ToFileTime(st.st_atim);
  // Not every file system records a birth time; the last write is the
  // closest stand-in.
  times.creation = times.write;
  return times;
}

// Owns the descriptor and keeps the position in offset_; pread and pwrite leave the descriptor's
// own position alone.
class PosixSectorFile : public SectorFile {
 public:
  explicit PosixSectorFile(int fd) : fd_(fd) {}
  ~PosixSectorFile() override { close(fd_); }

  // Only records the position. An offset past the end shows later, as a Read of 0 bytes or a Write
  // that extends the file.
  bool Seek(uint64_t offset) override {
    offset_ = offset;
    return true;
  }
  int64_t Read(void* buffer, uint32_t bytes) override {
    uint32_t done = 0;
    while (done < bytes) {
      // pread may deliver less than asked, so the loop runs until the request is filled or the
      // file ends: 1024 bytes asked with 700 left returns 700.
      ssize_t n = pread(fd_, static_cast<char*>(buffer) + done, bytes - done, static_cast<off_t>(offset_ + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        // offset_ is still where it was, so a repeated Read starts at the same place.
        return -1;
      }
      if (n == 0) break;
      done += static_cast<uint32_t>(n);
    }
    offset_ += done;
    return done;
  }
  bool Write(const void* buffer, uint32_t bytes) override {
    uint32_t done = 0;
    while (done < bytes) {
      ssize_t n =
          pwrite(fd_, static_cast<const char*>(buffer) + done, bytes - done, static_cast<off_t>(offset_ + done));
      if (n < 0 && errno == EINTR) continue;
      // Zero counts as failure too, or the loop could spin without progress. offset_ moves past
      // the part that was written, so a retry has to Seek back first.
      if (n <= 0) {
        offset_ += done;
        return false;
      }
      done += static_cast<uint32_t>(n);
    }
    offset_ += done;
    return true;
  }
  // Every reader on this host sees the written data at once through the OS
  // cache; the work and image files need no trip to the disk.
  bool Flush() override { return true; }
  bool Size(uint64_t* size) override {
    struct stat st;
    if (fstat(fd_, &st) != 0) return false;
    *size = static_cast<uint64_t>(st.st_size);
    return true;
  }

 private:
  int fd_;
  uint64_t offset_ = 0;
};

// Reads in sequence through the descriptor's own position, so bytes taken before an error are not
// delivered again by the next Read. Size and Times ask the open descriptor and so describe the
// file being read, even if its path has been renamed since.
class PosixSourceFile : public SourceFile {
 public:
  explicit PosixSourceFile(int fd) : fd_(fd) {}
  ~PosixSourceFile() override { close(fd_); }

  int64_t Read(void* buffer, uint32_t bytes) override {
    uint32_t done = 0;
    while (done < bytes) {
      ssize_t n = read(fd_, static_cast<char*>(buffer) + done, bytes - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return -1;
      }
      if (n == 0) break;
      done += static_cast<uint32_t>(n);
    }
    return done;
  }
  bool Size(uint64_t* size) override {
    struct stat st;
    if (fstat(fd_, &st) != 0) return false;
    *size = static_cast<uint64_t>(st.st_size);
    return true;
  }
  bool Times(FileTimes* times) override {
    struct stat st;
    if (fstat(fd_, &st) != 0) return false;
    *times = TimesOf(st);
    return true;
  }

 private:
  int fd_;
};

// Expects no surrogates and nothing above 0x10FFFF, which FromUtf16 sees to. The lead byte takes
// the top bits and each later byte six more: U+00E9 becomes C3 A9, U+20AC becomes E2 82 AC.
void AppendUtf8(char32_t c, std::string* out) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

class PosixHost : public ImagingHost {
 public:
  std::string TempFolder() override {
    const char* env = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset, which also keeps back() from being called on an empty
    // string.
    std::string folder = (env && *env) ? env : "/tmp";
    if (folder.back() != '/') folder.push_back('/');
    return folder;
  }

  char PathSeparator() const override { return '/'; }

  ListResult ListFolder(const std::string& folder, std::vector<FolderEntry>* entries) override {
    entries->clear();
    DIR* dir = opendir(folder.c_str());
    // A path that names something other than a folder counts as missing; other errors, such as a
    // lack of permission, are failures.
    if (!dir) return (errno == ENOENT || errno == ENOTDIR) ? ListResult::kMissing : ListResult::kFailed;
    int dfd = dirfd(dir);
    ListResult result = ListResult::kListed;
    for (;;) {
      // readdir returns null both at the end and on error, and only errno tells them apart. It is
      // cleared each time round because the calls below may have set it.
      errno = 0;
      struct dirent* d = readdir(dir);
      if (!d) {
        if (errno != 0) result = ListResult::kFailed;
        break;
      }
      std::string name = d->d_name;
      if (name == "." || name == "..") continue;
      FolderEntry entry;
      entry.name = name;
      struct stat st;
      // Follows links, so a link to a file or folder is listed with its target's type, size and
      // times.
      if (fstatat(dfd, d->d_name, &st, 0) != 0) {
        // A link whose target is gone: listed like a file that cannot be opened.
        if (fstatat(dfd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
          // Not even the entry itself can be examined, for instance because it was deleted after
          // readdir returned it. The listing fails as a whole, though entries gathered so far stay
          // in the vector.
          result = ListResult::kFailed;
          break;
        }
        entry.attributes = kAttrArchive;
        entry.times = TimesOf(st);
        entries->push_back(entry);
        continue;
      }
      // Pipes, sockets and devices hold no file data to store.
      if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) continue;
      entry.isFolder = S_ISDIR(st.st_mode);
      entry.attributes = AttributesOf(name, st);
      // For a folder st_size describes the directory itself, not file data, so it is reported as
      // 0.
      entry.size = entry.isFolder ? 0 : static_cast<uint64_t>(st.st_size);
      entry.times = TimesOf(st);
      entries->push_back(entry);
    }
    // This closes dfd as well, which belongs to dir.
    closedir(dir);
    return result;
  }

  // With no aliases to look up, an existing path comes back unchanged. lstat lets a link with a
  // missing target pass, in step with ListFolder, which lists such links.
  std::string ShortPathName(const std::string& path) override {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return std::string();
    return path;
  }

  bool Attributes(const std::string& path, uint32_t* attributes) override {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    *attributes = AttributesOf(LastComponent(path), st);
    return true;
  }

  bool ShortNamesMayHoldHighBytes() const override { return false; }

  CalendarTime SystemTimeUtc() override {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm tm;
    gmtime_r(&ts.tv_sec, &tm);
    CalendarTime t;
    // struct tm counts years from 1900 and months from 0.
    t.year = static_cast<uint16_t>(tm.tm_year + 1900);
    t.month = static_cast<uint16_t>(tm.tm_mon + 1);
    t.day = static_cast<uint16_t>(tm.tm_mday);
    t.hour = static_cast<uint16_t>(tm.tm_hour);
    t.minute = static_cast<uint16_t>(tm.tm_min);
    t.second = static_cast<uint16_t>(tm.tm_sec);
    t.milliseconds = static_cast<uint16_t>(ts.tv_nsec / 1000000);
    return t;
  }

  bool LocalCalendarTime(uint64_t fileTime, CalendarTime* out) override {
    // The subtraction is signed so that times before 1970 come out negative: fileTime 0 gives
    // -11644473600.
    time_t seconds = static_cast<time_t>(static_cast<int64_t>(fileTime / 10000000ULL) - kUnixEpochInFileTimeSeconds);
    struct tm tm;
    if (!localtime_r(&seconds, &tm)) return false;
    out->year = static_cast<uint16_t>(tm.tm_year + 1900);
    out->month = static_cast<uint16_t>(tm.tm_mon + 1);
    out->day = static_cast<uint16_t>(tm.tm_mday);
    out->hour = static_cast<uint16_t>(tm.tm_hour);
    out->minute = static_cast<uint16_t>(tm.tm_min);
    out->second = static_cast<uint16_t>(tm.tm_sec);
    // 10000 ticks make a millisecond: 15000000 ticks are 1500 ms, so 500 remains beside the whole
    // second.
    out->milliseconds = static_cast<uint16_t>((fileTime / 10000ULL) % 1000);
    return true;
  }

  // The result is filled in only after all 16 bytes have arrived, so a failure leaves the caller's
  // value untouched.
  bool NewGuid(ImageGuid* guid) override {
    uint8_t bytes[16];
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ssize_t n = read(fd, bytes, sizeof bytes);
    close(fd);
    if (n != static_cast<ssize_t>(sizeof bytes)) return false;
    // A random (version 4) identifier, as CoCreateGuid makes them.
    guid->data1 = static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
                  static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
    guid->data2 = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
    // The top four bits hold the version and the other twelve stay random: 0xABCD becomes 0x4BCD.
    guid->data3 = static_cast<uint16_t>(0x4000 | ((bytes[6] << 8 | bytes[7]) & 0x0FFF));
    std::memcpy(guid->data4, bytes + 8, 8);
    // The top two bits hold the variant, binary 10: 0xFF becomes 0xBF.
    guid->data4[0] = static_cast<uint8_t>(0x80 | (guid->data4[0] & 0x3F));
    return true;
  }

  // Decodes UTF-8 without ever failing: a byte that starts no valid sequence becomes U+FFFD and
  // decoding resumes at the very next byte. E2 82 41 therefore gives U+FFFD twice, then "A".
  std::u16string ToUtf16(const std::string& text) override {
    std::u16string out;
    size_t i = 0;
    const size_t n = text.size();
    auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    while (i < n) {
      unsigned char c = byte(i);
      char32_t cp = 0xFFFD;
      size_t len = 1;
      if (c < 0x80) {
        cp = c;
      } else if (c >= 0xC2 && c <= 0xF4) {
        // C0 and C1 could only start overlong forms and bytes above F4 only values past U+10FFFF,
        // so the range test has already turned them away.
        size_t need = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        char32_t v = c & (need == 2 ? 0x1F : need == 3 ? 0x0F : 0x07);
        size_t k = 1;
        // Stops at the end of the text or at the first byte that is no continuation, which leaves
        // k short of need.
        for (; k < need && i + k < n && (byte(i + k) & 0xC0) == 0x80; ++k) v = (v << 6) | (byte(i + k) & 0x3F);
        if (k == need) {
          // Two-byte forms need no test, as a lead byte of C2 or more already gives at least 0x80.
          bool overlong = (need == 3 && v < 0x800) || (need == 4 && v < 0x10000);
          if (!overlong && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) {
            cp = v;
            len = need;
          }
        }
      }
      if (cp >= 0x10000) {
        // Splits the value into a surrogate pair: U+1F600 leaves 0xF600, whose upper bits 0x3D and
        // lower ten bits 0x200 give D83D DE00.
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
      } else {
        out.push_back(static_cast<char16_t>(cp));
      }
      i += len;
    }
    return out;
  }

  // A surrogate without its partner becomes U+FFFD. Text that was not valid UTF-8 before ToUtf16
  // does not come back as the same bytes.
  std::string FromUtf16(const std::u16string& text) override {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
      char32_t c = text[i];
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
        ++i;
      } else if (c >= 0xD800 && c <= 0xDFFF) {
        c = 0xFFFD;
      }
      AppendUtf8(c, &out);
    }
    return out;
  }

  void UpperCase(std::u16string* text) override {
    // Only ASCII letters: names with other letters never keep their own
    // spelling as an 8.3 name on this host.
    for (char16_t& c : *text) {
      if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    }
  }

  std::unique_ptr<SectorFile> CreateSectorFile(const std::string& path) override {
    // O_TRUNC empties a file left over from an earlier run, so no old data can trail behind the
    // new.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return nullptr;
    return std::make_unique<PosixSectorFile>(fd);
  }

  // The descriptor is read only, so Write on the returned object fails.
  std::unique_ptr<SectorFile> OpenSectorFile(const std::string& path) override {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    return std::make_unique<PosixSectorFile>(fd);
  }

  std::unique_ptr<SourceFile> OpenSourceFile(const std::string& path) override {
    // Without O_NONBLOCK, opening a pipe that has no writer would block here. The flag is taken
    // off again once the file is known to be a regular one.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      // No PosixSourceFile owns the descriptor yet, so it has to be closed by hand.
      close(fd);
      return nullptr;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return std::make_unique<PosixSourceFile>(fd);
  }

  // rename replaces the target atomically but works only within one file system, which is why a
  // work file belongs beside its target.
  bool MoveIntoPlace(const std::string& from, const std::string& to) override {
    return std::rename(from.c_str(), to.c_str()) == 0;
  }

  bool RemoveFile(const std::string& path) override { return unlink(path.c_str()) == 0 || errno == ENOENT; }
};

}  // namespace

ImagingHost& PlatformHost() {
  // Built on the first call and shared from then on; C++ makes that first initialisation
  // thread-safe, and the class has no data members to guard.
  static PosixHost host;
  return host;
}

}  // namespace vqimg
