// Peer checks: images of a tree of a few hundred files with long, mixed-case
// and non-ASCII names in nested folders, read back by independent tools:
// fsck.fat and mtools for the FAT volumes, partx for the partition table,
// isoinfo and xorriso for ISO 9660.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fat_image_builder.h"
#include "fat_reader.h"
#include "iso_image.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

using namespace vqimg_test;

// A status of -1 stands for a command that could not be started or did not exit by itself;
// otherwise it is the exit code.
struct ToolRun {
  int status = -1;
  std::string output;
};

// Runs a shell command with UTF-8 names, stderr folded into the output.
ToolRun Shell(const std::string& command) {
  ToolRun run;
  // The locale setting applies to the first program of the command and the redirection to the
  // last, so callers pass one simple command and not a chain.
  std::string full = "LC_ALL=C.UTF-8 " + command + " 2>&1";
  FILE* pipe = popen(full.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  // The pipe is read to its end before pclose waits. A tool with more output than the pipe holds
  // would otherwise block, and both sides would wait for each other.
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
  int status = pclose(pipe);
  // A tool killed by a signal has no exit code and counts as -1. A program the shell cannot find
  // gives 127, so it is not mistaken for success either.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

bool HaveTool(const char* name) { return Shell(std::string("command -v ") + name + " >/dev/null").status == 0; }

// Single quotes keep spaces, "&", parentheses and "~" from the shell. The text must not contain a
// single quote itself; the names MakeTree uses have none.
std::string Quote(const std::string& s) { return "'" + s + "'"; }

std::vector<std::string> Lines(const std::string& text) {
  // A final line without a newline is kept, and a newline at the end adds no empty line.
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

// What an image has to give back. It is recorded while the files are written, so the expectation
// does not depend on reading the source folder again.
struct Tree {
  std::string root;
  std::map<std::string, Bytes> files;  // relative path with "/" -> content
  std::set<std::string> folders;
};

// A deterministic tree: nested folders (six levels at most), names with
// spaces, several dots, mixed case, accents, Cyrillic, CJK, dot-files, long
// names, sizes around sector and cluster boundaries.
Tree MakeTree(const std::string& root, int fileCount, size_t largest = 1u << 30) {
  Tree tree;
  tree.root = root;
  const std::vector<std::string> folders = {"Documents",
                                            "Documents/Reports 2023",
                                            "Documents/Reports 2023/Quarter Three",
                                            "Photos 2024",
                                            "Photos 2024/Summer Holiday",
                                            "Música",
                                            "Música/Álbum Único",
                                            "日本語フォルダ",
                                            "日本語フォルダ/サブ",
                                            "deep",
                                            "deep/er",
                                            "deep/er/and",
                                            "deep/er/and/deeper",
                                            "deep/er/and/deeper/still",
                                            "deep/er/and/deeper/still/six",
                                            "Empty Folder",
                                            "MiXeD CaSe Folder",
                                            "a.b.c folder",
                                            "UPPER"};
  for (const std::string& f : folders) {
    tree.folders.insert(f);
    EXPECT_TRUE(MakeFolders(Join(root, f)));
  }
  const char* patterns[] = {"Report %d final version.docx",
                            "IMG_%04d.JPG",
                            "notes-%d.txt",
                            "Ärger über Öl %d.txt",
                            "файл %d.dat",
                            "数据文件%d.bin",
                            "archive.%d.tar.gz",
                            "UPPER%d.TXT",
                            "MiXeD.CaSe%d",
                            "x%d",
                            ".config%d",
                            "A very long file name that goes on and on to need many long name entries %d.text",
                            "name with ~tilde & (parens) %d.txt",
                            "%d",
                            "Ω%d.ω"};
  const size_t sizes[] = {0, 1, 511, 512, 513, 2047, 2048, 2049, 4095, 4096, 4097, 8191, 8192, 8193, 65536, 100000};
  const size_t patternCount = sizeof patterns / sizeof patterns[0];
  const size_t sizeCount = sizeof sizes / sizeof sizes[0];
  // Entry 0 is the root. "Empty Folder" is left out, so it stays without files and shows whether
  // an empty folder survives.
  std::vector<std::string> places = {""};
  for (const std::string& f : folders) {
    if (f != "Empty Folder") places.push_back(f);
  }
  for (int i = 0; i < fileCount; ++i) {
    char name[256];
    // Each pattern takes the file's number, so no two names in the tree are alike even when a
    // pattern comes round again after fifteen files.
    std::snprintf(name, sizeof name, patterns[i % patternCount], i);
    // A dozen files in the root, the rest spread over the folders.
    const std::string& place = i < 12 ? places[0] : places[1 + i % (places.size() - 1)];
    std::string rel = place.empty() ? name : place + "/" + name;
    // Few files are large: number 5 has 1500065 bytes and number 102 has 1501326. The next line
    // wins where both apply: 199 leaves 5 when divided by 97 and 3 when divided by 7, so it gets
    // 15881 bytes.
    size_t size = i % 97 == 5 ? 1500000 + 13 * i : sizes[(i / patternCount + i) % sizeCount];
    if (i % 7 == 3) size = (i * 7919) % 40000;
    // The cap comes last, so it also holds for the two special cases above.
    size = std::min(size, largest);
    // The seed follows the file number, so files of equal size can still be told apart. Seed 0 is
    // not used.
    Bytes data = PatternBytes(size, static_cast<uint32_t>(i + 1));
    EXPECT_TRUE(WriteBytes(Join(root, rel), data)) << rel;
    tree.files[rel] = data;
  }
  return tree;
}

// Every file and folder below `folder`, relative with "/".
void Scan(const std::string& folder, std::map<std::string, Bytes>* files, std::set<std::string>* folders) {
  // Paths go in and out as UTF-8, to match the names MakeTree records. Entries are added to what
  // the containers already hold, so callers pass empty ones. A missing folder throws here instead
  // of giving an empty result.
  for (auto it = fs::recursive_directory_iterator(fs::u8path(folder)); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = fs::relative(it->path(), fs::u8path(folder)).u8string();
    if (it->is_directory()) {
      folders->insert(rel);
    } else {
      Bytes data;
      EXPECT_TRUE(ReadBytes(it->path().u8string(), &data));
      (*files)[rel] = data;
    }
  }
}

bool AsciiOnly(const std::string& s) {
  // The cast matters where char is signed: bytes of a UTF-8 sequence would be negative there and
  // pass as less than 0x80.
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// compare() stops at the end of `s`, so a string shorter than the prefix is simply unequal.
bool StartsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

bool EndsWith(const std::string& s, const std::string& suffix) {
  // The length is tested first, because the unsigned subtraction would wrap for a string shorter
  // than the suffix.
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::vector<std::string> Words(const std::string& s) {
  // Runs of blanks count as one separator, so columns padded with spaces give no empty words.
  std::istringstream in(s);
  std::vector<std::string> out;
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

// "<file>: <n> files, <used>/<total> clusters"
bool ParseFsckSummary(const std::string& line, unsigned long* files, unsigned long* used, unsigned long* total) {
  // The last ": " is taken, so one inside the file name does no harm. After it, "12 files, 40/900
  // clusters" gives 12, 40 and 900.
  size_t colon = line.rfind(": ");
  if (colon == std::string::npos || !EndsWith(line, " clusters")) return false;
  char tail[16] = {};
  // All four conversions must succeed, the closing word included. The width of 15 leaves room for
  // the terminator in `tail`.
  return std::sscanf(line.c_str() + colon + 2, "%lu files, %lu/%lu %15s", files, used, total, tail) == 4 &&
         std::string(tail) == "clusters";
}

// fsck.fat lines that say nothing about the files, their names or their data.
bool HarmlessFsckLine(const std::string& line) {
  // Apart from the version line, the comparison is with whole lines. A message fsck.fat adds to
  // one of these, or any other message, counts as a finding.
  if (line.empty() || StartsWith(line, "fsck.fat ") || line == "Leaving filesystem unchanged.") return true;
  // FAT32 with one reserved sector: no FSInfo sector and no backup boot
  // sector, as the boot sector says.
  static const char* const kNoRoom[] = {
      "There is no backup boot sector.",
      "And there is no space for creating one!",
      "No FSINFO sector",
      "  Not automatically creating it.",
  };
  for (const char* exact : kNoRoom) {
    if (line == exact) return true;
  }
  return false;
}

class PeerTest : public ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    // A missing tool skips the test instead of failing it. 7zz is not in this list;
    // CheckSevenZipLists looks for it itself and reports a failure.
    for (const char* tool : {"fsck.fat", "mcopy", "partx", "isoinfo", "xorriso"}) {
      if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed (the suite's setup installs it)";
    }
  }

  // Writes the LUN as the drive holds it (the image without its header,
  // extended to the LUN's size) and its partition alone.
  void SplitImage(const std::string& image, uint32_t lunSectors, uint32_t partitionStart, std::string* lun,
                  std::string* partition) {
    Bytes data;
    ASSERT_TRUE(ReadBytes(image, &data));
    *lun = Path("lun.raw");
    *partition = Path("partition.raw");
    // The first 512 bytes are the image's own header, which is not part of the LUN.
    ASSERT_TRUE(WriteBytes(*lun, Bytes(data.begin() + 512, data.end())));
    // The image ends with its used part. The file is lengthened with zeros, because the tools
    // compare the partition's size with the space they find.
    fs::resize_file(fs::u8path(*lun), uint64_t{lunSectors} * 512);
    // The partition begins `partitionStart` sectors into the LUN, so the header has to be skipped
    // as well. The file is lengthened next to the rest of the LUN, which is what the partition
    // spans.
    ASSERT_TRUE(WriteBytes(*partition, Bytes(data.begin() + 512 + uint64_t{partitionStart} * 512, data.end())));
    fs::resize_file(fs::u8path(*partition), uint64_t{lunSectors - partitionStart} * 512);
  }

  void CheckFatVolume(uint32_t drive, uint32_t lun, uint32_t fatType, int fileCount,
                      const std::string& volumeLabel = "Flash Stick") {
    // Builds one FAT image from a new tree and passes it through the checks in turn: the builder's
    // own figures, the partition table, fsck.fat and then the files as mtools reads them. `drive`
    // and `lun` are sizes in sectors; `fatType` is the type the builder must arrive at for them.
    const std::string source = Folder("source");
    Tree tree = MakeTree(source, fileCount);
    const std::string image = Path("LUN1.img");
    vqimg::CFatImageBuilder builder(drive);
    ASSERT_EQ(builder.WriteHddImage(image.c_str(), lun, source.c_str(), false, volumeLabel.c_str(), false), 1);
    builder.Close();

    FatImage own;
    ASSERT_TRUE(LoadFatImage(image, &own));
    const vqimg::PartitionGeometry& g = own.header.geometry;
    // The size formulas and the partition type below depend on the FAT type, so a wrong one ends
    // the check here.
    ASSERT_EQ(g.fatType, fatType);
    // Size and layout as the geometry says.
    EXPECT_EQ(FileSize(image), 512 + uint64_t{own.header.imageSectors} * 512);
    // The image is the sectors before the partition, one boot sector and then the content of the
    // work file, in that order.
    EXPECT_EQ(FileSize(WorkFile()) / 512 + g.partitionStart + 1, own.header.imageSectors);
    // Data clusters are numbered from 2, so the first free number less 2 is the count in use. With
    // a next free cluster of 10 and 4 sectors per cluster that is 32 sectors.
    const uint64_t clusterSectors = uint64_t{g.nextFreeCluster - 2} * g.sectorsPerCluster;
    // The work file holds two FATs, the root folder and the used clusters. On FAT12 and FAT16 the
    // root is a fixed area of 32 sectors, room for 512 entries of 32 bytes; on FAT32 it lies in
    // ordinary clusters and needs no term of its own.
    EXPECT_EQ(FileSize(WorkFile()) / 512, 2ull * g.fatSectors + (fatType == vqimg::kFat32 ? 0 : 32) + clusterSectors);
    EXPECT_TRUE(own.fatsEqual);
    EXPECT_TRUE(own.problems.empty()) << own.problems.front();

    std::string lunFile, partition;
    SplitImage(image, lun, g.partitionStart, &lunFile, &partition);

    ToolRun table = Shell("partx --show --noheadings --output NR,START,SECTORS,TYPE " + Quote(lunFile));
    EXPECT_EQ(table.status, 0) << table.output;
    const std::vector<std::string> row = Words(table.output);
    char type[8];
    // The partition types are 1 for FAT12, 6 for FAT16 and 0xb for FAT32. The row's length runs to
    // the end of the LUN, although the image may stop earlier.
    std::snprintf(type, sizeof type, "0x%x", fatType == vqimg::kFat12 ? 1 : fatType == vqimg::kFat16 ? 6 : 0xb);
    EXPECT_EQ(row, (std::vector<std::string>{"1", std::to_string(g.partitionStart),
                                             std::to_string(lun - g.partitionStart), type}));

    ToolRun fsck = Shell("fsck.fat -n " + Quote(partition));
    EXPECT_EQ(fsck.status, 0) << fsck.output;
    // Without this flag, output that has no summary line would pass with its counts unchecked.
    bool sawSummary = false;
    for (const std::string& line : Lines(fsck.output)) {
      unsigned long files = 0, used = 0, total = 0;
      if (ParseFsckSummary(line, &files, &used, &total)) {
        sawSummary = true;
        // Files and folders (fsck.fat counts the label entry too), the
        // clusters in use and the data clusters.
        EXPECT_EQ(files, tree.files.size() + tree.folders.size() + (volumeLabel.empty() ? 0 : 1));
        EXPECT_EQ(used, g.nextFreeCluster - 2);
        // fsck.fat's total is two more than the geometry's clusterCount.
        EXPECT_EQ(total, g.clusterCount + 2);
        continue;
      }
      EXPECT_TRUE(HarmlessFsckLine(line)) << "fsck.fat: " << line << "\n" << fsck.output;
    }
    EXPECT_TRUE(sawSummary) << fsck.output;

    // A repair run finds nothing to write: in particular no FSInfo or backup
    // boot sector lands on FAT 1.
    const std::string repaired = Path("repaired.raw");
    // The volume is mostly zeros, so a sparse copy saves about a gigabyte of disk space in the
    // FAT32 case.
    ASSERT_EQ(Shell("cp --sparse=always " + Quote(partition) + " " + Quote(repaired)).status, 0);
    // The exit status is not looked at. Whether the repair wrote anything is decided by comparing
    // the two files byte for byte.
    Shell("fsck.fat -a " + Quote(repaired));
    EXPECT_EQ(Shell("cmp -s " + Quote(partition) + " " + Quote(repaired)).status, 0)
        << "fsck.fat -a changed the volume";

    const std::string out = Folder("mcopy-out");
    // The pattern is quoted so that mcopy, and not the shell, expands it within the volume. -n
    // keeps it from asking before it overwrites a file, which would stall the test.
    ToolRun copy = Shell("mcopy -s -n -m -i " + Quote(partition) + " '::/*' " + Quote(out + "/"));
    ASSERT_EQ(copy.status, 0) << copy.output;
    std::map<std::string, Bytes> files;
    std::set<std::string> folders;
    Scan(out, &files, &folders);
    EXPECT_EQ(folders, tree.folders);
    // With equal counts, finding every expected name below also means that there is no extra file.
    ASSERT_EQ(files.size(), tree.files.size());
    for (const auto& [rel, data] : tree.files) {
      auto found = files.find(rel);
      ASSERT_NE(found, files.end()) << "mcopy did not give back " << rel;
      // Compared inside EXPECT_TRUE, so a mismatch prints the name and not the whole content of
      // both files.
      EXPECT_TRUE(found->second == data) << rel;
    }
    ToolRun label = Shell("mlabel -s -i " + Quote(partition) + " ::");
    if (volumeLabel.empty()) {
      EXPECT_NE(label.output.find("has no label"), std::string::npos) << label.output;
    } else {
      EXPECT_NE(label.output.find(" is " + volumeLabel), std::string::npos) << label.output;
    }
    if (fatType == vqimg::kFat32) CheckSevenZipLists(partition, tree);
  }

  // 7-Zip reads a FAT32 volume only when its boot sector looks like one.
  void CheckSevenZipLists(const std::string& partition, const Tree& tree) {
    // Debian's 7zip names its program 7zz.
    if (!HaveTool("7zz")) {
      ADD_FAILURE() << "7zz is not installed (the suite's setup installs it)";
      return;
    }
    ToolRun list = Shell("7zz l -ba " + Quote(partition));
    ASSERT_EQ(list.status, 0) << list.output;
    for (const auto& [rel, data] : tree.files) {
      std::string shown = rel;
      // The listing shows paths relative to the volume's root with "/", as the tree's keys are
      // written, so a key can be looked for unchanged.
      EXPECT_NE(list.output.find(shown), std::string::npos) << "7-Zip does not list " << rel << "\n" << list.output;
    }
  }

  void CheckIso(bool joliet) {
    const std::string source = Folder("source");
    Tree tree = MakeTree(source, 300);
    // Folders whose names start with a dot are not stored.
    ASSERT_TRUE(MakeFolders(Join(Join(source, ".git"), "objects")));
    ASSERT_TRUE(WriteBytes(Join(Join(source, ".git"), "HEAD"), PatternBytes(40, 99)));
    const std::string image = Path("LUN0.img");
    vqimg::CFatImageBuilder builder(262144);
    ASSERT_EQ(builder.WriteCdImage(image.c_str(), 20000, source.c_str(), "ZI Redevodo", joliet), 1);
    builder.Close();
    Bytes data;
    ASSERT_TRUE(ReadBytes(image, &data));
    vqimg::LunImageHeader header;
    std::memcpy(&header, data.data(), 512);
    const std::string iso = Path("cd.iso");
    ASSERT_TRUE(WriteBytes(iso, Bytes(data.begin() + 512, data.end())));

    ToolRun info = Shell("isoinfo -d -i " + Quote(iso));
    ASSERT_EQ(info.status, 0) << info.output;
    // isoinfo counts blocks of 2048 bytes and the header sectors of 512, hence the division by
    // four.
    EXPECT_NE(info.output.find("Volume size is: " + std::to_string(header.imageSectors / 4) + "\n"), std::string::npos)
        << info.output;
    if (joliet) {
      EXPECT_NE(info.output.find("Joliet with UCS level 3 found"), std::string::npos) << info.output;
    } else {
      EXPECT_NE(info.output.find("Volume id: ZI Redevodo\n"), std::string::npos) << info.output;
      EXPECT_NE(info.output.find("NO Joliet present"), std::string::npos) << info.output;
    }

    // The listing: every folder and every file with its size. isoinfo shows
    // Joliet names only in single-byte character sets, so there the names
    // outside ASCII are left to xorriso.
    ToolRun list = Shell(std::string("isoinfo ") + (joliet ? "-J " : "") + "-l -i " + Quote(iso));
    ASSERT_EQ(list.status, 0) << list.output;
    // The listing is read line by line: a heading sets the current folder, and the rows after it
    // belong to that folder until the next heading.
    std::map<std::string, uint64_t> listed;
    std::set<std::string> listedFolders;
    std::string current;
    for (const std::string& line : Lines(list.output)) {
      if (StartsWith(line, "Directory listing of /")) {
        current = line.substr(std::strlen("Directory listing of /"));
        if (!current.empty() && current.back() == '/') current.pop_back();
        if (!current.empty()) listedFolders.insert(current);
        continue;
      }
      size_t mark = line.find("]  ");
      // A row starts with its type letter, closes its extent in a bracket and ends with a blank
      // after the name; other lines are passed over.
      if (line.empty() || (line[0] != '-' && line[0] != 'd') || mark == std::string::npos || !EndsWith(line, " ")) {
        continue;
      }
      // The name starts three characters after the bracket and stops before the final blank. With
      // the bracket at 50 and a line of 60 characters, it is the 6 characters from 53.
      std::string name = line.substr(mark + 3, line.size() - mark - 4);
      // Folders are taken from their headings, which carry the full path, so their rows are not
      // needed.
      if (name == "." || name == ".." || line[0] == 'd') continue;
      if (!joliet) {
        ASSERT_TRUE(EndsWith(name, ";1")) << name;
        // Plain ISO 9660 names carry a version number, which the source names do not have.
        name.resize(name.size() - 2);
      }
      const std::vector<std::string> words = Words(line.substr(0, mark));
      ASSERT_GE(words.size(), 5u) << line;
      // The fifth column is the size. Words are taken from the part before the bracket alone, so
      // blanks in a file name cannot shift the columns.
      listed[current.empty() ? name : current + "/" + name] = std::stoull(words[4]);
    }
    ASSERT_EQ(listed.size(), tree.files.size());
    if (!joliet) {
      EXPECT_EQ(listedFolders, tree.folders);
    }
    for (const auto& [rel, content] : tree.files) {
      if (joliet && !AsciiOnly(rel)) continue;
      auto found = listed.find(rel);
      ASSERT_NE(found, listed.end()) << "isoinfo does not list " << rel;
      EXPECT_EQ(found->second, content.size()) << rel;
    }

    const std::string out = Path("xorriso-out");
    ToolRun extract = Shell("xorriso -osirrox on -indev " + Quote(iso) + " -extract / " + Quote(out));
    ASSERT_EQ(extract.status, 0) << extract.output;
    std::map<std::string, Bytes> files;
    std::set<std::string> folders;
    Scan(out, &files, &folders);
    ASSERT_EQ(files.size(), tree.files.size());
    // xorriso gives plain ISO 9660 names outside ASCII as "_" plus a hash;
    // those files are matched by content and taken out by name with isoinfo.
    std::multiset<std::string> extractedContent, sourceContent;
    for (const auto& [rel, content] : files) extractedContent.insert(std::string(content.begin(), content.end()));
    for (const auto& [rel, content] : tree.files) {
      sourceContent.insert(std::string(content.begin(), content.end()));
      if (joliet || AsciiOnly(rel)) {
        auto found = files.find(rel);
        ASSERT_NE(found, files.end()) << "xorriso did not give back " << rel;
        EXPECT_TRUE(found->second == content) << rel;
      } else {
        // isoinfo writes the file to its standard output and wants the version number in the path.
        // Shell folds stderr in, so a warning would make the comparison fail as well.
        ToolRun one = Shell("isoinfo -i " + Quote(iso) + " -x " + Quote("/" + rel + ";1"));
        EXPECT_EQ(one.status, 0);
        EXPECT_TRUE(one.output == std::string(content.begin(), content.end())) << rel;
      }
    }
    EXPECT_TRUE(extractedContent == sourceContent);
  }
};

// The FAT type follows from the sizes, given in sectors: this LUN has about 16 MB, the one for
// FAT16 about 123 MB and the one for FAT32 about 1062 MB.
TEST_F(PeerTest, Fat12VolumePassesFsckAndCopiesBackWithMtools) { CheckFatVolume(32000, 32000, vqimg::kFat12, 300); }

TEST_F(PeerTest, Fat16VolumePassesFsckAndCopiesBackWithMtools) { CheckFatVolume(262144, 239640, vqimg::kFat16, 400); }

TEST_F(PeerTest, Fat32VolumePassesFsckAndCopiesBackWithMtools) { CheckFatVolume(2097152, 2074648, vqimg::kFat32, 400); }

// The label as every checker reads it: the boot sector's and the root
// entry's agree, so fsck.fat -n finds nothing and -a writes nothing.
TEST_F(PeerTest, EveryLabelLengthPassesFsck) {
  // The lengths run from none to 11 characters, the full width of a FAT label. The empty label
  // must leave the root without a label entry, which lowers fsck.fat's file count by one.
  for (const char* label : {"", "A", "FPDISK", "Flash Stick"}) {
    SCOPED_TRACE(std::string("label '") + label + "'");
    // Three files are enough here, since the label is what varies; MakeTree still creates its
    // folders.
    CheckFatVolume(262144, 239640, vqimg::kFat16, 3, label);
    CheckFatVolume(2097152, 2074648, vqimg::kFat32, 3, label);
    // The fixture is restarted by hand, because one test body runs through several labels and
    // CheckFatVolume uses the same folder and file names on each call.
    TearDown();
    SetUp();
  }
}

TEST_F(PeerTest, IsoImageListsWithIsoinfoAndExtractsWithXorriso) { CheckIso(false); }

TEST_F(PeerTest, JolietImageExtractsWithItsNames) { CheckIso(true); }

TEST_F(PeerTest, FloppyImagePassesFsckAndCopiesBack) {
  for (const char* volumeLabel : {"NO NAME", "", "FLOPPY"}) {
    SCOPED_TRACE(std::string("label '") + volumeLabel + "'");
    // The label is part of the folder names, since the fixture is not restarted between labels
    // here.
    const std::string source = Folder(std::string("source-") + volumeLabel);
    // The cap is needed for the disk's 1474560 bytes: file 5 alone would have 1500065. Forty files
    // of at most 20000 bytes come to no more than 800000.
    Tree tree = MakeTree(source, 40, 20000);
    const std::string image = Path("floppy.img");
    vqimg::CFatImageBuilder builder(2880);
    ASSERT_EQ(builder.WriteFloppyImage(image.c_str(), source.c_str(), volumeLabel), 1);
    builder.Close();
    Bytes data;
    ASSERT_TRUE(ReadBytes(image, &data));
    const std::string raw = Path("floppy.raw");
    ASSERT_TRUE(WriteBytes(raw, Bytes(data.begin() + 512, data.end())));
    // A floppy has no partition table, so the volume starts right after the header and the whole
    // file goes to the tools, lengthened to its 2880 sectors.
    fs::resize_file(fs::u8path(raw), 2880 * 512);
    ToolRun fsck = Shell("fsck.fat -n " + Quote(raw));
    EXPECT_EQ(fsck.status, 0) << fsck.output;
    const std::string out = Folder(std::string("out-") + volumeLabel);
    ToolRun copy = Shell("mcopy -s -n -m -i " + Quote(raw) + " '::/*' " + Quote(out + "/"));
    ASSERT_EQ(copy.status, 0) << copy.output;
    std::map<std::string, Bytes> files;
    std::set<std::string> folders;
    Scan(out, &files, &folders);
    // Comparing the maps checks names, contents and count in one step.
    EXPECT_EQ(files, tree.files);
  }
}

}  // namespace
