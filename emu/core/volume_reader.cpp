/*
 * Copies the files of a CD-ROM LUN (ISO 9660, with Joliet names) or of a FAT disk LUN out of its
 * raw sectors into a host folder. Both entry points find the root directory and walk the tree from
 * there, creating folders and writing each file from memory. Reads go through ReadBytes, which
 * holds them inside the LUN, and names from the image pass SafeName before they become part of a
 * path. A FatReader needs its start set and then a successful Boot before its other methods can be
 * used. On failure the walk stops and what has been written so far stays in the folder.
 */
#include "volume_reader.h"

#include "byte_order.h"

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <vector>

namespace fs = std::filesystem;

namespace emu {

namespace {

using byteorder::GetLe16;
using byteorder::GetLe32;

// Returns false so that a caller can report and leave in one statement; error may be null when no
// text is wanted.
bool Fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

// A name from the image may not climb out of the folder or name a device.
bool SafeName(const std::string& name) {
  // The length is counted in bytes of the converted name, so 100 characters of three UTF-8 bytes
  // each are too many.
  if (name.empty() || name == "." || name == ".." || name.size() > 255) return false;
  for (unsigned char c : name) {
    if (c < 0x20 || c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' ||
        c == '|')
      return false;
  }
  return true;
}

bool WriteFile(const fs::path& path, const std::vector<uint8_t>& data) {
  // An existing file is replaced. If the open fails, the write does nothing and the stream stays
  // in its failed state, so the test at the end covers both.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(out);
}

// Bytes [offset, offset + n) of the LUN.
bool ReadBytes(const SectorSource& read, uint32_t sectors, uint64_t offset, uint64_t n, std::vector<uint8_t>* out) {
  out->clear();
  // Nothing to read succeeds without looking at the offset, so an empty file is accepted whatever
  // start block its record gives.
  if (n == 0) return true;
  // The range is widened to whole sectors, last being one past the end. Offset 1000 with 100 bytes
  // needs sectors 1 and 2 (last = 3), and the wanted bytes begin 488 into the buffer.
  const uint64_t first = offset / 512, last = (offset + n + 511) / 512;
  // Checked before the buffer is allocated, since the sizes come from the image and a damaged one
  // could ask for gigabytes. The limit of 256 MiB holds for a whole CD-ROM file, which is read in
  // one piece.
  if (last > sectors || n > (256u << 20)) return false;
  std::vector<uint8_t> buf((last - first) * 512);
  if (!read(static_cast<uint32_t>(first), static_cast<uint32_t>(last - first), buf.data())) return false;
  const size_t skip = static_cast<size_t>(offset - first * 512);
  out->assign(buf.begin() + static_cast<std::ptrdiff_t>(skip), buf.begin() + static_cast<std::ptrdiff_t>(skip + n));
  return true;
}

// ISO 9660 ------------------------------------------------------------------

struct IsoReader {
  const SectorSource& read;
  uint32_t sectors;
  bool joliet;
  std::set<uint32_t> seen;  // directory extents already walked
  int files = 0;

  bool Block(uint32_t lba, uint32_t bytes, std::vector<uint8_t>* out) {
    // Extents are counted in blocks of 2048 bytes. The product needs 64 bits, as block 0x200000
    // already lies 4 GiB into the disc.
    return ReadBytes(read, sectors, static_cast<uint64_t>(lba) * 2048, bytes, out);
  }

