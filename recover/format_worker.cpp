#include "format_worker.h"

#include <cctype>
#include <cstring>

#include "lun_layout.h"

#include "vqdll.h"

#ifndef VQ_FACTORY_KEY
#error "VQ_FACTORY_KEY comes from the build settings"
#endif
#ifndef VQ_FACTORY_LUN0_WRITE_KEY
#error "VQ_FACTORY_LUN0_WRITE_KEY comes from the build settings"
#endif

const char kMarkerText[10] = {'Q', '-', 'S', 'h', 'e', 'l', 'l', '_', 'A', 'S'};

vqdev::LunLayout g_RecoverLayout;

namespace {

constexpr int kDevice = 0;
constexpr uint8_t kArea0 = 0;
constexpr uint8_t kPrivateArea = 1;

template <size_t N>
void CopyText(char (&to)[N], const std::string& from) {
  std::memset(to, 0, N);
  std::memcpy(to, from.data(), from.size() < N - 1 ? from.size() : N - 1);
}

}  // namespace

void FillRecoverLayout(uint32_t totalSectors, uint32_t keyFolderBytes, const std::string& keyFolder,
                       const std::string& lun0Label, const std::string& lun1Label) {
  vqdev::LunLayout& l = g_RecoverLayout;
  std::memset(&l, 0, sizeof l);
  l.lunCount = 2;
  l.lun0IsCdrom = 1;
  l.reservedKB = kReservedKB;
  l.totalKB = totalSectors / 2;
  l.lunKB[0] = keyFolderBytes / 1024 + 500;
  // Signed: a key folder that leaves LUN 1 no room makes the layout writer
  // refuse the layout, and nothing is written.
  l.lunKB[1] = static_cast<uint32_t>(static_cast<int32_t>(l.totalKB) - static_cast<int32_t>(l.lunKB[0]) -
                                     static_cast<int32_t>(kReservedKB));
  l.lunKB[2] = 0;
  CopyText(l.label[0], lun0Label);
  CopyText(l.label[1], lun1Label);
  CopyText(l.label[2], lun1Label);
  CopyText(l.sourceDir[0], keyFolder);
}

std::atomic<int32_t> g_FormatOutcome{FORMAT_UNCHANGED};

namespace {

struct FactoryKeys {
  const char* privateKey;
  const char* lun0WriteKey;
};

// Both rights of the private unit and LUN 0's write right from no key (as a
// re-laid-out unit has) to the factory keys, then the private unit locked.
// Answers the result of the last key change that decides the run.
int SetFactoryKeys(FormatProgress* p, const FactoryKeys& keys) {
  const char* const noKey = "";
  p->state = FORMAT_READ_KEY;
  int r = VQDLL_ChangeReadKey(kDevice, kPrivateArea, noKey, keys.privateKey);
  if (r != 1) return r;
  p->state = FORMAT_WRITE_KEYS;
  // LUN 0's write key does not decide the result.
  if (VQDLL_ChangeWriteKey(kDevice, kArea0, noKey, keys.lun0WriteKey) == 1) VQDLL_LockWrite(kDevice, kPrivateArea);
  r = VQDLL_ChangeWriteKey(kDevice, kPrivateArea, noKey, keys.privateKey);
  if (r != 1) return r;
  p->state = FORMAT_LOCKS;
  VQDLL_LockWrite(kDevice, kPrivateArea);
  VQDLL_LockRead(kDevice, kPrivateArea);
  return 1;
}

// After a fault part-way the private unit must not stay open without a key
// while the owner's records still say it is protected: every right that
// still has no key gets its factory key (a right that kept its own key
// refuses the change and keeps it), and the unit is locked. Results are
// not looked at: a drive that has gone answers nothing.
void SecureCutShortDrive(const FactoryKeys& keys) {
  const char* const noKey = "";
  VQDLL_ChangeReadKey(kDevice, kPrivateArea, noKey, keys.privateKey);
  VQDLL_ChangeWriteKey(kDevice, kPrivateArea, noKey, keys.privateKey);
  VQDLL_ChangeWriteKey(kDevice, kArea0, noKey, keys.lun0WriteKey);
  VQDLL_LockWrite(kDevice, kPrivateArea);
  VQDLL_LockRead(kDevice, kPrivateArea);
}

}  // namespace

