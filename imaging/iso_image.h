// ISO 9660 image of a folder tree. The tree is scanned into memory and
// sorted; one layout pass runs twice: the first only counts sectors, so that
// every extent, size and table position is known, the second writes.
// Names are stored as the source reports them (no upper-casing, no 8.3).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "imaging_host.h"

namespace vqimg {

// Results of BuildIsoImage.
enum : int {
  kIsoWritten = 1,
  kIsoSourceUnreadable = 0,  // a source file or folder could not be read in full
  kIsoTreeRefused = -1,      // no memory, tree too deep, or a name or file ISO 9660 cannot hold
  kIsoCannotCreate = -2,     // the output file cannot be created
  kIsoCannotFinish = -3,     // the output could not be written out or closed
};

// A file in a folder with this name (any case) is not stored; its last-write
// time becomes the folder's recording date.
extern const char kDirDateMarker[];

// The root and seven levels of folders below it.
constexpr int kIsoMaxDepth = 8;

// Builds the image beside `outputPath` and moves it into place only once it
// is whole: a failure leaves an earlier file at that path as it was.
int BuildIsoImage(const char* outputPath, const char* sourceFolder, const char* volumeLabel, bool joliet);

// The same image in two steps, for a caller that writes something in front
// of it: Prepare scans the tree and counts every sector, so the size is known
// before a byte is written; WriteTo then writes the image through `out` from
// its current position (a whole number of 2048-byte sectors).
class IsoImage {
 public:
  IsoImage(const char* sourceFolder, const char* volumeLabel, bool joliet);
  ~IsoImage();
  IsoImage(const IsoImage&) = delete;
  IsoImage& operator=(const IsoImage&) = delete;

  int Prepare();           // kIsoWritten, or the result BuildIsoImage would give
  uint64_t Bytes() const;  // the image's size once prepared, else 0
  int WriteTo(SectorFile* out);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string source_;
  int prepared_ = kIsoTreeRefused;
};

// Stable merge sort of a singly linked list through `link`; `less` orders two
// nodes. Answers the new head.
template <typename Node, typename Less>
Node* SortIsoList(Node* list, Node* Node::*link, Less less) {
  if (!list || !(list->*link)) return list;
  // Split in the middle.
  Node* slow = list;
  Node* fast = list->*link;
  while (fast && fast->*link) {
    slow = slow->*link;
    fast = (fast->*link)->*link;
  }
  Node* second = slow->*link;
  slow->*link = nullptr;
  Node* a = SortIsoList(list, link, less);
  Node* b = SortIsoList(second, link, less);
  // Merge, taking from the first half on ties.
  Node head{};
  Node* tail = &head;
  while (a && b) {
    if (less(*b, *a)) {
      tail->*link = b;
      b = b->*link;
    } else {
      tail->*link = a;
      a = a->*link;
    }
    tail = tail->*link;
  }
  tail->*link = a ? a : b;
  return head.*link;
}

}  // namespace vqimg
