// Resource ids of the dialog tests: the kit's dialogs as KXPassid hosts
// them, for verify_test.rc and the tests alike.
#pragma once

// The resource script reads these numbers too, so they stay plain macros and the typed tables sit
// behind RC_INVOKED.
#define IDD_VERIFY 2000
#define IDC_VERIFY_BACKGROUND 1034
#define IDB_VERIFY_BACKGROUND 178
#define IDC_VERIFY_STATUS 11022
#define IDC_VERIFY_RESCUE_CHECK 1030
#define IDC_VERIFY_RESCUE_LABEL 1031
#define IDC_VERIFY_CLOSE 1000
#define IDB_CLOSE_NORMAL 129
#define IDB_CLOSE_HOVER 130
#define IDS_VERIFY_TITLE 61242
#define IDS_RESCUE_CHECK_LABEL 61256
#define IDS_SWIPE_PROMPT 177
#define IDS_BAD_CAPTURE 61251
#define IDS_WRONG_FINGER 61252
#define IDS_NONE_ENROLLED 61257
#define IDS_NOT_READY 61245

#define IDD_RESCUE 136
#define IDC_RESCUE_EDIT 1012
#define IDC_RESCUE_LABEL 1026
#define IDS_RESCUE_TITLE 61244
#define IDS_RESCUE_LABEL 61238
#define IDS_RESCUE_OK 61249
#define IDS_RESCUE_CANCEL 61259
#define IDS_RESCUE_REFUSED 61254

#ifndef RC_INVOKED
#include "verify_ids.h"

// The macro picks up the numbers above by name and uses IDB_CLOSE_HOVER for the pressed picture as
// well. CVerifyDlg keeps only a reference to the table, which at namespace scope outlives every
// dialog.
constexpr VerifyDialogIds kTestVerifyIds = VQ_VERIFY_DIALOG_IDS(IDS_VERIFY_TITLE);
// Filled by position, so the order must follow RescueDialogIds: a swap among the UINT members
// would still compile. The last three values have the title name the device, need no open session
// and choose the owner-caption box.
constexpr RescueDialogIds kTestRescueIds = {IDD_RESCUE,
                                            IDC_RESCUE_EDIT,
                                            IDC_RESCUE_LABEL,
                                            IDS_RESCUE_TITLE,
                                            IDS_RESCUE_LABEL,
                                            IDS_RESCUE_OK,
                                            IDS_RESCUE_CANCEL,
                                            IDS_RESCUE_REFUSED,
                                            IDS_NOT_READY,
                                            true,
                                            false,
                                            RescueDialogIds::kOwnerCaptionBox};
#endif
