// KXMenu's start-up: the launcher copies the drive's CD-ROM unit to the
// temporary folder and restarts from the copy with "/M"; the copy makes sure
// it is the only menu, then shows the menu or, on a drive not yet set up,
// starts the enrolment program.
#pragma once

#include "mfc.h"

#include <string>

// The application-exit command a newer instance posts to the open menu.
constexpr UINT ID_APP_EXIT_COMMAND = 0xE141;

class CKXMenuApp : public CWinApp {
 public:
  CKXMenuApp();
  ~CKXMenuApp() override;

  BOOL InitInstance() override;

  bool ReadSetupState();
  bool IsAnotherMenuRunning();
  bool IsStartedFromTempCopy() const;
  void CopyFirstDriveToTemp(const char* targetFolder);

  std::string m_strModuleDir;  // with its trailing "\"
  bool m_bSetupDone = false;
  char m_cLun0Letter = 0;
  HANDLE m_hMenuMutex = nullptr;
  bool m_bMenuMutexMissing = false;  // the last try could not even create it

 private:
  // False when the mutex could not be had: the instance then ends.
  bool WaitForOtherMenusToEnd();
};

inline CKXMenuApp& MenuApp() { return *static_cast<CKXMenuApp*>(AfxGetApp()); }
