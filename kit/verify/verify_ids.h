// The resource ids under which a program carries the verification and
// rescue-password dialogs. Each program fills them from its resource.h, the
// one place its numbers are written; verify_dialogs.rc takes the same names.
#pragma once

#include <windows.h>

struct VerifyDialogIds {
  UINT dialogTemplate;
  UINT background, backgroundBitmap;
  UINT status;
  UINT rescueCheck, rescueLabel;
  UINT closeButton, closeNormal, closeHover, closePressed;
  UINT strTitle, strCheckLabel, strSwipePrompt, strBadCapture, strWrongFinger, strNoneEnrolled, strNotReady;
};

struct RescueDialogIds {
  enum BoxKind { kOwnerCaptionBox, kAppTitleBox };
  UINT dialogTemplate;
  UINT edit, label;
  UINT strTitle, strLabel, strOk, strCancel, strRefusal, strNotReady;
  bool titleNamesDevice;     // "#DEV_NAME#" in the title is replaced
  bool requiresOpenSession;  // refuse every password without a device session
  BoxKind box;
};
