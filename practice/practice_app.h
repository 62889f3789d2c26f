// Dudarara: swipe practice on the drive's sensor. Holds the device session
// for its whole run, so no other program of the suite uses the drive meanwhile.
#pragma once

#include "mfc.h"

#include <string>

class CPracticeApp : public CWinApp {
 public:
  using CWinApp::CWinApp;
  BOOL InitInstance() override;

  std::string m_strDeviceName;  // for "#DEV_NAME#" in messages
};

// The running program's application object.
inline CPracticeApp& PracticeApp() { return *static_cast<CPracticeApp*>(AfxGetApp()); }
