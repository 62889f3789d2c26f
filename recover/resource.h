// Resource ids of Radizav.exe.
#pragma once

#define IDD_RECOVER 102
#define IDR_MAINFRAME 128

// The close button has no id of its own here: the dialog binds it to the standard IDCANCEL, which
// Escape also sends.
#define IDC_START 1001
#define IDC_PROGRESS 1002
#define IDC_PERCENT 1003

#define IDS_CONFIRM 142
#define IDS_NO_DEVICE 145
#define IDS_FORMAT_FAILED 212
#define IDS_CONFIGURE 216
#define IDS_REPLUG 223
#define IDS_TITLE 451
#define IDS_DEVICE_WORD 452
#define IDS_START 568
#define IDS_CLOSE 685
#define IDS_LUN0_LABEL 800
#define IDS_LUN1_LABEL 801
