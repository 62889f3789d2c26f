// Where the menu's pictures go: a column 264 pixels wide, the header on top,
// then the lock button, the optional buttons, the enrolment button and the
// footer with the close button. Portable, so that the stacking rules are
// checked without a window.
#pragma once

#include <array>
#include <vector>

namespace menu {

// The five menu flags, in the order the drive's state fills them.
enum MenuFlag { FLAG_LOCKED = 0, FLAG_MAIL = 1, FLAG_BANK = 2, FLAG_VEILOCK = 3, FLAG_PRACTICE = 4 };
using MenuFlags = std::array<bool, 5>;

// Before the drive has been read.
constexpr MenuFlags kDefaultFlags = {true, false, false, true, true};

constexpr int kMenuWidth = 264;
constexpr int kHeaderHeight = 19;
constexpr int kButtonHeight = 75;
constexpr int kFooterHeight = 46;
constexpr int kCloseX = 219;
constexpr int kCloseSize = 34;

struct Placement {
  int control;  // dialog control id
  int x, y, width, height;
  int normal, hover, pressed;  // bitmap ids; 0 = the template's picture stays
};

struct MenuLayout {
  std::vector<Placement> placements;  // in the order they are placed
  int width = kMenuWidth;
  int height = 0;
};

MenuLayout ComputeMenuLayout(const MenuFlags& flags);

}  // namespace menu