  std::string Name(const uint8_t* p, size_t n) const {
    std::string name;
    if (joliet) {
      // Joliet names are 16-bit characters, high byte first; an odd byte at the end is ignored.
      // 0x00E9 becomes the two bytes C3 A9.
      for (size_t i = 0; i + 1 < n; i += 2) {
        const unsigned c = static_cast<unsigned>(p[i] << 8 | p[i + 1]);
        // Non-ASCII characters as UTF-8.
        if (c < 0x80) {
          name.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
          name.push_back(static_cast<char>(0xC0 | c >> 6));
          name.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
          name.push_back(static_cast<char>(0xE0 | c >> 12));
          name.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
          name.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
      }
    } else {
      name.assign(reinterpret_cast<const char*>(p), n);
    }
    // The version goes first and the dot after it, because the dot stands last only once the
    // version is gone: "README.;1" becomes "README." and then "README".
    const size_t semi = name.find(';');
    if (semi != std::string::npos) name.resize(semi);
    if (!name.empty() && name.back() == '.') name.pop_back();  // "README." has no extension
    return name;
  }

  bool Directory(uint32_t extent, uint32_t size, const fs::path& into, int depth, std::string* error) {
    // A directory reached a second time would be walked without end if it held itself or a parent,
    // so each extent is accepted once; the depth limit bounds the recursion as well.
    if (depth > 16 || !seen.insert(extent).second) return Fail(error, "the CD-ROM's directories loop");
    std::vector<uint8_t> dir;
    if (!Block(extent, size, &dir)) return Fail(error, "a CD-ROM directory lies outside the LUN");
    for (size_t at = 0; at < dir.size();) {
      const uint8_t len = dir[at];
      if (len == 0) {  // records do not cross sectors: go on at the next one
        at = (at / 2048 + 1) * 2048;
        continue;
      }
      // A record has 33 fixed bytes and a name of at least one. Testing its end against the
      // directory keeps the reads below inside the buffer.
      if (len < 34 || at + len > dir.size()) return Fail(error, "a CD-ROM directory record is damaged");
      const uint8_t* r = &dir[at];
      // Moved on here already, so that skipping an entry further down cannot leave the loop at the
      // same record; r still points at the current one.
      at += len;
      const uint8_t nameLength = r[32];
      if (33u + nameLength > len) return Fail(error, "a CD-ROM directory record is damaged");
      if (nameLength == 1 && (r[33] == 0 || r[33] == 1)) continue;  // this folder, its parent
      const std::string name = Name(r + 33, nameLength);
      if (!SafeName(name)) return Fail(error, "the CD-ROM holds a name that is not allowed: " + name);
      // ISO 9660 stores these numbers in both byte orders, and the little-endian copy comes first.
      const uint32_t childExtent = GetLe32(r + 2), childSize = GetLe32(r + 10);
      // Bit 1 of the flags marks a directory.
      if (r[25] & 2) {
        std::error_code ec;
        fs::create_directories(into / name, ec);
        if (ec || !Directory(childExtent, childSize, into / name, depth + 1, error)) return false;
      } else {
        std::vector<uint8_t> data;
        if (!Block(childExtent, childSize, &data)) return Fail(error, name + " lies outside the LUN");
        if (!WriteFile(into / name, data)) return Fail(error, "cannot write " + name);
        ++files;
      }
    }
    return true;
  }
};

// FAT -----------------------------------------------------------------------

struct FatReader {
  FatReader(const SectorSource& source, uint32_t sectors) : read(source), lunSectors(sectors) {}
  const SectorSource& read;
  uint32_t lunSectors;
  uint32_t start = 0;  // first sector of the volume
  uint32_t bytesPerSector = 0, sectorsPerCluster = 0, reserved = 0, fats = 0, rootEntries = 0;
  uint32_t fatSectors = 0, totalSectors = 0, rootCluster = 0, clusters = 0;
  int bits = 0;
  std::vector<uint8_t> fat;
  std::set<uint32_t> seen;

  // Counted from the start of the volume: reserved sectors, all FAT copies, then the fixed root
  // folder, rounded up to whole sectors. With 1 reserved, 2 FATs of 9 and 224 root entries it is 1
  // + 18 + 14 = 33. On FAT32 the root entries are 0 and the last part drops out.
  uint32_t FirstDataSector() const {
    return reserved + fats * fatSectors + (rootEntries * 32 + bytesPerSector - 1) / bytesPerSector;
  }

  bool Sectors(uint64_t sector, uint64_t count, std::vector<uint8_t>* out) {
    return ReadBytes(read, lunSectors, (start + sector) * bytesPerSector, count * bytesPerSector, out);
  }

