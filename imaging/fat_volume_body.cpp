// The FAT volume body: both FATs, the root region (FAT12/16) and every
// cluster in use, in the work file. Clusters are handed out in one ascending
// run and appended to the work file as they are allocated, so cluster c
// always lies at ClusterOffset(c) and every file is contiguous.
#include <cstring>

#include "boot_templates.h"
#include "byte_order.h"
#include "fat_entries.h"
#include "fat_image_builder.h"

namespace vqimg {

namespace {

// A multiple of every cluster size SectorsPerCluster gives (at most 128 sectors, 64 KiB), so a
// full piece needs no padding in CopyFileData. It must not exceed the size m_copy is allocated
// with.
constexpr uint32_t kCopyBytes = 1u << 20;
constexpr uint32_t kZeroBlockBytes = 32768;
constexpr uint32_t kMaxLongName = 255;
constexpr uint32_t kMaxDirectoryEntries = 65536;

// FAT keeps only these bits; FILE_ATTRIBUTE_NORMAL (0x80) and the other
// Win32-only bits mean nothing there, and 0x08 would turn a file into a
// volume label.
constexpr uint32_t kFatFileAttributes = kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive;

using byteorder::GetLe16;
using byteorder::PutLe16;
using byteorder::PutLe32;

// One shared block for WriteZeros, created on first use. It relies on a new AlignedBuffer holding
// zeros, and nothing may write into it.
const uint8_t* ZeroBlock() {
  static const AlignedBuffer zeros(kZeroBlockBytes);
  return zeros.data();
}

// The offsets are those of a FAT directory entry. Last access has a date but no time, so the time
// of day in `accessed` is lost.
void PutTimes(uint8_t* entry, const CalendarTime& created, const CalendarTime& accessed, const CalendarTime& written) {
  PutLe16(entry + 14, FatTime(created));
  PutLe16(entry + 16, FatDate(created));
  PutLe16(entry + 18, FatDate(accessed));
  PutLe16(entry + 22, FatTime(written));
  PutLe16(entry + 24, FatDate(written));
}

// A directory entry splits the cluster number: the high 16 bits lie at offset 20, the low 16 at
// offset 26. Cluster 0x12345 is stored as 0x0001 and 0x2345.
void PutCluster(uint8_t* entry, uint32_t cluster) {
  PutLe16(entry + 20, cluster >> 16);
  PutLe16(entry + 26, cluster & 0xFFFF);
}

// A time the host cannot convert becomes a default CalendarTime rather than failing the build.
CalendarTime LocalTimeOf(uint64_t fileTime) {
  CalendarTime t;
  if (!Host().LocalCalendarTime(fileTime, &t)) t = CalendarTime();
  return t;
}

}  // namespace

// FAT32 keeps its root in an ordinary chain that starts at cluster 2. The 0 for FAT12/16 stands
// for the fixed root region and is tested as such throughout.
uint32_t CFatImageBuilder::RootDirectory(const PartitionGeometry* g) const { return g->fatType == kFat32 ? 2 : 0; }

uint32_t CFatImageBuilder::ClusterBytes(const PartitionGeometry* g) const {
  return g->sectorsPerCluster * kSectorBytes;
}

// Offset in the work file, which begins with the first FAT and has no boot sector. On the floppy,
// cluster 2 lies at 18 * 512 + 7168 = 16384 and cluster 5 three sectors later, at 17920. `c` must
// be at least 2, or the unsigned subtraction wraps.
uint64_t CFatImageBuilder::ClusterOffset(const PartitionGeometry* g, uint32_t c) const {
  return (2ull * g->fatSectors + static_cast<uint64_t>(c - 2) * g->sectorsPerCluster) * kSectorBytes +
         m_rootRegionBytes;
}

uint32_t CFatImageBuilder::EndOfChain(const PartitionGeometry* g) const {
  return g->fatType == kFat12 ? 0xFFF : g->fatType == kFat16 ? 0xFFFF : 0xFFFFFFFF;
}

// Accepts the whole range of end marks, not just the value EndOfChain writes. FAT32 entries have
// 28 significant bits, so the top four are masked off before the comparison.
bool CFatImageBuilder::IsEndOfChain(const PartitionGeometry* g, uint32_t value) const {
  if (g->fatType == kFat12) return value >= 0xFF8;
  if (g->fatType == kFat16) return value >= 0xFFF8;
  return (value & 0x0FFFFFFF) >= 0x0FFFFFF8;
}

// Tests the last byte of the entry, not the first. FAT12 entry 5 occupies parts of bytes 7 and 8,
// so byte 8 must lie inside the table.
bool CFatImageBuilder::FatHasEntry(const PartitionGeometry* g, uint32_t n) const {
  if (m_fat.empty()) return false;
  uint64_t last = g->fatType == kFat12   ? uint64_t{n} * 3 / 2 + 1
                  : g->fatType == kFat16 ? uint64_t{n} * 2 + 1
                                         : uint64_t{n} * 4 + 3;
  return last < m_fat.size();
}

// Changes only the table in memory; BuildVolumeBody writes it out at the end. An entry beyond the
// table is ignored.
void CFatImageBuilder::SetFatEntry(const PartitionGeometry* g, uint32_t n, uint32_t value) {
  if (!FatHasEntry(g, n)) return;
  uint8_t* fat = m_fat.data();
  if (g->fatType == kFat12) {
    uint8_t* p = fat + n * 3 / 2;
    if (n % 2 == 0) {
      p[0] = static_cast<uint8_t>(value);
      p[1] = static_cast<uint8_t>((p[1] & 0xF0) | ((value >> 8) & 0x0F));
    } else {
      // Two FAT12 entries share the middle one of three bytes, so the neighbour's nibble must
      // survive. Entry 2 = 0x003 and entry 3 = 0xFFF are stored as 03 F0 FF in bytes 3 to 5.
      p[0] = static_cast<uint8_t>((p[0] & 0x0F) | ((value & 0x0F) << 4));
      p[1] = static_cast<uint8_t>(value >> 4);
    }
  } else if (g->fatType == kFat16) {
    PutLe16(fat + n * 2, value);
  } else {
    PutLe32(fat + uint64_t{n} * 4, value);
  }
}

// Answers 0 for an entry outside the table or once m_fat is freed. That is no end mark, and the
// chain walks reject cluster 0, so they fail instead of running on.
uint32_t CFatImageBuilder::GetFatEntry(const PartitionGeometry* g, uint32_t n) const {
  if (!FatHasEntry(g, n)) return 0;
  const uint8_t* fat = m_fat.data();
  if (g->fatType == kFat12) {
    const uint8_t* p = fat + n * 3 / 2;
    return n % 2 == 0 ? (p[0] | (p[1] & 0x0F) << 8) : (p[0] >> 4 | p[1] << 4);
  }
  if (g->fatType == kFat16) return GetLe16(fat + n * 2);
  const uint8_t* p = fat + uint64_t{n} * 4;
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

bool CFatImageBuilder::WriteAll(SectorFile* file, const void* data, uint32_t bytes) {
  return file && file->Write(data, bytes);
}

bool CFatImageBuilder::WriteZeros(SectorFile* file, uint64_t bytes) {
  while (bytes > 0) {
    uint32_t piece = bytes < kZeroBlockBytes ? static_cast<uint32_t>(bytes) : kZeroBlockBytes;
    if (!WriteAll(file, ZeroBlock(), piece)) return false;
    bytes -= piece;
  }
  return true;
}

// Writes cluster `c` as zeros at the end of the work file. The caller sets its FAT entry and
// advances nextFreeCluster.
bool CFatImageBuilder::AppendZeroCluster(const PartitionGeometry* g, uint32_t c) {
  // Appending keeps cluster c at its offset only when the file ends there.
  if (ClusterOffset(g, c) != m_workEnd || !m_work->Seek(m_workEnd)) return false;
  if (!WriteZeros(m_work.get(), ClusterBytes(g))) return false;
  m_workEnd += ClusterBytes(g);
  return true;
}

// Reserves the room for both FATs and the root region first, then appends clusters while m_fat is
// filled in memory, and finally writes the real FATs over the reserved room. `g` must hold
// finished geometry with nextFreeCluster at 2; on return nextFreeCluster tells how far the volume
// is filled.
int CFatImageBuilder::BuildVolumeBody(PartitionGeometry* g, const char* sourceFolder, const char* label,
                                      bool bootDisk) {
  if (!g || bootDisk || g->fatSectors == 0 || g->sectorsPerCluster == 0) return kBuildFailed;
  m_work.reset();
  m_dirs.clear();
  m_folderNames.clear();
  m_sourceFolder = sourceFolder ? sourceFolder : "";
  m_rootRegionBytes = g->fatType == kFat32 ? 0 : g->rootSectors * kSectorBytes;

  std::string tempFolder = Host().TempFolder();
  if (tempFolder.empty()) return kBuildFailed;
  m_work = Host().CreateSectorFile(tempFolder + "drive.tmp");
  if (!m_work) return kBuildFailed;
  m_workEnd = 0;

  const uint32_t fatBytes = g->fatSectors * kSectorBytes;
  if (!m_fat.Allocate(fatBytes)) return kBuildFailed;
  // These copies only hold the place. Without them the first cluster would not land at its
  // ClusterOffset.
  if (!WriteAll(m_work.get(), m_fat.data(), fatBytes) || !WriteAll(m_work.get(), m_fat.data(), fatBytes)) {
    return kBuildFailed;
  }
  m_workEnd = 2ull * fatBytes;
  if (m_rootRegionBytes > 0) {
    if (!WriteZeros(m_work.get(), m_rootRegionBytes)) return kBuildFailed;
    m_workEnd += m_rootRegionBytes;
  }

  // Entries 0 and 1: the media byte, then all ones.
  const uint8_t firstBytes[8] = {m_mediaByte, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  // Covers exactly two entries: 3 bytes for FAT12, 4 for FAT16, 8 for FAT32. On a FAT12 volume
  // with media byte F0 the bytes F0 FF FF read as 0xFF0 and 0xFFF.
  std::memcpy(m_fat.data(), firstBytes, g->fatType == kFat12 ? 3 : g->fatType == kFat16 ? 4 : 8);

  // Must run before a file or folder is added: on FAT32 it claims cluster 2 for the root
  // directory, and the first file would otherwise take it.
  if (AddVolumeLabel(label, g, RootDirectory(g)) != kBuildOk) return kBuildFailed;
  if (!m_sourceFolder.empty() && AddFolder(m_sourceFolder, g) != kBuildOk) return kBuildFailed;

  // Only now are the chains complete. The seek back to 0 ends the appending, so no cluster may be
  // added after this point.
  if (!m_work->Seek(0) || !WriteAll(m_work.get(), m_fat.data(), fatBytes) ||
      !WriteAll(m_work.get(), m_fat.data(), fatBytes)) {
    return kBuildFailed;
  }
  m_fat.Free();
  return kBuildOk;
}

// Loads the block of the directory that can take new entries into m_dirBlock and points the cursor
// at its first free entry. m_dirBlock is shared, so a second OpenDirectory or a LookupFolder
// before WriteDirectory loses the entries put so far.
bool CFatImageBuilder::OpenDirectory(PartitionGeometry* g, uint32_t dirCluster, DirCursor* cursor) {
  uint64_t offset;
  uint32_t bytes;
  *cursor = DirCursor();
  cursor->first = dirCluster;
  if (dirCluster == 0) {
    if (m_rootRegionBytes == 0) return false;
    cursor->rootRegion = true;
    offset = 2ull * g->fatSectors * kSectorBytes;
    bytes = m_rootRegionBytes;
  } else {
    // Entries go to the last cluster of the chain; the walk starts where it
    // ended last time, since chains only grow.
    DirState& dir = m_dirs[dirCluster];
    uint32_t c = dir.lastCluster >= 2 ? dir.lastCluster : dirCluster;
    for (uint32_t steps = 0;; ++steps) {
      // Stops on a chain that leaves the volume or runs in a circle: no valid chain has more links
      // than there are clusters.
      if (c < 2 || c >= g->clusterCount + 2 || steps > g->clusterCount) return false;
      uint32_t next = GetFatEntry(g, c);
      if (IsEndOfChain(g, next)) break;
      c = next;
    }
    cursor->cluster = c;
    dir.lastCluster = c;
    offset = ClusterOffset(g, c);
    bytes = ClusterBytes(g);
  }
  // The same buffer serves the root region and the clusters, so it is sized for the larger.
  // AddSubfolder relies on this when it builds a cluster in it.
  uint32_t blockBytes = m_rootRegionBytes > ClusterBytes(g) ? m_rootRegionBytes : ClusterBytes(g);
  if (m_dirBlock.size() < blockBytes && !m_dirBlock.Allocate(blockBytes)) return false;
  if (!m_work->Seek(offset)) return false;
  int64_t got = m_work->Read(m_dirBlock.data(), bytes);
  // Reached for the FAT32 root, whose FAT entry AddVolumeLabel sets before its cluster has been
  // written.
  if (got == 0) {
    // The file ends here: the directory's first block is new.
    std::memset(m_dirBlock.data(), 0, bytes);
    if (offset != m_workEnd || !m_work->Seek(offset) || !WriteAll(m_work.get(), m_dirBlock.data(), bytes)) {
      return false;
    }
    m_workEnd += bytes;
  } else if (got != bytes) {
    return false;
  }
  cursor->entries = bytes / kDirEntryBytes;
  // A first byte of 0 marks the end of a directory. If none is found, `next` stays equal to
  // `entries`, which means the block is full.
  cursor->next = cursor->entries;
  for (uint32_t i = 0; i < cursor->entries; ++i) {
    if (m_dirBlock.data()[i * kDirEntryBytes] == 0) {
      cursor->next = i;
      break;
    }
  }
  return true;
}

// Writes the loaded block back to where OpenDirectory or GrowDirectory placed the cursor. It needs
// m_dirBlock to still hold that directory.
bool CFatImageBuilder::WriteDirectory(const PartitionGeometry* g, const DirCursor& cursor) {
  uint64_t offset = cursor.rootRegion ? 2ull * g->fatSectors * kSectorBytes : ClusterOffset(g, cursor.cluster);
  uint32_t bytes = cursor.rootRegion ? m_rootRegionBytes : ClusterBytes(g);
  return m_work->Seek(offset) && WriteAll(m_work.get(), m_dirBlock.data(), bytes);
}

// Appends a zeroed cluster to the directory's chain and moves the cursor to its start. The root
// region of FAT12/16 has a fixed size and cannot grow, so a full one fails.
bool CFatImageBuilder::GrowDirectory(PartitionGeometry* g, DirCursor* cursor) {
  if (cursor->rootRegion || g->nextFreeCluster >= g->clusterCount) return false;
  // The full block must reach the file before m_dirBlock is cleared for the new one.
  if (!WriteDirectory(g, *cursor)) return false;
  uint32_t added = g->nextFreeCluster;
  SetFatEntry(g, cursor->cluster, added);
  SetFatEntry(g, added, EndOfChain(g));
  if (!AppendZeroCluster(g, added)) return false;
  g->nextFreeCluster = added + 1;
  std::memset(m_dirBlock.data(), 0, ClusterBytes(g));
  cursor->cluster = added;
  cursor->next = 0;
  return true;
}

// Puts the entry into m_dirBlock only; the caller has to finish with WriteDirectory. Growth waits
// until an entry needs the room, so a directory that is exactly full takes no extra cluster.
bool CFatImageBuilder::PutEntry(PartitionGeometry* g, DirCursor* cursor, const uint8_t entry[32]) {
  // A directory holds at most 65,536 entries ("." and ".." included): readers
  // count them in 16 bits.
  if (!cursor->rootRegion) {
    DirState& dir = m_dirs[cursor->first];
    if (dir.entries >= kMaxDirectoryEntries) return false;
    ++dir.entries;
  }
  if (cursor->next == cursor->entries && !GrowDirectory(g, cursor)) return false;
  std::memcpy(m_dirBlock.data() + cursor->next * kDirEntryBytes, entry, kDirEntryBytes);
  ++cursor->next;
  return true;
}

// Also creates the FAT32 root directory, so it has to be called even for a volume without a label.
int CFatImageBuilder::AddVolumeLabel(const char* label, PartitionGeometry* g, uint32_t dirCluster) {
  std::string text = label ? label : "";
  if (text.size() > 11) text.resize(11);
  if (dirCluster != 0) {
    // The label opens the FAT32 root directory's cluster.
    SetFatEntry(g, dirCluster, EndOfChain(g));
    g->nextFreeCluster += 1;
  }
  DirCursor cursor;
  // Comes before the test for a blank label because on FAT32 it writes the root's cluster.
  // Skipping it would leave the work file one cluster short and the next append would fail.
  if (!OpenDirectory(g, dirCluster, &cursor)) return kBuildFailed;
  // A label entry of blanks is no label: readers call it invalid and remove
  // it. A volume without a label has no entry (its boot sector says NO NAME).
  if (text.find_first_not_of(' ') == std::string::npos) return kBuildOk;
  uint8_t entry[32] = {};
  std::memset(entry, ' ', 11);
  std::memcpy(entry, text.data(), text.size());
  entry[11] = kAttrVolumeLabel;
  CalendarTime now = Host().SystemTimeUtc();
  PutTimes(entry, now, now, now);
  if (!PutEntry(g, &cursor, entry) || !WriteDirectory(g, cursor)) return kBuildFailed;
  return kBuildOk;
}

// With an empty `name` it returns the folder with a trailing separator, which FindFolderCluster
// uses as a prefix.
std::string CFatImageBuilder::JoinPath(const std::string& folder, const std::string& name) const {
  if (folder.empty()) return name;
  char last = folder.back();
  if (last == Host().PathSeparator() || last == '/') return folder + name;
  return folder + Host().PathSeparator() + name;
}

std::string CFatImageBuilder::NamePart(const std::string& path) const {
  // Where '/' is the separator, a backslash is an ordinary character of a name and must not split
  // it.
  size_t at = path.find_last_of(Host().PathSeparator() == '/' ? std::string("/") : std::string("\\/"));
  return at == std::string::npos ? path : path.substr(at + 1);
}

// Adds the files of a folder first, then each subfolder followed at once by its contents. One
// failure ends the whole build.
int CFatImageBuilder::AddFolder(const std::string& folder, PartitionGeometry* g) {
  std::vector<FolderEntry> entries;
  ListResult listed = Host().ListFolder(folder, &entries);
  if (listed == ListResult::kFailed) return kBuildFailed;
  // A folder that is not there has nothing to add.
  for (const FolderEntry& e : entries) {
    if (e.isFolder) continue;
    std::string path = JoinPath(folder, e.name);
    uint32_t dir = 0;
    if (FindFolderCluster(path, g, &dir) != kBuildOk || AddFile(path, g, dir) != kBuildOk) return kBuildFailed;
  }
  for (const FolderEntry& e : entries) {
    if (!e.isFolder) continue;
    std::string path = JoinPath(folder, e.name);
    uint32_t dir = 0;
    // AddSubfolder must precede the recursion: it records the name in m_folderNames, and
    // FindFolderCluster needs that to place the contents.
    if (FindFolderCluster(path, g, &dir) != kBuildOk || AddSubfolder(g, path, dir) != kBuildOk ||
        AddFolder(path, g) != kBuildOk) {
      return kBuildFailed;
    }
  }
  return kBuildOk;
}

// Searches a directory, block by block along its chain, for a subfolder with this 11-byte name and
// gives its first cluster. It reads from the work file into m_dirBlock, so it sees only what
// WriteDirectory has stored and overwrites a block that is still being edited.
bool CFatImageBuilder::LookupFolder(PartitionGeometry* g, uint32_t dirCluster, const uint8_t field[11],
                                    uint32_t* found) {
  uint32_t c = dirCluster;
  for (uint32_t steps = 0;; ++steps) {
    uint64_t offset;
    uint32_t bytes;
    if (dirCluster == 0) {
      if (m_rootRegionBytes == 0) return false;
      offset = 2ull * g->fatSectors * kSectorBytes;
      bytes = m_rootRegionBytes;
    } else {
      if (c < 2 || c >= g->clusterCount + 2 || steps > g->clusterCount) return false;
      offset = ClusterOffset(g, c);
      bytes = ClusterBytes(g);
    }
    uint32_t blockBytes = m_rootRegionBytes > ClusterBytes(g) ? m_rootRegionBytes : ClusterBytes(g);
    if (m_dirBlock.size() < blockBytes && !m_dirBlock.Allocate(blockBytes)) return false;
    if (!m_work->Seek(offset) || m_work->Read(m_dirBlock.data(), bytes) != bytes) return false;
    for (uint32_t i = 0; i < bytes / kDirEntryBytes; ++i) {
      const uint8_t* e = m_dirBlock.data() + i * kDirEntryBytes;
      if (e[0] == 0) return false;  // end of the directory
      // Skips deleted entries, long-name pieces and whatever is not a directory, so the volume
      // label or a file can never be taken for the folder.
      if (e[0] == 0xE5 || e[11] == kAttrLongName || !(e[11] & kAttrDirectory)) continue;
      if (std::memcmp(e, field, 11) == 0) {
        *found = static_cast<uint32_t>(GetLe16(e + 20)) << 16 | GetLe16(e + 26);
        return true;
      }
    }
    if (dirCluster == 0) return false;
    uint32_t next = GetFatEntry(g, c);
    if (IsEndOfChain(g, next)) return false;
    c = next;
  }
}

int CFatImageBuilder::FindFolderCluster(const std::string& path, PartitionGeometry* g, uint32_t* dirCluster) {
  // The trailing separator keeps "/src2/x" from passing as a path below "/src".
  const std::string top = JoinPath(m_sourceFolder, "");
  if (path.compare(0, top.size(), top) != 0) return kBuildFailed;
  std::vector<std::string> components;
  std::string relative = path.substr(top.size());
  size_t start = 0;
  for (size_t i = 0; i <= relative.size(); ++i) {
    if (i == relative.size() || relative[i] == Host().PathSeparator() || relative[i] == '/') {
      if (i > start) components.push_back(relative.substr(start, i - start));
      start = i + 1;
    }
  }
  if (components.empty()) return kBuildFailed;
  components.pop_back();  // the entry's own name

  uint32_t current = RootDirectory(g);
  std::string prefix = m_sourceFolder;
  for (const std::string& component : components) {
    prefix = JoinPath(prefix, component);
    // The key is the source path exactly as AddFolder joined it, so both places have to build
    // paths with JoinPath.
    auto named = m_folderNames.find(prefix);
    if (named == m_folderNames.end()) return kBuildFailed;
    uint32_t found = 0;
    if (!LookupFolder(g, current, named->second.data(), &found)) return kBuildFailed;
    current = found;
  }
  *dirCluster = current;
  return kBuildOk;
}

// Prefers the short name the source volume gives, or the name itself if there is none, in upper
// case. If that does not fit 8.3 or is taken in this directory, MadeUpShortName supplies one.
// Either way the field is recorded so that later entries avoid it.
bool CFatImageBuilder::ChooseShortName(const std::string& path, const std::u16string& upperLongName,
                                       uint32_t dirCluster, ChosenName* chosen) {
  ImagingHost& host = Host();
  std::string alias = host.ShortPathName(path);
  alias = alias.empty() ? NamePart(path) : NamePart(alias);
  std::u16string wide = host.ToUtf16(alias);
  host.UpperCase(&wide);
  std::string upper = host.FromUtf16(wide);

  DirState& dir = m_dirs[dirCluster];
  bool kept = ShortNameField(upper, host.ShortNamesMayHoldHighBytes(), chosen->field) &&
              !dir.shortNames.count(std::string(reinterpret_cast<const char*>(chosen->field), 11));
  if (kept) {
    chosen->text = upper;
  } else {
    // No usable alias: the volume keeps none, or it clashes with a name
    // given in this directory already.
    if (!MadeUpShortName(upperLongName, dir.shortNames, chosen->field, &dir.nextMadeUp)) return false;
    std::string base(reinterpret_cast<const char*>(chosen->field), 8);
    std::string ext(reinterpret_cast<const char*>(chosen->field) + 8, 3);
    // Strips the blanks that pad the field: "README  " and "TXT" give "README.TXT". An extension
    // of blanks only becomes empty, and then no dot is added.
    base.erase(base.find_last_not_of(' ') + 1);
    ext.erase(ext.find_last_not_of(' ') + 1);
    chosen->text = ext.empty() ? base : base + "." + ext;
  }
  dir.shortNames.insert(std::string(reinterpret_cast<const char*>(chosen->field), 11));
  return true;
}

// Checks and reserves the names, then puts the long-name entries and directly after them the short
// entry they belong to. The caller fills attributes, times and size beforehand; the name, and for
// a new folder the cluster, are set here.
bool CFatImageBuilder::PutNamedEntries(PartitionGeometry* g, DirCursor* cursor, uint32_t dirCluster,
                                       const std::string& path, uint8_t shortEntry[32], bool takesNewCluster,
                                       ChosenName* chosen) {
  ImagingHost& host = Host();
  const std::string name = NamePart(path);
  const std::u16string longName = host.ToUtf16(name);
  if (longName.empty() || longName.size() > kMaxLongName) return false;
  if (!WindowsCanHoldName(longName)) return false;
  std::u16string upperLong = longName;
  host.UpperCase(&upperLong);
  // FAT compares names without case: a second "Readme" beside "README"
  // would hide one of the two.
  if (!m_dirs[dirCluster].upperLongNames.insert(upperLong).second) return false;
  if (!ChooseShortName(path, upperLong, dirCluster, chosen)) return false;
  std::memcpy(shortEntry, chosen->field, 11);

  // Long-name entries are left out only if the 8.3 name reproduces the name exactly. "Readme.txt"
  // still needs them, since its short form is upper case.
  bool sameAsShort = name == chosen->text && longName.size() == chosen->text.size();
  if (!sameAsShort) {
    uint8_t checksum = ShortNameChecksum(chosen->field);
    // Each entry holds 13 UTF-16 units, and the last piece goes first, marked with 0x40. A name of
    // 20 units gives k = 2: ordinal 0x42 from unit 13, then ordinal 1 from unit 0. The limit of
    // 255 units keeps k at 20 or less.
    size_t k = (longName.size() + 12) / 13;
    for (size_t j = k; j >= 1; --j) {
      uint8_t ordinal = static_cast<uint8_t>(j | (j == k ? 0x40 : 0));
      uint8_t entry[32];
      FillLongNameEntry(entry, ordinal, longName, 13 * (j - 1), checksum);
      if (!PutEntry(g, cursor, entry)) return false;
    }
  }
  if (takesNewCluster) {
    // The folder gets the cluster that is next once its entry has a place.
    if (cursor->next == cursor->entries && !GrowDirectory(g, cursor)) return false;
    if (g->nextFreeCluster >= g->clusterCount) return false;
    PutCluster(shortEntry, g->nextFreeCluster);
  }
  return PutEntry(g, cursor, shortEntry);
}

// Appends the data at the end of the work file, then chains its clusters and advances
// nextFreeCluster. The caller must have checked that enough clusters are free. An empty file takes
// no cluster.
int CFatImageBuilder::CopyFileData(SourceFile* file, uint64_t size, PartitionGeometry* g) {
  if (size == 0) return kBuildOk;
  if (!file || m_copy.empty()) return kBuildFailed;
  const uint32_t first = g->nextFreeCluster;
  const uint64_t clusters =
      ((size + kSectorBytes - 1) / kSectorBytes + g->sectorsPerCluster - 1) / g->sectorsPerCluster;
  if (ClusterOffset(g, first) != m_workEnd || !m_work->Seek(m_workEnd)) return kBuildFailed;
  const uint32_t clusterBytes = ClusterBytes(g);
  uint64_t remaining = size;
  while (remaining > 0) {
    uint32_t piece = remaining < kCopyBytes ? static_cast<uint32_t>(remaining) : kCopyBytes;
    // A file that yields less than its size would leave the clusters after
    // it out of place.
    if (file->Read(m_copy.data(), piece) != piece) return kBuildFailed;
    // Rounds up to whole clusters so that the next cluster starts at its offset. With 4096-byte
    // clusters, 5000 bytes are padded to 8192. The zeros also keep data of an earlier piece in
    // m_copy out of the slack.
    uint32_t padded = (piece + clusterBytes - 1) / clusterBytes * clusterBytes;
    std::memset(m_copy.data() + piece, 0, padded - piece);
    if (!WriteAll(m_work.get(), m_copy.data(), padded)) return kBuildFailed;
    m_workEnd += padded;
    remaining -= piece;
  }
  for (uint64_t i = 0; i < clusters; ++i) {
    uint32_t c = static_cast<uint32_t>(first + i);
    // The clusters are consecutive, so each entry names the one after it and the last gets the end
    // mark: two clusters from 10 on give 10 -> 11 and 11 -> end.
    SetFatEntry(g, c, i + 1 < clusters ? c + 1 : EndOfChain(g));
  }
  g->nextFreeCluster = static_cast<uint32_t>(first + clusters);
  return kBuildOk;
}

// Copies the data first and adds the directory entry afterwards. If the directory has to grow for
// the entry, its new cluster therefore follows the file's and does not split them.
int CFatImageBuilder::AddFile(const std::string& path, PartitionGeometry* g, uint32_t dirCluster) {
  std::unique_ptr<SourceFile> file = Host().OpenSourceFile(path);
  if (!file) return kBuildFailed;
  uint64_t size = 0;
  if (!file->Size(&size) || size > 0xFFFFFFFFull) return kBuildFailed;  // FAT sizes are 32-bit
  const uint64_t needed = ((size + kSectorBytes - 1) / kSectorBytes + g->sectorsPerCluster - 1) / g->sectorsPerCluster;
  // The first test keeps the unsigned subtraction from wrapping. It also means that even an empty
  // file is refused once no cluster is free.
  if (g->clusterCount <= g->nextFreeCluster || g->clusterCount - g->nextFreeCluster < needed) {
    return kBuildFailed;
  }

  DirCursor cursor;
  if (!OpenDirectory(g, dirCluster, &cursor)) return kBuildFailed;
  const size_t n = Host().ToUtf16(NamePart(path)).size();
  // Entries needed if the name takes long-name pieces: 20 units need 2 pieces and the short entry,
  // so 3. The fixed root region is checked before the data is copied; other directories grow
  // instead.
  const uint32_t m = static_cast<uint32_t>((n + 12) / 13 + 1);
  if (cursor.rootRegion && (cursor.next == cursor.entries || cursor.entries - cursor.next < m)) {
    return kBuildFailed;
  }

  // Must be read before CopyFileData, which moves nextFreeCluster past the file.
  const uint32_t first = g->nextFreeCluster;
  if (CopyFileData(file.get(), size, g) != kBuildOk) return kBuildFailed;

  FileTimes times;
  if (!file->Times(&times)) return kBuildFailed;
  uint32_t attributes = kAttrArchive;
  if (!Host().Attributes(path, &attributes)) attributes = kAttrArchive;

  uint8_t entry[32] = {};
  entry[11] = static_cast<uint8_t>(attributes & kFatFileAttributes);
  PutTimes(entry, LocalTimeOf(times.creation), LocalTimeOf(times.access), LocalTimeOf(times.write));
  // An empty file owns no cluster and is recorded with first cluster 0. Otherwise it would point
  // at a cluster that goes to the next file or folder.
  PutCluster(entry, size > 0 ? first : 0);
  PutLe32(entry + 28, static_cast<uint32_t>(size));
  ChosenName chosen;
  if (!PutNamedEntries(g, &cursor, dirCluster, path, entry, false, &chosen)) return kBuildFailed;
  if (!WriteDirectory(g, cursor)) return kBuildFailed;
  return kBuildOk;
}

// Enters the folder in its parent, then appends the folder's first cluster with "." and "..".
// PutNamedEntries has by then written the number of nextFreeCluster into the entry, so nothing may
// take a cluster between that call and the lines that claim it.
int CFatImageBuilder::AddSubfolder(PartitionGeometry* g, const std::string& path, uint32_t dirCluster) {
  if (g->nextFreeCluster >= g->clusterCount) return kBuildFailed;
  uint32_t attributes = kAttrDirectory;
  if (!Host().Attributes(path, &attributes)) attributes = kAttrDirectory;
  const uint8_t attr = static_cast<uint8_t>((attributes & kFatFileAttributes) | kAttrDirectory);
  const CalendarTime now = Host().SystemTimeUtc();

  DirCursor cursor;
  if (!OpenDirectory(g, dirCluster, &cursor)) return kBuildFailed;
  uint8_t entry[32] = {};
  entry[11] = attr;
  PutTimes(entry, now, now, now);
  ChosenName chosen;
  if (!PutNamedEntries(g, &cursor, dirCluster, path, entry, true, &chosen)) return kBuildFailed;
  // The parent's block has to be stored here, because m_dirBlock is reused just below for the new
  // folder's cluster.
  if (!WriteDirectory(g, cursor)) return kBuildFailed;

  const uint32_t added = g->nextFreeCluster;
  const uint32_t bytes = ClusterBytes(g);
  std::memset(m_dirBlock.data(), 0, bytes);
  uint8_t* dot = m_dirBlock.data();
  uint8_t* dotdot = dot + kDirEntryBytes;
  std::memset(dot, ' ', 11);
  dot[0] = '.';
  std::memset(dotdot, ' ', 11);
  dotdot[0] = '.';
  dotdot[1] = '.';
  dot[11] = dotdot[11] = kAttrDirectory;
  PutTimes(dot, now, now, now);
  PutTimes(dotdot, now, now, now);
  PutCluster(dot, added);
  // FAT wants 0 in ".." when the parent is the root, even on FAT32, where the root really starts
  // at cluster 2.
  PutCluster(dotdot, dirCluster == RootDirectory(g) ? 0 : dirCluster);

  SetFatEntry(g, added, EndOfChain(g));
  g->nextFreeCluster = added + 1;
  // These two entries bypass PutEntry, so they are counted by hand toward the directory's limit.
  m_dirs[added].entries = 2;  // "." and ".."
  if (ClusterOffset(g, added) != m_workEnd || !m_work->Seek(m_workEnd) ||
      !WriteAll(m_work.get(), m_dirBlock.data(), bytes)) {
    return kBuildFailed;
  }
  m_workEnd += bytes;
  if (!m_work->Flush()) return kBuildFailed;
  std::array<uint8_t, 11> field;
  std::memcpy(field.data(), chosen.field, 11);
  // Recorded only once the folder is complete on the volume; from here on FindFolderCluster can
  // resolve paths through it.
  m_folderNames[path] = field;
  return kBuildOk;
}

}  // namespace vqimg
