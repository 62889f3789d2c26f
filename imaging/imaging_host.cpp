/*
 * Decides which host the builder talks to and supplies two helpers for output. Host() is looked up
 * afresh at each step, so a ReplacingFile creates, moves and removes its work file through
 * whichever host is installed at that moment. Open must succeed before Commit can, and a failed
 * Commit has already closed the file, so it cannot be repeated without another Open.
 */
#include "imaging_host.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <utility>

#if defined(_WIN32)
#include <malloc.h>
#endif

namespace vqimg {

namespace {
std::atomic<ImagingHost*> g_testHost{nullptr};

// Unbuffered transfers need buffers aligned to the volume's sector size; a
// page covers every sector size in use.
constexpr size_t kAlignment = 4096;
}  // namespace

ImagingHost& Host() {
  ImagingHost* host = g_testHost.load();
  return host ? *host : PlatformHost();
}

void SetHostForTesting(ImagingHost* host) { g_testHost.store(host); }

ReplacingFile::ReplacingFile(std::string target) : target_(std::move(target)), work_(target_ + ".new") {}

ReplacingFile::~ReplacingFile() {
  // The file is closed first, as some systems refuse to delete an open one.
  file_.reset();
  if (!committed_) Host().RemoveFile(work_);
}

bool ReplacingFile::Open() {
  file_ = Host().CreateSectorFile(work_);
  return file_ != nullptr;
}

bool ReplacingFile::Commit() {
  if (!file_ || committed_) return false;
  bool flushed = file_->Flush();
  file_.reset();  // closed before it moves
  if (!flushed || !Host().MoveIntoPlace(work_, target_)) return false;
  committed_ = true;
  return true;
}

AlignedBuffer::~AlignedBuffer() { Free(); }

bool AlignedBuffer::Allocate(size_t bytes) {
  Free();
  if (bytes == 0) return false;
  // Rounded up to whole pages: 1 byte takes 4096, 4097 take 8192. size_ still reports what was
  // asked for.
  size_t rounded = (bytes + kAlignment - 1) / kAlignment * kAlignment;
#if defined(_WIN32)
  void* p = _aligned_malloc(rounded, kAlignment);
#else
  void* p = nullptr;
  if (posix_memalign(&p, kAlignment, rounded) != 0) p = nullptr;
#endif
  if (!p) return false;
  std::memset(p, 0, rounded);
  data_ = static_cast<uint8_t*>(p);
  size_ = bytes;
  return true;
}

void AlignedBuffer::Free() {
  if (!data_) return;
#if defined(_WIN32)
  _aligned_free(data_);
#else
  std::free(data_);
#endif
  data_ = nullptr;
  size_ = 0;
}

}  // namespace vqimg
