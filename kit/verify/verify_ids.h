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

// The verification dialog's ids under the names verify_dialogs.rc uses, as
// the including file's resource.h numbers them; programs differ only in the
// title string. A macro, since each program's numbers are its own.
#define VQ_VERIFY_DIALOG_IDS(title)                                                                                   \
  VerifyDialogIds {                                                                                                   \
    IDD_VERIFY, IDC_VERIFY_BACKGROUND, IDB_VERIFY_BACKGROUND, IDC_VERIFY_STATUS, IDC_VERIFY_RESCUE_CHECK,             \
        IDC_VERIFY_RESCUE_LABEL, IDC_VERIFY_CLOSE, IDB_CLOSE_NORMAL, IDB_CLOSE_HOVER, IDB_CLOSE_HOVER, (title),       \
        IDS_RESCUE_CHECK_LABEL, IDS_SWIPE_PROMPT, IDS_BAD_CAPTURE, IDS_WRONG_FINGER, IDS_NONE_ENROLLED, IDS_NOT_READY \
  }

struct RescueDialogIds {
  enum BoxKind { kOwnerCaptionBox, kAppTitleBox };
  UINT dialogTemplate;
  UINT edit, label;
  UINT strTitle, strLabel, strOk, strCancel, strRefusal, strNotReady;
  bool titleNamesDevice;     // "#DEV_NAME#" in the title is replaced
  bool requiresOpenSession;  // refuse every password without a device session
  BoxKind box;
};
