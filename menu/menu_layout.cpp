/*
 * Turns the drive's flags into an ordered list of rectangles and bitmap ids, stacked from top to
 * bottom. A running y starts below the lock button, and each shown button moves it down; the
 * footer lands where y ends and fixes the height. List order matters, because the dialog raises
 * the controls one after the other.
 */
#include "menu_layout.h"

#include "resource.h"

namespace menu {

MenuLayout ComputeMenuLayout(const MenuFlags& flags) {
  MenuLayout out;
  auto& p = out.placements;
  p.push_back({IDC_HEADER, 0, 0, kMenuWidth, kHeaderHeight, 0, 0, 0});
  if (flags[FLAG_LOCKED]) {
    p.push_back({IDC_RUN_PASSID, 0, kHeaderHeight, kMenuWidth, kButtonHeight, IDB_PASSID_LOCKED,
                 IDB_PASSID_LOCKED_HOVER, IDB_PASSID_LOCKED_PRESSED});
  } else {
    p.push_back({IDC_RUN_PASSID, 0, kHeaderHeight, kMenuWidth, kButtonHeight, IDB_PASSID_OPEN, IDB_PASSID_OPEN_HOVER,
                 IDB_PASSID_OPEN_PRESSED});
  }
  int y = kHeaderHeight + kButtonHeight;
  // A button that is off takes no room. With every option on, five buttons bring y from 94 to 469.
  auto stack = [&](bool shown, int control, int normal, int hover, int pressed) {
    if (!shown) return;
    p.push_back({control, 0, y, kMenuWidth, kButtonHeight, normal, hover, pressed});
    y += kButtonHeight;
  };
  stack(flags[FLAG_MAIL], IDC_RUN_MAIL, IDB_MAIL, IDB_MAIL_HOVER, IDB_MAIL_PRESSED);
  stack(flags[FLAG_BANK], IDC_RUN_BANK, IDB_BANK, IDB_BANK_HOVER, IDB_BANK_PRESSED);
  stack(flags[FLAG_VEILOCK], IDC_RUN_VEILOCK, IDB_VEILOCK, IDB_VEILOCK_HOVER, IDB_VEILOCK_PRESSED);
  stack(true, IDC_RUN_ENROLL, IDB_ENROLL, IDB_ENROLL_HOVER, IDB_ENROLL_PRESSED);
  stack(flags[FLAG_PRACTICE], IDC_RUN_PRACTICE, IDB_PRACTICE, IDB_PRACTICE_HOVER, IDB_PRACTICE_PRESSED);
  p.push_back({IDC_FOOTER, 0, y, kMenuWidth, kFooterHeight, 0, 0, 0});
  // The close button stands on the footer: placed after it, so it is above it.
  p.push_back({IDC_CLOSE, kCloseX, y, kCloseSize, kCloseSize, IDB_CLOSE, IDB_CLOSE_HOVER, IDB_CLOSE_HOVER});
  // For y = 469 that is 469 + 46 = 515.
  out.height = y + kFooterHeight;
  return out;
}

}  // namespace menu
