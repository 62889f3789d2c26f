// KXPassid: toggles the private unit of the one connected drive. An open unit
// is locked at once; a locked one is unlocked after verification, with both
// access keys renewed.
#pragma once

#include "suite_app.h"

#include <string>

class CKXPassidApp : public CSuiteApp {
 public:
  CKXPassidApp();
  BOOL InitInstance() override;

  // 1 when a current key was found (whatever became of the renewal), else 0.
  int UnLockAndRenewKey();
};

// Locks both rights of the open private unit: write first, then read.
void LockPrivateArea();