  bool Boot(std::string* error) {
    std::vector<uint8_t> b;
    // Read in plain 512-byte units, as Sectors cannot be used until bytesPerSector is known.
    if (!ReadBytes(read, lunSectors, static_cast<uint64_t>(start) * 512, 512, &b)) return Fail(error, "no boot sector");
    if (b[510] != 0x55 || b[511] != 0xAA) return Fail(error, "the disk holds no FAT volume");
    bytesPerSector = GetLe16(&b[11]);
    sectorsPerCluster = b[13];
    reserved = GetLe16(&b[14]);
    fats = b[16];
    rootEntries = GetLe16(&b[17]);
    // Volumes too large for the 16-bit field have 0 there and give the number in the 32-bit one;
    // the FAT size below works alike.
    totalSectors = GetLe16(&b[19]) ? GetLe16(&b[19]) : GetLe32(&b[32]);
    fatSectors = GetLe16(&b[22]) ? GetLe16(&b[22]) : GetLe32(&b[36]);
    // These bytes mean a root cluster on FAT32 alone, so the value may be used only when bits is
    // 32.
    rootCluster = GetLe32(&b[44]);
    // The sector size has to be tested first, because FirstDataSector divides by it. The mask test
    // lets only powers of two pass: 8 & 7 is 0, 6 & 5 is 4. Requiring more sectors than the data
    // area's start keeps the subtraction below from wrapping.
    if (bytesPerSector != 512 || sectorsPerCluster == 0 || (sectorsPerCluster & (sectorsPerCluster - 1)) ||
        reserved == 0 || fats == 0 || fatSectors == 0 || totalSectors <= FirstDataSector() ||
        static_cast<uint64_t>(start) + totalSectors > lunSectors)
      return Fail(error, "the FAT volume's boot sector is damaged");
    // A rest too small for a cluster is not counted. 2880 sectors with the data from 33 on and one
    // sector per cluster give 2847 clusters, which means FAT12.
    clusters = (totalSectors - FirstDataSector()) / sectorsPerCluster;
    // The count of clusters alone tells the FAT type.
    bits = clusters < 4085 ? 12 : clusters < 65525 ? 16 : 32;
    if (bits == 32 && rootEntries != 0) return Fail(error, "the FAT volume's boot sector is damaged");
    // The first copy of the FAT is kept in memory, and Next looks up its entries there.
    return Sectors(reserved, fatSectors, &fat) ? true : Fail(error, "cannot read the FAT");
  }

  // The end marks of the three FAT types all come back as 0x0FFFFFFF, and so does an entry beyond
  // the loaded table. Chain leaves its loop at a number past the last cluster.
  uint32_t Next(uint32_t cluster) const {
    if (bits == 12) {
      // Entries are 12 bits wide, two of them in three bytes. Cluster 4 is the low 12 bits of the
      // word at byte 6, cluster 5 the high 12 bits of the word at byte 7.
      const size_t at = cluster + cluster / 2;
      if (at + 1 >= fat.size()) return 0x0FFFFFFF;
      const uint16_t v = GetLe16(&fat[at]);
      const uint32_t next = cluster & 1 ? v >> 4 : v & 0xFFF;
      return next >= 0xFF8 ? 0x0FFFFFFF : next;
    }
    if (bits == 16) {
      if (cluster * 2 + 1 >= fat.size()) return 0x0FFFFFFF;
      const uint32_t next = GetLe16(&fat[cluster * 2]);
      return next >= 0xFFF8 ? 0x0FFFFFFF : next;
    }
    if (cluster * 4 + 3 >= fat.size()) return 0x0FFFFFFF;
    // The top four bits of a FAT32 entry are reserved and not part of the cluster number.
    const uint32_t next = GetLe32(&fat[cluster * 4]) & 0x0FFFFFFF;
    return next >= 0x0FFFFFF8 ? 0x0FFFFFFF : next;
  }

  // The bytes of a cluster chain, at most `limit` of them.
  bool Chain(uint32_t cluster, uint64_t limit, std::vector<uint8_t>* out, std::string* error) {
    out->clear();
    const uint32_t clusterBytes = sectorsPerCluster * bytesPerSector;
    uint32_t steps = 0;
    // Data clusters are numbered from 2 to clusters + 1, so a free entry (0) ends the chain as an
    // end mark does. With a limit of 0 nothing is read, which suits empty files, whose start
    // cluster is 0.
    while (cluster >= 2 && cluster < clusters + 2 && out->size() < limit) {
      // A chain that visits no cluster twice cannot have more steps than there are clusters.
      if (++steps > clusters) return Fail(error, "a cluster chain loops");
      std::vector<uint8_t> c;
      if (!Sectors(FirstDataSector() + static_cast<uint64_t>(cluster - 2) * sectorsPerCluster, sectorsPerCluster, &c))
        return Fail(error, "a cluster lies outside the LUN");
      out->insert(out->end(), c.begin(), c.begin() + clusterBytes);
      cluster = Next(cluster);
    }
    // Folders have no size in their entry and are read with UINT64_MAX, up to the end of the
    // chain. For files the chain has to reach the size.
    if (out->size() < limit && limit != UINT64_MAX) return Fail(error, "a file is shorter than its size");
    // The last cluster is cut to size: a file of 5000 bytes in clusters of 4096 is read as 8192
    // bytes and shortened.
    if (out->size() > limit) out->resize(static_cast<size_t>(limit));
    return true;
  }

