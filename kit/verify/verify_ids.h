// The resource ids under which each program carries the verification and
// rescue-password dialogs.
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

// KXEnroll
constexpr VerifyDialogIds kEnrollVerifyIds = {103, 1029, 216,  1040, 1024, 1025, 1039, 235, 236,
                                              236, 2056, 2049, 2000, 2019, 2043, 2051, 2057};
constexpr RescueDialogIds kEnrollRescueIds = {105,  1038, 1026, 2056,  2048, 2054,
                                              2053, 2044, 2057, false, true, RescueDialogIds::kOwnerCaptionBox};
// KXPassid
constexpr VerifyDialogIds kPassidVerifyIds = {2000, 1034,  178,   11022, 1030,  1031,  1000,  129,  130,
                                              130,  61242, 61256, 177,   61251, 61252, 61257, 61245};
constexpr RescueDialogIds kPassidRescueIds = {136,   1012,  1026,  61244, 61238, 61249,
                                              61259, 61254, 61245, true,  false, RescueDialogIds::kOwnerCaptionBox};
// Veilock
constexpr VerifyDialogIds kVeilockVerifyIds = {2000, 1007, 139, 11022, 1005, 1006, 11008, 145, 146,
                                               146,  1,    2,   15,    4,    7,    6,     17};
constexpr RescueDialogIds kVeilockRescueIds = {136, 1012, 1026, 1,     8,     12,
                                               11,  5,    17,   false, false, RescueDialogIds::kAppTitleBox};
