// Shared pieces of the image builder's tests: a scratch folder per test that
// is also the process's temporary folder (so "drive.tmp" never meets another
// test process), a host that injects faults, and small file helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "byte_order.h"
#include "imaging_host.h"

namespace vqimg_test {

using Bytes = std::vector<uint8_t>;

std::string Sep();
std::string Join(const std::string& a, const std::string& b);
bool MakeFolders(const std::string& path);
bool WriteBytes(const std::string& path, const Bytes& data);
bool ReadBytes(const std::string& path, Bytes* data);
uint64_t FileSize(const std::string& path);
bool Exists(const std::string& path);
void RemoveTree(const std::string& path);
// Deterministic bytes for a file of the test trees.
Bytes PatternBytes(size_t size, uint32_t seed);
// Sets a file's last-write time (seconds since 1970-01-01 UTC).
bool SetWriteTime(const std::string& path, int64_t unixSeconds);

using byteorder::GetBe32;
using byteorder::GetLe16;
using byteorder::GetLe32;

// Each test gets its own folder, made the process's temporary folder.
class ScratchTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // A folder below the scratch folder, created.
  std::string Folder(const std::string& name);
  std::string Path(const std::string& name) const { return Join(scratch_, name); }
  std::string TempFolder() const { return temp_; }
  std::string WorkFile() const { return Join(temp_, "drive.tmp"); }

  std::string scratch_;
  std::string temp_;

 private:
  std::string savedTemp_;
};

// Passes every call to the platform's host, except what a test changes.
class FaultyHost : public vqimg::ImagingHost {
 public:
  FaultyHost();
  ~FaultyHost() override;

  // Fixed answers.
  bool fixedTime = false;
  vqimg::CalendarTime systemTime;
  bool fixedGuid = false;
  vqimg::ImageGuid guid;
  bool failGuid = false;
  // Names as the volume reports its aliases (by full path); "" = keeps none.
  std::map<std::string, std::string> shortNames;
  // Faults.
  std::set<std::string> unopenable;           // source files that do not open
  std::map<std::string, uint64_t> readLimit;  // source files that fail after n bytes
  std::set<std::string> unlistable;           // folders whose listing fails
  int64_t sectorWriteBudget = -1;             // bytes the sector files may still take; -1 = no limit
  std::string createFailsFor;                 // sector files with this name part fail to create
  bool failReplace = false;                   // a finished file cannot be moved into place

  std::string TempFolder() override;
  char PathSeparator() const override;
  vqimg::ListResult ListFolder(const std::string& folder, std::vector<vqimg::FolderEntry>* entries) override;
  std::string ShortPathName(const std::string& path) override;
  bool Attributes(const std::string& path, uint32_t* attributes) override;
  bool ShortNamesMayHoldHighBytes() const override;
  vqimg::CalendarTime SystemTimeUtc() override;
  bool LocalCalendarTime(uint64_t fileTime, vqimg::CalendarTime* out) override;
  bool NewGuid(vqimg::ImageGuid* out) override;
  std::u16string ToUtf16(const std::string& text) override;
  std::string FromUtf16(const std::u16string& text) override;
  void UpperCase(std::u16string* text) override;
  std::unique_ptr<vqimg::SectorFile> CreateSectorFile(const std::string& path) override;
  std::unique_ptr<vqimg::SectorFile> OpenSectorFile(const std::string& path) override;
  std::unique_ptr<vqimg::SourceFile> OpenSourceFile(const std::string& path) override;
  bool MoveIntoPlace(const std::string& from, const std::string& to) override;
  bool RemoveFile(const std::string& path) override;

 private:
  vqimg::ImagingHost& real_;
};

}  // namespace vqimg_test
