/*
 * Builds an ISO 9660 image, optionally with Joliet names, from a folder tree. Prepare scans the
 * source into linked nodes, sorts the folders for the path table, then runs the layout without an
 * output, which only advances a position counter and leaves extents, sizes and totals in the nodes
 * and members. Write runs the same layout with an output, so records near the front can name
 * sectors that come later. Both runs must therefore emit the same number of bytes at each step.
 * BuildIsoImage joins the two steps and commits the finished file; IsoImage exposes them
 * separately.
 */
#include "iso_image.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "byte_order.h"
#include "fat_entries.h"
#include "imaging_host.h"

namespace vqimg {

const char kDirDateMarker[] = "~Y$'KOR$.3K&";

namespace {

constexpr uint32_t kIsoSector = 2048;
constexpr uint32_t kOutputBufferBytes = 16384;
constexpr uint32_t kDirectBytes = 1u << 20;
constexpr uint32_t kMaxRecordLength = 255;
constexpr uint32_t kMaxPathTableFolders = 0xFFFF - 1;

enum RecordKind { kSelf = 0, kParent = 1, kDirectory = 2, kFile = 3 };

struct IsoDate {
  uint16_t second = 0, minute = 0, hour = 0, day = 0, month = 0, year = 0;
};

// One file or folder. The links do not own: nodes_ in IsoBuild owns every node but the root, which
// is a member. `sibling` chains the children of one folder and `dirNext` all folders below the
// root, so a folder sits in both lists.
struct IsoNode {
  IsoNode* sibling = nullptr;
  IsoNode* dirNext = nullptr;
  IsoNode* firstChild = nullptr;
  IsoNode* parent = nullptr;
  int flags = 0;     // 2 directory, 1 hidden file, 0 other file
  std::string name;  // as the source lists it
  std::string base;  // up to the first dot
  std::string ext;   // after the first dot, further dots included
  IsoDate date;
  uint32_t extent = 0;
  uint64_t size = 0;  // bytes; directories: sectors used x 2048
  int depth = 0;
  uint16_t pathNumber = 0;
};

bool EqualsIgnoringCase(const std::string& a, const char* b) {
  size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

int CompareBytes(const std::string& a, const std::string& b) {
  size_t n = std::min(a.size(), b.size());
  int c = n ? std::memcmp(a.data(), b.data(), n) : 0;  // memcmp compares as unsigned char
  if (c != 0) return c;
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// The part before the first dot decides first, so A.TXT sorts before A-B.TXT although '-' is a
// lower byte than '.'.
bool NameLess(const IsoNode& a, const IsoNode& b) {
  int c = CompareBytes(a.base, b.base);
  if (c != 0) return c < 0;
  return CompareBytes(a.ext, b.ext) < 0;
}

IsoDate DateOf(uint64_t fileTime) {
  IsoDate d;
  CalendarTime t;
  if (!Host().LocalCalendarTime(fileTime, &t)) return d;
  d.second = t.second;
  d.minute = t.minute;
  d.hour = t.hour;
  d.day = t.day;
  d.month = t.month;
  d.year = t.year;
  return d;
}

void SplitName(IsoNode* node) {
  size_t dot = node->name.find('.');
  node->base = dot == std::string::npos ? node->name : node->name.substr(0, dot);
  node->ext = dot == std::string::npos ? std::string() : node->name.substr(dot + 1);
}

class IsoBuild {
 public:
  IsoBuild(const std::string& label, bool joliet) : label_(label), joliet_(joliet) {}

  // Scans the tree and counts every sector (touches no output).
  int Prepare(const char* sourceFolder);
  uint64_t Bytes() const { return uint64_t{volumeSectors_} * kIsoSector; }
  // Writes the prepared image through `out` from its current position.
  int Write(SectorFile* out);

 private:
  int ScanIsoTree(IsoNode* node);
  int WriteIsoLayout();
  void WriteIsoDirRecord(IsoNode* node, RecordKind kind);
  void WriteJolietDescriptor();
  void WritePrimaryDescriptor();
  void WritePathTable(bool bigEndian);
  int WriteFileData(IsoNode* file);
  bool SortDirectoryList();

  std::string RecordName(const IsoNode* node, RecordKind kind) const;
  std::string SourcePath(const IsoNode* node) const;
  IsoNode* NewNode();

  void Put(const void* data, size_t n);
  void PutByte(uint8_t b) { Put(&b, 1); }
  void PutZeros(size_t n);
  void PutFill(uint8_t value, size_t n);
  void PutBoth16(uint16_t v);
  void PutBoth32(uint32_t v);
  void PutLe32(uint32_t v);
  void PutBe32(uint32_t v);
  void PutPaddedText(const std::string& text, size_t width);
  void PutUtf16Be(const std::u16string& text, size_t width);
  void Pad();
  void FlushBuffer();
  uint32_t Sector() const { return static_cast<uint32_t>(pos_ / kIsoSector); }

  std::string label_;
  bool joliet_;
  std::string working_;  // source folder path with its final separator
  std::vector<std::unique_ptr<IsoNode>> nodes_;
  IsoNode root_;
  IsoNode* dirList_ = nullptr;  // every folder except the root

  SectorFile* out_ = nullptr;  // none in the counting pass
  AlignedBuffer buffer_;
  AlignedBuffer direct_;  // file data in whole megabytes
  size_t used_ = 0;
  // Bytes laid out since the start of the image, counted in both passes. The output's own file
  // position may have begun further on.
  uint64_t pos_ = 0;
  bool writeFailed_ = false;

  uint32_t volumeSectors_ = 0;
  uint32_t pathTableSize_ = 0;
  uint32_t lPathTable_ = 0;
  uint32_t mPathTable_ = 0;
};

IsoNode* IsoBuild::NewNode() {
  IsoNode* node = new (std::nothrow) IsoNode;
  if (node) nodes_.emplace_back(node);
  return node;
}

// Builds the identifier exactly as stored, so its size also sets record lengths. The folder itself
// and its parent are the single bytes 0 and 1. Joliet names take two bytes per UTF-16 unit, high
// byte first, with no version; otherwise a file gets ;1. A.TXT thus takes 7 bytes, or 10 under
// Joliet.
std::string IsoBuild::RecordName(const IsoNode* node, RecordKind kind) const {
  if (kind == kSelf) return std::string(1, '\0');
  if (kind == kParent) return std::string(1, '\1');
  std::string name = node->base;
  if (!node->ext.empty()) name += "." + node->ext;
  if (joliet_) {
    std::u16string wide = Host().ToUtf16(name);
    std::string bytes;
    for (char16_t c : wide) {
      bytes.push_back(static_cast<char>(c >> 8));
      bytes.push_back(static_cast<char>(c & 0xFF));
    }
    return bytes;
  }
  if (kind == kFile) name += ";1";
  return name;
}

std::string IsoBuild::SourcePath(const IsoNode* node) const {
  std::vector<const IsoNode*> chain;
  for (const IsoNode* n = node; n && n != &root_; n = n->parent) chain.push_back(n);
  std::string path = working_;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    path += (*it)->name;
    if (*it != node) path.push_back(Host().PathSeparator());
  }
  return path;
}

int IsoBuild::ScanIsoTree(IsoNode* node) {
  std::string folder = SourcePath(node);
  if (node != &root_) folder.push_back(Host().PathSeparator());
  std::vector<FolderEntry> entries;
  ListResult listed = Host().ListFolder(folder, &entries);
  if (listed == ListResult::kFailed) return kIsoSourceUnreadable;
  // A folder that is not there holds nothing.

  // Names a Windows volume cannot hold, or two names equal but for case,
  // would not come back from the disc on Windows as they went in.
  std::set<std::u16string> upperNames;
  for (const FolderEntry& e : entries) {
    // Folders whose name starts with a dot are left out with all they contain; files with such
    // names stay.
    if (e.isFolder && (e.name.empty() || e.name[0] == '.')) continue;
    if (!e.isFolder && EqualsIgnoringCase(e.name, kDirDateMarker)) continue;
    std::u16string wide = Host().ToUtf16(e.name);
    if (!WindowsCanHoldName(wide)) return kIsoTreeRefused;
    Host().UpperCase(&wide);
    if (!upperNames.insert(wide).second) return kIsoTreeRefused;
  }

  for (const FolderEntry& e : entries) {
    if (e.isFolder) continue;
    if (EqualsIgnoringCase(e.name, kDirDateMarker)) {
      // Replaces the date the parent's scan gave this folder, which works because the parent sets
      // it before it recurses.
      node->date = DateOf(e.times.write);
      continue;
    }
    if (e.size > 0xFFFFFFFFull) return kIsoTreeRefused;  // sizes are 32-bit
    IsoNode* file = NewNode();
    if (!file) return kIsoTreeRefused;
    file->name = e.name;
    SplitName(file);
    file->date = DateOf(e.times.write);
    file->size = e.size;
    file->flags = (e.attributes & kAttrHidden) ? 1 : 0;
    file->parent = node;
    file->depth = node->depth + 1;
    file->sibling = node->firstChild;
    node->firstChild = file;
  }

  for (const FolderEntry& e : entries) {
    if (!e.isFolder || e.name.empty() || e.name[0] == '.') continue;
    // The root has depth 1, so a folder at depth 8 can hold files but no further stored folders.
    if (node->depth >= kIsoMaxDepth) return kIsoTreeRefused;
    IsoNode* dir = NewNode();
    if (!dir) return kIsoTreeRefused;
    dir->name = e.name;
    SplitName(dir);
    dir->flags = 2;
    dir->date = DateOf(e.times.write);
    dir->parent = node;
    dir->depth = node->depth + 1;
    dir->sibling = node->firstChild;
    node->firstChild = dir;
    dir->dirNext = dirList_;
    dirList_ = dir;
    int result = ScanIsoTree(dir);
    if (result != kIsoWritten) return result;
  }

  node->firstChild = SortIsoList(node->firstChild, &IsoNode::sibling, NameLess);
  // A record longer than its length byte can say cannot be stored.
  for (IsoNode* child = node->firstChild; child; child = child->sibling) {
    // The fixed part takes 33 bytes, and an even name length adds a pad byte to keep the record
    // even. A name of 221 bytes gives 254 and fits; 222 gives 256 and is refused. Under Joliet
    // that allows 110 UTF-16 units.
    size_t n = RecordName(child, child->flags == 2 ? kDirectory : kFile).size();
    if (33 + n + (n % 2 == 0 ? 1 : 0) > kMaxRecordLength) return kIsoTreeRefused;
  }
  return kIsoWritten;
}

bool IsoBuild::SortDirectoryList() {
  // Path table records name their parent by a 16-bit number: the root is 1,
  // so 65,534 folders below it are all a table can number.
  uint32_t folders = 0;
  for (IsoNode* d = dirList_; d; d = d->dirNext) {
    if (++folders > kMaxPathTableFolders) return false;
  }
  // By depth, then by the parent's place in this same order, then by name:
  // each round fixes one more level of parents' numbers.
  auto less = [](const IsoNode& a, const IsoNode& b) {
    if (a.depth != b.depth) return a.depth < b.depth;
    if (a.parent->pathNumber != b.parent->pathNumber) return a.parent->pathNumber < b.parent->pathNumber;
    return NameLess(a, b);
  };
  root_.pathNumber = 1;
  // Each sort uses the parents' numbers from the round before. Folders at depth 2 share the root
  // as parent and are right after round one, depth 3 after round two and depth 8 after round
  // seven, so eight rounds are enough.
  for (int round = 0; round < kIsoMaxDepth; ++round) {
    dirList_ = SortIsoList(dirList_, &IsoNode::dirNext, less);
    uint16_t number = 2;
    for (IsoNode* d = dirList_; d; d = d->dirNext) d->pathNumber = number++;
  }
  return true;
}

// A failed write only sets a flag: the layout runs on, and Write reports the failure at the end.
void IsoBuild::FlushBuffer() {
  if (out_ && used_ > 0 && !out_->Write(buffer_.data(), static_cast<uint32_t>(used_))) writeFailed_ = true;
  used_ = 0;
}

// Without an output only the position moves and `data` is not read. Otherwise the bytes fill the
// buffer, which goes out each time it is full.
void IsoBuild::Put(const void* data, size_t n) {
  if (!out_) {
    pos_ += n;
    return;
  }
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    size_t k = std::min(n, kOutputBufferBytes - used_);
    std::memcpy(buffer_.data() + used_, p, k);
    used_ += k;
    p += k;
    n -= k;
    pos_ += k;
    if (used_ == kOutputBufferBytes) FlushBuffer();
  }
}

void IsoBuild::PutFill(uint8_t value, size_t n) {
  if (!out_) {
    pos_ += n;
    return;
  }
  while (n > 0) {
    size_t k = std::min(n, kOutputBufferBytes - used_);
    std::memset(buffer_.data() + used_, value, k);
    used_ += k;
    n -= k;
    pos_ += k;
    if (used_ == kOutputBufferBytes) FlushBuffer();
  }
}

void IsoBuild::PutZeros(size_t n) { PutFill(0, n); }

// Stores the value little-endian, then big-endian: 2048 becomes 00 08 08 00.
void IsoBuild::PutBoth16(uint16_t v) {
  uint8_t b[4];
  byteorder::PutLe16(b, v);
  byteorder::PutBe16(b + 2, v);
  Put(b, 4);
}

void IsoBuild::PutLe32(uint32_t v) {
  uint8_t b[4];
  byteorder::PutLe32(b, v);
  Put(b, 4);
}

void IsoBuild::PutBe32(uint32_t v) {
  uint8_t b[4];
  byteorder::PutBe32(b, v);
  Put(b, 4);
}

void IsoBuild::PutBoth32(uint32_t v) {
  PutLe32(v);
  PutBe32(v);
}

void IsoBuild::PutPaddedText(const std::string& text, size_t width) {
  size_t n = std::min(text.size(), width);
  Put(text.data(), n);
  PutFill(' ', width - n);
}

// `width` is in bytes and has to be even: 32 holds 16 units, with unused ones filled by big-endian
// spaces.
void IsoBuild::PutUtf16Be(const std::u16string& text, size_t width) {
  size_t chars = std::min(text.size(), width / 2);
  for (size_t i = 0; i < chars; ++i) {
    PutByte(static_cast<uint8_t>(text[i] >> 8));
    PutByte(static_cast<uint8_t>(text[i]));
  }
  for (size_t i = chars; i < width / 2; ++i) {
    PutByte(0x00);
    PutByte(0x20);
  }
}

void IsoBuild::Pad() {
  uint32_t inSector = static_cast<uint32_t>(pos_ % kIsoSector);
  if (inSector != 0) PutZeros(kIsoSector - inSector);
}

// kSelf and kParent write the . and .. entries with the extent, size and date of the folder or its
// parent; the root is its own parent. In the counting pass some extents and sizes are not yet
// known, but the record length depends only on the name, so both passes agree.
void IsoBuild::WriteIsoDirRecord(IsoNode* node, RecordKind kind) {
  const IsoNode* target = node;
  if (kind == kParent) target = node->parent ? node->parent : node;
  const std::string name = RecordName(node, kind);
  const uint32_t n = static_cast<uint32_t>(name.size());
  const uint32_t length = 33 + n + (n % 2 == 0 ? 1 : 0);
  // A record never crosses a sector boundary.
  if (pos_ % kIsoSector + length > kIsoSector) Pad();
  PutByte(static_cast<uint8_t>(length));
  PutByte(0);
  PutBoth32(target->extent);
  PutBoth32(static_cast<uint32_t>(target->size));
  const IsoDate& d = target->date;
  uint8_t date[7] = {static_cast<uint8_t>(d.year - 1900),
                     static_cast<uint8_t>(d.month),
                     static_cast<uint8_t>(d.day),
                     static_cast<uint8_t>(d.hour),
                     static_cast<uint8_t>(d.minute),
                     static_cast<uint8_t>(d.second),
                     0};
  Put(date, 7);
  PutByte(static_cast<uint8_t>(target->flags));
  PutByte(0);
  PutByte(0);
  PutBoth16(1);
  PutByte(static_cast<uint8_t>(n));
  Put(name.data(), n);
  if (n % 2 == 0) PutByte(0);
}

// Fills exactly one sector, padding by the bytes written since `start`. Table positions and the
// volume size were set by the counting pass.
void IsoBuild::WritePrimaryDescriptor() {
  const uint64_t start = pos_;
  PutByte(1);
  Put("CD001", 5);
  PutByte(1);
  PutByte(0);
  PutPaddedText(joliet_ ? "Mac OS X" : "", 32);
  PutPaddedText(joliet_ ? "" : label_, 32);
  PutZeros(8);
  PutBoth32(volumeSectors_);
  PutZeros(32);
  PutBoth16(1);
  PutBoth16(1);
  PutBoth16(kIsoSector);
  PutBoth32(pathTableSize_);
  PutLe32(lPathTable_);
  PutLe32(0);
  PutBe32(mPathTable_);
  PutBe32(0);
  WriteIsoDirRecord(&root_, kSelf);
  PutFill(' ', 128 * 4);
  PutFill(' ', 37 * 3);
  for (int i = 0; i < 4; ++i) {
    PutFill('0', 16);
    PutByte(0);
  }
  PutByte(1);
  PutByte(0);
  PutZeros(kIsoSector - static_cast<size_t>(pos_ - start));
}

// Names the same root and path tables as the primary descriptor: there is one tree, and its names
// are in two-byte form.
void IsoBuild::WriteJolietDescriptor() {
  const uint64_t start = pos_;
  PutByte(2);
  Put("CD001", 5);
  PutByte(1);
  PutByte(0);
  PutUtf16Be(u"Mac OS X", 32);
  PutUtf16Be(Host().ToUtf16(label_), 32);
  PutZeros(8);
  PutBoth32(volumeSectors_);
  Put("%/E", 3);
  PutZeros(29);
  PutBoth16(1);
  PutBoth16(1);
  PutBoth16(kIsoSector);
  PutBoth32(pathTableSize_);
  PutLe32(lPathTable_);
  PutLe32(0);
  PutBe32(mPathTable_);
  PutBe32(0);
  WriteIsoDirRecord(&root_, kSelf);
  // 311 two-byte spaces are 622 bytes; with the single byte after them they span the 623 bytes of
  // four 128-byte and three 37-byte fields.
  PutUtf16Be(u"", 311 * 2);
  PutByte('0');
  for (int i = 0; i < 4; ++i) {
    PutFill('0', 16);
    PutByte(0x20);
  }
  PutByte(1);
  PutByte(0);
  PutFill(0x20, 512);
  PutZeros(kIsoSector - static_cast<size_t>(pos_ - start));
}

// Follows dirList_ order, so a record's place in the table equals its pathNumber. Both byte orders
// give the same size. Without Joliet a folder SRC takes 8 + 3 + 1 = 12 bytes; the root takes 10.
void IsoBuild::WritePathTable(bool bigEndian) {
  auto put32 = [&](uint32_t v) { bigEndian ? PutBe32(v) : PutLe32(v); };
  auto put16 = [&](uint16_t v) {
    uint8_t b[2] = {static_cast<uint8_t>(bigEndian ? v >> 8 : v), static_cast<uint8_t>(bigEndian ? v : v >> 8)};
    Put(b, 2);
  };
  const uint64_t start = pos_;
  PutByte(1);
  PutByte(0);
  put32(root_.extent);
  put16(1);
  PutByte(0);
  PutByte(0);
  for (IsoNode* d = dirList_; d; d = d->dirNext) {
    std::string name = RecordName(d, kDirectory);
    PutByte(static_cast<uint8_t>(name.size()));
    PutByte(0);
    put32(d->extent);
    put16(d->parent->pathNumber);
    Put(name.data(), name.size());
    if (name.size() % 2 == 1) PutByte(0);
  }
  pathTableSize_ = static_cast<uint32_t>(pos_ - start);
  Pad();
}

// Stores exactly the size the scan recorded, because later extents are already fixed. A file that
// has shrunk since then fails the build; one that has grown is cut at the old size.
int IsoBuild::WriteFileData(IsoNode* file) {
  if (!out_) {
    pos_ += file->size;
    return kIsoWritten;
  }
  std::unique_ptr<SourceFile> source = Host().OpenSourceFile(SourcePath(file));
  if (!source) return kIsoSourceUnreadable;
  uint64_t remaining = file->size;
  while (remaining > 0) {
    // The buffer has to be empty here, or these bytes would overtake those waiting in it. With a
    // part-filled buffer the code below first tops it up and flushes it.
    if (used_ == 0 && !direct_.empty() && remaining >= kDirectBytes) {
      // Whole megabytes go past the output buffer: the same bytes in the
      // same order, with far fewer calls.
      if (source->Read(direct_.data(), kDirectBytes) != static_cast<int64_t>(kDirectBytes)) return kIsoSourceUnreadable;
      if (!out_->Write(direct_.data(), kDirectBytes)) writeFailed_ = true;
      pos_ += kDirectBytes;
      remaining -= kDirectBytes;
      continue;
    }
    size_t k = static_cast<size_t>(std::min<uint64_t>(remaining, kOutputBufferBytes - used_));
    if (source->Read(buffer_.data() + used_, static_cast<uint32_t>(k)) != static_cast<int64_t>(k)) {
      return kIsoSourceUnreadable;
    }
    used_ += k;
    pos_ += k;
    remaining -= k;
    if (used_ == kOutputBufferBytes) FlushBuffer();
  }
  return kIsoWritten;
}

// Without Joliet, an empty source gives sixteen zero sectors, the primary descriptor at 16, the
// terminator at 17, path tables at 18 and 19 and the root at 20: 21 sectors in all. Answers 1, or
// 0 when a source file fails or the sector count passes 32 bits.
int IsoBuild::WriteIsoLayout() {
  pos_ = 0;
  used_ = 0;
  PutZeros(16 * kIsoSector);
  WritePrimaryDescriptor();
  if (joliet_) WriteJolietDescriptor();
  PutByte(0xFF);
  Put("CD001", 5);
  PutByte(1);
  Pad();

  lPathTable_ = Sector();
  WritePathTable(false);
  mPathTable_ = Sector();
  WritePathTable(true);

  // The root comes first, then dirList_. A folder's records are followed at once by its files'
  // data; subfolders wait for their own turn.
  for (IsoNode* dir = &root_; dir; dir = (dir == &root_ ? dirList_ : dir->dirNext)) {
    dir->extent = Sector();
    WriteIsoDirRecord(dir, kSelf);
    WriteIsoDirRecord(dir, kParent);
    for (IsoNode* child = dir->firstChild; child; child = child->sibling) {
      WriteIsoDirRecord(child, child->flags == 2 ? kDirectory : kFile);
    }
    Pad();
    // Has to be taken before the file data, whose sectors are not part of the folder's size.
    dir->size = uint64_t{Sector() - dir->extent} * kIsoSector;
    for (IsoNode* child = dir->firstChild; child; child = child->sibling) {
      if (child->flags == 2) continue;
      child->extent = Sector();
      if (WriteFileData(child) != kIsoWritten) return 0;
      Pad();
    }
  }
  if (pos_ / kIsoSector > 0xFFFFFFFFull) return 0;
  volumeSectors_ = Sector();
  return 1;
}

// Expects one call per object, because a scan adds to the node lists without clearing them. An
// empty path skips the scan and gives an image with only a root folder.
int IsoBuild::Prepare(const char* sourceFolder) {
  // Unbuffered writes want sector-aligned buffers.
  if (!buffer_.Allocate(kOutputBufferBytes)) return kIsoTreeRefused;
  direct_.Allocate(kDirectBytes);  // without it all data takes the small buffer
  if (label_.size() > 32) label_.resize(32);
  root_.flags = 2;
  root_.depth = 1;

  const char sep = Host().PathSeparator();
  working_ = sourceFolder ? sourceFolder : "";
  if (!working_.empty()) {
    // D: alone means the current folder of drive D, while a separator right after the colon would
    // mean its root. The added dot keeps the first meaning.
    if (sep == '\\' && working_.back() == ':') working_.push_back('.');
    if (working_.back() != sep) working_.push_back(sep);
    int scanned = ScanIsoTree(&root_);
    if (scanned != kIsoWritten) return scanned;
  }
  if (!SortDirectoryList()) return kIsoTreeRefused;

  if (WriteIsoLayout() != 1) return kIsoTreeRefused;  // the counting pass touches no file
  return kIsoWritten;
}

// The layout ends on a sector boundary, so the last flush is also whole sectors. A source failure
// skips that flush and takes precedence over a write failure.
int IsoBuild::Write(SectorFile* out) {
  out_ = out;
  writeFailed_ = false;
  int laid = WriteIsoLayout();
  if (laid == 1) FlushBuffer();
  out_ = nullptr;
  if (laid != 1) return kIsoSourceUnreadable;
  if (writeFailed_ || !out->Flush()) return kIsoCannotFinish;
  return kIsoWritten;
}

}  // namespace

struct IsoImage::Impl : IsoBuild {
  using IsoBuild::IsoBuild;
};

IsoImage::IsoImage(const char* sourceFolder, const char* volumeLabel, bool joliet)
    : impl_(new (std::nothrow) Impl(volumeLabel ? volumeLabel : "", joliet)),
      source_(sourceFolder ? sourceFolder : "") {}

// Defined here because destroying impl_ needs the complete Impl type.
IsoImage::~IsoImage() = default;

int IsoImage::Prepare() {
  if (!impl_) return kIsoTreeRefused;
  prepared_ = impl_->Prepare(source_.c_str());
  return prepared_;
}

uint64_t IsoImage::Bytes() const { return prepared_ == kIsoWritten ? impl_->Bytes() : 0; }

// Refused unless the last Prepare succeeded, since the records would lack their extents and sizes.
int IsoImage::WriteTo(SectorFile* out) {
  if (prepared_ != kIsoWritten || !out) return kIsoCannotFinish;
  return impl_->Write(out);
}

// Preparing comes before opening the target, so a refused tree never touches the output.
int BuildIsoImage(const char* outputPath, const char* sourceFolder, const char* volumeLabel, bool joliet) {
  if (!outputPath) return kIsoCannotCreate;
  IsoImage iso(sourceFolder, volumeLabel, joliet);
  int prepared = iso.Prepare();
  if (prepared != kIsoWritten) return prepared;
  ReplacingFile target(outputPath);
  if (!target.Open()) return kIsoCannotCreate;
  int written = iso.WriteTo(target.file());
  if (written != kIsoWritten) return written;
  return target.Commit() ? kIsoWritten : kIsoCannotFinish;
}

}  // namespace vqimg