  static std::string ShortName(const uint8_t* e) {
    std::string base(reinterpret_cast<const char*>(e), 8), ext(reinterpret_cast<const char*>(e + 8), 3);
    while (!base.empty() && base.back() == ' ') base.pop_back();
    while (!ext.empty() && ext.back() == ' ') ext.pop_back();
    // 0xE5 as first byte marks a deleted entry, so a name that really begins with it is stored
    // with 0x05 instead.
    if (!base.empty() && static_cast<uint8_t>(base[0]) == 0x05) base[0] = static_cast<char>(0xE5);
    // Lower-case flags of base and extension.
    if (e[12] & 0x08)
      for (char& c : base) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (e[12] & 0x10)
      for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext.empty() ? base : base + "." + ext;
  }

  // Turns the sum right by one bit and adds the next byte, over the 11 name bytes as they are
  // stored, without the dot or the lower-case flags. The pieces of a long name carry this value to
  // show which short entry they belong to.
  static uint8_t Checksum(const uint8_t* shortName) {
    uint8_t sum = 0;
    for (int i = 0; i < 11; ++i) sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + shortName[i]);
    return sum;
  }

  // The pieces of a long name stand before the short entry they describe, so they are gathered in
  // longName until that entry comes. longParts is not 0 only while a set is being gathered, and
  // whatever interrupts the set puts it back to 0.
  bool Directory(const std::vector<uint8_t>& dir, const fs::path& into, int depth, std::string* error) {
    if (depth > 32) return Fail(error, "the disk's folders nest too deep");
    std::u16string longName;
    int longParts = 0;
    uint8_t longSum = 0;
    for (size_t at = 0; at + 32 <= dir.size(); at += 32) {
      const uint8_t* e = &dir[at];
      // A first byte of 0 means that no entry from here on is in use.
      if (e[0] == 0) break;
      if (e[0] == 0xE5) {
        longParts = 0;
        continue;
      }
      if ((e[11] & 0x3F) == 0x0F) {  // a piece of a long name, last piece first
        const int order = e[0] & 0x1F;
        // The piece with 0x40 comes first in the folder and fixes the length. A name of 20
        // characters has the orders 0x42 and 0x01: room for 26 is made, piece 2 fills 13 to 25 and
        // piece 1 fills 0 to 12.
        if (e[0] & 0x40) {
          longName.assign(13u * order, u'\0');
          longParts = order;
          longSum = e[13];
        }
        // An order above longParts would write outside longName, and another checksum means the
        // piece belongs to a different entry; either way the set is dropped and the short name is
        // used.
        if (order < 1 || order > longParts || e[13] != longSum) {
          longParts = 0;
          continue;
        }
        // The 13 characters lie in runs of 5, 6 and 2, around the attribute, type and checksum
        // bytes and the cluster field.
        static const int kAt[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
        for (int i = 0; i < 13; ++i) longName[13 * (order - 1) + i] = static_cast<char16_t>(GetLe16(e + kAt[i]));
        continue;
      }
      // Has to follow the long-name test, because the attribute 0x0F contains this bit too.
      if (e[11] & 0x08) {  // volume label
        longParts = 0;
        continue;
      }
      std::string name = ShortName(e);
      // A set left behind by a system that knows only short names does not fit the entry after it;
      // the checksum shows this.
      if (longParts && Checksum(e) == longSum) {
        std::string utf8;
        for (char16_t c : longName) {
          // A name that does not fill its last piece ends with 0 and is padded with 0xFFFF; one
          // that fills it exactly has no end mark.
          if (c == 0 || c == 0xFFFF) break;
          if (c < 0x80) {
            utf8.push_back(static_cast<char>(c));
          } else if (c < 0x800) {
            utf8.push_back(static_cast<char>(0xC0 | c >> 6));
            utf8.push_back(static_cast<char>(0x80 | (c & 0x3F)));
          } else {
            utf8.push_back(static_cast<char>(0xE0 | c >> 12));
            utf8.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
            utf8.push_back(static_cast<char>(0x80 | (c & 0x3F)));
          }
        }
        // If piece 1 was missing, its characters are still 0 and the text is empty, so the short
        // name stays.
        if (!utf8.empty()) name = utf8;
      }
      longParts = 0;
      // These two lead back to this folder and its parent, and following them would end in the
      // loop error.
      if (name == "." || name == "..") continue;
      if (!SafeName(name)) return Fail(error, "the disk holds a name that is not allowed: " + name);
      // The upper half of the cluster number is valid on FAT32 only; elsewhere the field is left
      // out.
      const uint32_t cluster =
          static_cast<uint32_t>(GetLe16(e + 26)) | (bits == 32 ? static_cast<uint32_t>(GetLe16(e + 20)) << 16 : 0u);
      if (e[11] & 0x10) {
        // A folder's first cluster may turn up once; a second time means that folders contain each
        // other or share their data.
        if (!seen.insert(cluster).second) return Fail(error, "the disk's folders loop");
        std::vector<uint8_t> sub;
        if (!Chain(cluster, UINT64_MAX, &sub, error)) return false;
        std::error_code ec;
        fs::create_directories(into / name, ec);
        if (ec || !Directory(sub, into / name, depth + 1, error)) return false;
      } else {
        std::vector<uint8_t> data;
        if (!Chain(cluster, GetLe32(e + 28), &data, error)) return false;
        if (!WriteFile(into / name, data)) return Fail(error, "cannot write " + name);
      }
    }
    return true;
  }
};

}  // namespace

bool ExtractIso9660(const SectorSource& read, uint32_t sectors, const std::string& folder, std::string* error) {
  // Volume descriptors from sector 16 on; a Joliet one is taken over the primary.
  std::vector<uint8_t> primary, joliet, d;
  for (uint32_t lba = 16; lba < 64; ++lba) {
    // A failed read ends the search without an error, and the descriptors found up to then are
    // used.
    if (!ReadBytes(read, sectors, static_cast<uint64_t>(lba) * 2048, 2048, &d)) break;
    if (std::memcmp(&d[1], "CD001", 5) != 0) return Fail(error, "the LUN holds no ISO 9660 volume");
    if (d[0] == 255) break;
    // The first primary descriptor is kept, while a later Joliet one replaces an earlier one.
    if (d[0] == 1 && primary.empty()) primary = d;
    // These escape sequences mark the three Joliet levels. A supplementary descriptor without them
    // is passed over, as Name could not decode its names.
    if (d[0] == 2 && d[88] == '%' && d[89] == '/' && (d[90] == '@' || d[90] == 'C' || d[90] == 'E')) joliet = d;
  }
  if (primary.empty()) return Fail(error, "the LUN holds no ISO 9660 volume");
  const std::vector<uint8_t>& v = joliet.empty() ? primary : joliet;
  if (GetLe16(&v[128]) != 2048) return Fail(error, "the CD-ROM's block size is not 2048");
  // The descriptor holds the root's own directory record here, in the layout IsoReader::Directory
  // reads, so extent and size are again at 2 and 10.
  const uint8_t* root = &v[156];
  IsoReader reader{read, sectors, !joliet.empty(), {}, 0};
  return reader.Directory(GetLe32(root + 2), GetLe32(root + 10), folder, 0, error);
}

bool ExtractFatDisk(const SectorSource& read, uint32_t sectors, const std::string& folder, std::string* error) {
  FatReader fat(read, sectors);
  std::vector<uint8_t> mbr;
  if (!ReadBytes(read, sectors, 0, 512, &mbr)) return Fail(error, "cannot read the disk's first sector");
  // A master boot record with a partition, or a volume from sector 0.
  const bool volumeFirst = mbr[0] == 0xEB || mbr[0] == 0xE9;
  // The first partition entry is at 446, with its type at + 4 (0 = unused) and its first sector at
  // + 8; the other three are not looked at. Otherwise start stays 0 and Boot decides whether
  // sector 0 is a volume.
  if (!volumeFirst && mbr[510] == 0x55 && mbr[511] == 0xAA && mbr[446 + 4] != 0) fat.start = GetLe32(&mbr[446 + 8]);
  if (!fat.Boot(error)) return false;
  std::vector<uint8_t> root;
  // On FAT32 the root folder is a cluster chain like any other, and its first cluster is noted so
  // that a folder leading back to it is found. On FAT12 and FAT16 it is a fixed area right behind
  // the FATs: 512 entries take 32 sectors.
  if (fat.bits == 32) {
    fat.seen.insert(fat.rootCluster);
    if (!fat.Chain(fat.rootCluster, UINT64_MAX, &root, error)) return false;
  } else if (!fat.Sectors(fat.reserved + fat.fats * fat.fatSectors, (fat.rootEntries * 32 + 511) / 512, &root)) {
    return Fail(error, "cannot read the root folder");
  }
  return fat.Directory(root, folder, 0, error);
}

}  // namespace emu
