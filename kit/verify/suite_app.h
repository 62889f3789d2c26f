// The application object of a dialog program that hosts the kit's dialogs:
// they leave their outcome in m_nResult and name the drive with
// m_strDeviceName.
#pragma once

#include "mfc.h"

#include <string>

constexpr int RESULT_VERIFIED = 66;
constexpr int RESULT_RESCUE_ACCEPTED = 78;
// The enrolment dialog's outcome when a finger has been stored.
constexpr int RESULT_FINGER_STORED = 78;

class CSuiteApp : public CWinApp {
 public:
  using CWinApp::CWinApp;
  int m_nResult = 0;
  std::string m_strDeviceName;
};

// The running program's application object.
inline CSuiteApp& SuiteApp() { return *static_cast<CSuiteApp*>(AfxGetApp()); }
