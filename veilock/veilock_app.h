// Veilock: covers the desktop with a topmost full-screen movie until the
// owner of the drive that locked it proves who they are.
#pragma once

#include "suite_app.h"

class CVeilockApp : public CSuiteApp {
 public:
  CVeilockApp();
  BOOL InitInstance() override;

  int m_bUnlocking = 0;  // 1 while an unlock attempt runs
};

CVeilockApp& VeilockApp();
