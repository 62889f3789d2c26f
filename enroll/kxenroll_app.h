// KXEnroll: records fingers, their security level and the rescue password.
// Holds the device session for its whole run; sets up a drive that has
// never been set up, asks for verification when protection is on, and runs
// the finger map.
#pragma once

#include "suite_app.h"

class CKXEnrollApp : public CSuiteApp {
 public:
  CKXEnrollApp();
  BOOL InitInstance() override;
};
