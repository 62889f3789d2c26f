// The re-format of the drive, run on a worker thread while the dialog polls
// FormatProgress: re-layout, cleared records, factory access keys.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "lun_layout.h"

// Shared by the dialog thread and the worker, without a lock: the worker
// writes `state` as it goes, then `result`, then `done` last.
struct FormatProgress {
  std::atomic<int32_t> reserved{0};
  std::atomic<int32_t> state{0};   // 0 before the worker starts, then 1 to 5
  std::atomic<int32_t> done{0};    // 1 once the worker has finished
  std::atomic<int32_t> result{0};  // valid once done is 1
};
static_assert(sizeof(FormatProgress) == 16, "four 32-bit values");

enum FormatState : int32_t {
  FORMAT_RELAYOUT = 1,
  FORMAT_RECORDS = 2,
  FORMAT_READ_KEY = 3,
  FORMAT_WRITE_KEYS = 4,
  FORMAT_LOCKS = 5,
};

constexpr uint32_t kReservedKB = 512;
constexpr uint32_t kMarkerSector = 515;
constexpr int kMarkerOffset = 372;
extern const char kMarkerText[10];  // "Q-Shell_AS", without a terminator

// The layout the worker hands to VQDLL_MakeLuns; filled before the worker
// starts and only read afterwards.
extern vqdev::LunLayout g_RecoverLayout;

// Fills g_RecoverLayout: LUN 0 a CD-ROM unit of the key folder's content,
// LUN 1 a disk of the rest of the drive.
void FillRecoverLayout(uint32_t totalSectors, uint32_t keyFolderBytes, const std::string& keyFolder,
                       const std::string& lun0Label, const std::string& lun1Label);

// Thread procedure; its argument is the FormatProgress record.
DWORD WINAPI FormatWorkerThread(LPVOID param);

// Bytes of every file below a folder (32-bit sum); 0 for a missing folder.
uint32_t GetFolderSize(const std::string& folder);

