// The desktop escape routes that stay switched off while the screen is
// locked: task manager, workstation lock, password change and log-off in the
// current user's policies, and on the Windows 9x family the running screen
// saver entry. Values the user had before a lock are kept aside in the
// registry and put back at unlock, also when an earlier lock never ended.
#pragma once

#include <windows.h>

// On: the four policy values := 1. Off: each back to what it was before the
// lock (deleted when it did not exist). Failures are silent.
void SetLockPolicies(bool on);

// "SCRNSAVE.EXE" under "Control Panel\Desktop" := this program (on) or back
// to its earlier state (off), with the system told whether a screen saver
// runs. 1 when the desktop key could be opened (it is never created), else 0.
int SetIdleSaverEntry(bool on);

// 3 Windows 95/98, 4 Windows ME, 5 the NT family.
int GetOSClass();
int OsClassOf(DWORD platformId, DWORD majorVersion, DWORD minorVersion);
// Classes that take the screen-saver entry.
constexpr int kLastNineXClass = 4;

// Where the values from before a lock are kept until the unlock.
extern const char kSavedPoliciesKey[];

// The lock program's single-instance mutex, held for as long as a lock runs.
extern const char kLockMutexName[];

// A lock that ended without a verified user (killed, crashed, its session
// ended) leaves its values kept aside. When no lock runs, they are put back
// as the unlock would have done; true when such a lock was found.
bool RestoreUnfinishedLock();
// The same for a caller that holds the lock's mutex itself.
bool RestoreKeptLockValues();
