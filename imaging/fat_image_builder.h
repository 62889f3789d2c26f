// CFatImageBuilder: one LUN image file, as the layout writer streams it to
// the drive. A disk image (master boot record, FAT boot sector, FAT12/16/32
// volume), a CD-ROM image (ISO 9660) or a 1.44 MB floppy image, each behind
// a LunImageHeader. One builder writes one image and is closed after it.
//
// Operations answer kBuildOk (1) or kBuildFailed (2). An image is written
// beside its path and moved into place only once whole, so a failed build
// leaves an earlier image at that path as it was and no partial file.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>

#include "imaging_host.h"
#include "lun_image.h"

namespace vqimg {

class CFatImageBuilder {
 public:
  // Geometry mode 0 is the only one the system builds with; any other mode
  // makes ComputeGeometry fail.
  explicit CFatImageBuilder(uint32_t driveSectors, int geometryMode = 0);
  virtual ~CFatImageBuilder();
  CFatImageBuilder(const CFatImageBuilder&) = delete;
  CFatImageBuilder& operator=(const CFatImageBuilder&) = delete;

  // The image writers. `sourceFolder` may be null or empty (an empty volume).
  // The boot-disk variant of the disk image is not built: asking for it fails.
  int WriteHddImage(const char* imagePath, uint32_t lunSectors, const char* sourceFolder, bool keepBootCode,
                    const char* label, bool bootDisk);
  int WriteCdImage(const char* imagePath, uint32_t lunSectors, const char* sourceFolder, const char* label,
                   bool joliet);
  int WriteFloppyImage(const char* imagePath, const char* sourceFolder, const char* label);
  // Closes both files and frees every buffer; safe to call twice.
  void Close();

  // Geometry of a disk image from `deviceSectors` and `lunSectors`.
  int ComputeGeometry(PartitionGeometry* g);
  static uint32_t SectorsPerCluster(uint32_t driveSectors);
  static uint32_t HeadCount(uint32_t driveSectors);

  // The volume body in the work file "drive.tmp" of the temporary folder:
  // both FATs, the root region (FAT12/16) and every cluster in use.
  int BuildVolumeBody(PartitionGeometry* g, const char* sourceFolder, const char* label, bool bootDisk);
  int AddVolumeLabel(const char* label, PartitionGeometry* g, uint32_t dirCluster);
  int AddFolder(const std::string& folder, PartitionGeometry* g);
  int AddFile(const std::string& path, PartitionGeometry* g, uint32_t dirCluster);
  int AddSubfolder(PartitionGeometry* g, const std::string& path, uint32_t dirCluster);
  int CopyFileData(SourceFile* file, uint64_t size, PartitionGeometry* g);
  // The first cluster of the directory that receives the entry of `path`
  // (0 for the FAT12/16 root region).
  int FindFolderCluster(const std::string& path, PartitionGeometry* g, uint32_t* dirCluster);
  void SetFatEntry(const PartitionGeometry* g, uint32_t n, uint32_t value);
  uint32_t GetFatEntry(const PartitionGeometry* g, uint32_t n) const;

  // The boot records, patched from the geometry.
  void FillPartitionEntry(const PartitionGeometry* g, bool keepBootCode);
  void FillFatBootSector(const PartitionGeometry* g, const char* label);
  void FillFat32BootSector(const PartitionGeometry* g, const char* label);
  const uint8_t* MasterBootRecord() const { return m_mbr.data(); }
  const uint8_t* BootSector() const { return m_bootSector.data(); }

 private:
  struct DirCursor {
    bool rootRegion = false;
    uint32_t first = 0;    // the directory's first cluster (0: root region)
    uint32_t cluster = 0;  // the block's cluster (cluster directories)
    uint32_t entries = 0;  // entries in the block
    uint32_t next = 0;     // next free entry
  };
  struct ChosenName {
    uint8_t field[11];
    std::string text;  // the 8.3 name as "NAME.EXT"
  };

  uint32_t RootDirectory(const PartitionGeometry* g) const;
  uint64_t ClusterOffset(const PartitionGeometry* g, uint32_t c) const;
  uint32_t ClusterBytes(const PartitionGeometry* g) const;
  bool IsEndOfChain(const PartitionGeometry* g, uint32_t value) const;
  uint32_t EndOfChain(const PartitionGeometry* g) const;
  bool FatHasEntry(const PartitionGeometry* g, uint32_t n) const;

  bool OpenDirectory(PartitionGeometry* g, uint32_t dirCluster, DirCursor* cursor);
  bool WriteDirectory(const PartitionGeometry* g, const DirCursor& cursor);
  bool PutEntry(PartitionGeometry* g, DirCursor* cursor, const uint8_t entry[32]);
  bool GrowDirectory(PartitionGeometry* g, DirCursor* cursor);
  bool AppendZeroCluster(const PartitionGeometry* g, uint32_t c);
  bool LookupFolder(PartitionGeometry* g, uint32_t dirCluster, const uint8_t field[11], uint32_t* found);
  bool PutNamedEntries(PartitionGeometry* g, DirCursor* cursor, uint32_t dirCluster, const std::string& path,
                       uint8_t shortEntry[32], bool takesNewCluster, ChosenName* chosen);
  bool ChooseShortName(const std::string& path, const std::u16string& upperLongName, uint32_t dirCluster,
                       ChosenName* chosen);
  std::string JoinPath(const std::string& folder, const std::string& name) const;
  std::string NamePart(const std::string& path) const;

  int BuildHddImage(SectorFile* image, uint32_t lunSectors, bool keepBootCode, const char* label, bool bootDisk);
  int BuildCdImage(SectorFile* image, uint32_t lunSectors, const char* label, bool joliet);
  int BuildFloppyImage(SectorFile* image, const char* label);
  // Runs one of the builders above into a ReplacingFile for `imagePath`.
  template <typename Build>
  int WriteImage(const char* imagePath, const char* sourceFolder, Build build);

  bool WriteAll(SectorFile* file, const void* data, uint32_t bytes);
  bool WriteZeros(SectorFile* file, uint64_t bytes);
  bool CopyWorkFileTo(SectorFile* image);
  bool WriteHeader(SectorFile* image, const LunImageHeader& header);

  uint32_t m_driveSectors;
  int m_geometryMode;
  uint32_t m_rootRegionBytes;
  uint8_t m_mediaByte = 0xF8;  // FAT entry 0 repeats the boot sector's media byte
  std::string m_sourceFolder;
  std::unique_ptr<SectorFile> m_work;
  uint64_t m_workEnd = 0;  // bytes written to the work file so far
  AlignedBuffer m_mbr;
  AlignedBuffer m_bootSector;
  AlignedBuffer m_copy;  // 1 MiB: file data and image streaming
  AlignedBuffer m_fat;
  AlignedBuffer m_dirBlock;  // one cluster, or the root region
  // What is known of each directory (by first cluster): the 8.3 names given
  // in it, where to look for the next made-up name of each basis, the long
  // names upper-cased (names equal but for case cannot share a directory),
  // and how many entries it holds.
  struct DirState {
    std::set<std::string> shortNames;
    std::unordered_map<std::string, unsigned> nextMadeUp;
    std::set<std::u16string> upperLongNames;
    uint32_t entries = 0;
    uint32_t lastCluster = 0;  // where the chain ended when last seen
  };
  std::map<uint32_t, DirState> m_dirs;
  // The 8.3 name each added folder was given, by source path.
  std::map<std::string, std::array<uint8_t, 11>> m_folderNames;
};

}  // namespace vqimg
