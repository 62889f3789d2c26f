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
  std::atomic<int32_t> state{0};   // 0 before the worker starts; 1, then 3 to 5 (keys), then 2 (records)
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

// What a finished run left on the drive, for the user to be told.
enum FormatOutcome : int32_t {
  FORMAT_COMPLETE = 1,   // the factory state
  FORMAT_UNCHANGED = 2,  // nothing that changes the drive was sent
  FORMAT_CUT_SHORT = 3,  // part-way: only a further run completes it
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

// The outcome of the worker's last run; written before `done`.
extern std::atomic<int32_t> g_FormatOutcome;

// Bytes of every file below a folder (32-bit sum); 0 for a missing folder.
uint32_t GetFolderSize(const std::string& folder);

// A file anywhere below the folder; false for a missing folder.
bool FolderHoldsFiles(const std::string& folder);

// The folder lies on one of the drive letters given ("EF": the letters of
// LUN 0 and LUN 1).
bool RunsFromDriveLetters(const std::string& folder, const std::string& letters);