// The keys are set before the records are cleared: a run cut short between
// the two leaves the owner's records with the factory keys, which the unlock
// program tries, instead of cleared records on a unit with no key.
DWORD WINAPI FormatWorkerThread(LPVOID param) {
  FormatProgress* p = static_cast<FormatProgress*>(param);
  static const char kFactoryKey[] = VQ_FACTORY_KEY;
  // Zero-filled past the key, with room for a terminator after 16 characters.
  char lun0WriteKey[17] = {};
  std::strncpy(lun0WriteKey, VQ_FACTORY_LUN0_WRITE_KEY, 16);
  const FactoryKeys keys{kFactoryKey, lun0WriteKey};

  p->done = 0;
  p->state = FORMAT_RELAYOUT;
  vqdev::SetLunLayoutChangedDrive(false);
  int r = VQDLL_MakeLuns(kDevice, &g_RecoverLayout);
  const bool changed = r == 1 || vqdev::LunLayoutChangedDrive();
  if (r == 1) r = SetFactoryKeys(p, keys);
  if (r == 1) {
    uint8_t sector[512];
    std::memset(sector, 0xFF, sizeof sector);
    p->state = FORMAT_RECORDS;
    r = VQDLL_WritePrivateSectors(kDevice, 0, 1, sector);
    if (r != 0) {
      std::memset(sector, 0xFF, sizeof sector);
      std::memcpy(sector + kMarkerOffset, kMarkerText, sizeof kMarkerText);
      r = VQDLL_WritePrivateSectors(kDevice, kMarkerSector, 1, sector);
    }
  }
  if (r != 1 && changed) SecureCutShortDrive(keys);
  VQDLL_CloseDevices();
  g_FormatOutcome = r == 1 ? FORMAT_COMPLETE : changed ? FORMAT_CUT_SHORT : FORMAT_UNCHANGED;
  p->result = r;
  p->done = 1;
  return 0;
}

uint32_t GetFolderSize(const std::string& folder) {
  uint32_t total = 0;
  WIN32_FIND_DATAA d;
  HANDLE f = FindFirstFileA((folder + "\\*.*").c_str(), &d);
  if (f == INVALID_HANDLE_VALUE) return 0;
  do {
    if (std::strcmp(d.cFileName, ".") == 0 || std::strcmp(d.cFileName, "..") == 0) continue;
    if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      total += GetFolderSize(folder + "\\" + d.cFileName);
    } else {
      total += d.nFileSizeLow;
    }
  } while (FindNextFileA(f, &d));
  FindClose(f);
  return total;
}

bool FolderHoldsFiles(const std::string& folder) {
  WIN32_FIND_DATAA d;
  HANDLE f = FindFirstFileA((folder + "\\*.*").c_str(), &d);
  if (f == INVALID_HANDLE_VALUE) return false;
  bool found = false;
  do {
    if (std::strcmp(d.cFileName, ".") == 0 || std::strcmp(d.cFileName, "..") == 0) continue;
    found = (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? FolderHoldsFiles(folder + "\\" + d.cFileName) : true;
  } while (!found && FindNextFileA(f, &d));
  FindClose(f);
  return found;
}

bool RunsFromDriveLetters(const std::string& folder, const std::string& letters) {
  if (folder.size() < 2 || folder[1] != ':') return false;
  const char drive = static_cast<char>(std::toupper(static_cast<unsigned char>(folder[0])));
  for (char l : letters) {
    if (std::toupper(static_cast<unsigned char>(l)) == drive) return true;
  }
  return false;
}
