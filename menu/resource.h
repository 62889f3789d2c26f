// Resource ids of KXMenu.
#pragma once

#define IDR_MAINFRAME 128

// Strings
#define IDS_TRAY_TIP 1
#define IDS_TRAY_EXIT 2
#define IDS_TRAY_OPEN 3
#define IDS_APP_TITLE 57344

#define IDD_KXMENU_DIALOG 102

// Pictures: header and footer, each button's normal / hover / pressed
// picture, the lock button's locked set and the close button.
#define IDB_HEADER 130
#define IDB_PASSID_OPEN 131
#define IDB_MAIL 132
#define IDB_BANK 133
#define IDB_VEILOCK 134
#define IDB_ENROLL 135
#define IDB_PRACTICE 136
#define IDB_FOOTER 137
#define IDB_PASSID_OPEN_HOVER 138
#define IDB_MAIL_HOVER 139
#define IDB_BANK_HOVER 140
#define IDB_VEILOCK_HOVER 141
#define IDB_ENROLL_HOVER 142
#define IDB_PRACTICE_HOVER 143
#define IDB_PASSID_OPEN_PRESSED 144
#define IDB_MAIL_PRESSED 145
#define IDB_BANK_PRESSED 146
#define IDB_VEILOCK_PRESSED 147
#define IDB_ENROLL_PRESSED 148
#define IDB_PRACTICE_PRESSED 149
#define IDB_PASSID_LOCKED 150
#define IDB_PASSID_LOCKED_HOVER 151
#define IDB_PASSID_LOCKED_PRESSED 152
#define IDB_CLOSE 153
#define IDB_CLOSE_HOVER 154

#define IDC_HEADER 1000
#define IDC_RUN_PASSID 1001
#define IDC_RUN_MAIL 1002
#define IDC_RUN_BANK 1003
#define IDC_RUN_VEILOCK 1004
#define IDC_RUN_ENROLL 1005
#define IDC_RUN_PRACTICE 1006
#define IDC_FOOTER 1007
#define IDC_CLOSE 1008

// Context menu of the notification icon.
#define ID_TRAY_EXIT 2
#define ID_TRAY_OPEN 3
