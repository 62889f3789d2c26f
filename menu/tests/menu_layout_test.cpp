// The menu's stacking: which pictures go where for each combination of the
// drive's flags, and that the column has no gap and no overlap.
#include "menu_layout.h"

#include "resource.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <string>

namespace {

using menu::ComputeMenuLayout;
using menu::MenuFlags;

// A control placed twice would keep only its last placement here, so the flushness check walks the
// original list instead of this map.
std::map<int, menu::Placement> ById(const menu::MenuLayout& l) {
  std::map<int, menu::Placement> m;
  for (const auto& p : l.placements) m[p.control] = p;
  return m;
}

struct Case {
  const char* name;
  MenuFlags flags;
  std::map<int, int> tops;  // control -> y of every control placed
  int height;
};

class MenuLayoutTable : public ::testing::TestWithParam<Case> {};

// Checks each flag set in two ways: against the table's fixed positions, and by adding up the
// heights of the pieces in list order.
TEST_P(MenuLayoutTable, StacksTheShownButtonsWithoutGaps) {
  const Case& c = GetParam();
  const menu::MenuLayout l = ComputeMenuLayout(c.flags);
  EXPECT_EQ(l.width, 264);
  EXPECT_EQ(l.height, c.height);
  const auto placed = ById(l);
  // Equal sizes, together with the lookup of each expected control below, rule out both a missing
  // button and an extra one.
  ASSERT_EQ(placed.size(), c.tops.size());
  for (const auto& [control, y] : c.tops) {
    // Stops the test before at() would throw for an absent control.
    ASSERT_TRUE(placed.count(control)) << "control " << control;
    EXPECT_EQ(placed.at(control).y, y) << "control " << control;
  }
  // Every piece but the close button sits flush under the one before it.
  int y = 0;
  for (const auto& p : l.placements) {
    // It shares the footer's y, so counting its 34 pixels would push the sum past the column's
    // end.
    if (p.control == IDC_CLOSE) continue;
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.width, 264);
    EXPECT_EQ(p.y, y) << "control " << p.control;
    y += p.height;
  }
  // For BothOptions the sum is 19 + 4 * 75 + 46 = 365.
  EXPECT_EQ(y, l.height);
}

// EveryButton turns on the mail and bank flags, which the dialog itself keeps off, so their places
// in the stack are covered too. NoOption alone sets the lock flag; the lock button still stands at
// 19. The case names become part of the test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Flags, MenuLayoutTable,
    ::testing::Values(
        Case{"BothOptions",
             {false, false, false, true, true},
             {{IDC_HEADER, 0},
              {IDC_RUN_PASSID, 19},
              {IDC_RUN_VEILOCK, 94},
              {IDC_RUN_ENROLL, 169},
              {IDC_RUN_PRACTICE, 244},
              {IDC_FOOTER, 319},
              {IDC_CLOSE, 319}},
             365},
        Case{"NoOption",
             {true, false, false, false, false},
             {{IDC_HEADER, 0}, {IDC_RUN_PASSID, 19}, {IDC_RUN_ENROLL, 94}, {IDC_FOOTER, 169}, {IDC_CLOSE, 169}},
             215},
        Case{"PracticeOnly",
             {false, false, false, false, true},
             {{IDC_HEADER, 0},
              {IDC_RUN_PASSID, 19},
              {IDC_RUN_ENROLL, 94},
              {IDC_RUN_PRACTICE, 169},
              {IDC_FOOTER, 244},
              {IDC_CLOSE, 244}},
             290},
        Case{"EveryButton",
             {false, true, true, true, true},
             {{IDC_HEADER, 0},
              {IDC_RUN_PASSID, 19},
              {IDC_RUN_MAIL, 94},
              {IDC_RUN_BANK, 169},
              {IDC_RUN_VEILOCK, 244},
              {IDC_RUN_ENROLL, 319},
              {IDC_RUN_PRACTICE, 394},
              {IDC_FOOTER, 469},
              {IDC_CLOSE, 469}},
             515}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// The two flag sets differ in the lock flag alone, so a change of pictures can come from nothing
// else.
TEST(MenuLayout, LockButtonPicturesFollowTheLockState) {
  const auto open = ById(ComputeMenuLayout({false, false, false, true, true})).at(IDC_RUN_PASSID);
  EXPECT_EQ(open.normal, IDB_PASSID_OPEN);
  EXPECT_EQ(open.hover, IDB_PASSID_OPEN_HOVER);
  EXPECT_EQ(open.pressed, IDB_PASSID_OPEN_PRESSED);
  const auto locked = ById(ComputeMenuLayout({true, false, false, true, true})).at(IDC_RUN_PASSID);
  EXPECT_EQ(locked.normal, IDB_PASSID_LOCKED);
  EXPECT_EQ(locked.hover, IDB_PASSID_LOCKED_HOVER);
  EXPECT_EQ(locked.pressed, IDB_PASSID_LOCKED_PRESSED);
}

// The close button must lie wholly inside the footer: 219 + 34 = 253 fits in 264, and its height
// of 34 fits in 46.
TEST(MenuLayout, CloseButtonStandsOnTheFooterAboveIt) {
  const menu::MenuLayout l = ComputeMenuLayout(menu::kDefaultFlags);
  // Without two entries, size() - 2 would wrap round, as the type is unsigned.
  ASSERT_GE(l.placements.size(), 2u);
  const auto& footer = l.placements[l.placements.size() - 2];
  const auto& close = l.placements.back();
  EXPECT_EQ(footer.control, IDC_FOOTER);
  EXPECT_EQ(close.control, IDC_CLOSE);  // placed last: on top of the footer
  EXPECT_EQ(close.x, 219);
  EXPECT_EQ(close.y, footer.y);
  EXPECT_EQ(close.width, 34);
  EXPECT_EQ(close.height, 34);
  EXPECT_LE(close.x + close.width, footer.width);
  EXPECT_LE(close.y + close.height, footer.y + footer.height);
  EXPECT_EQ(close.normal, IDB_CLOSE);
  EXPECT_EQ(close.hover, IDB_CLOSE_HOVER);
  // The close button has no pressed picture of its own and reuses the hover one.
  EXPECT_EQ(close.pressed, IDB_CLOSE_HOVER);
}

// With the four option flags on, each button in the table is placed, so at() finds it.
TEST(MenuLayout, ButtonPicturesByState) {
  const auto all = ById(ComputeMenuLayout({false, true, true, true, true}));
  const std::map<int, std::array<int, 3>> want = {
      {IDC_RUN_MAIL, {IDB_MAIL, IDB_MAIL_HOVER, IDB_MAIL_PRESSED}},
      {IDC_RUN_BANK, {IDB_BANK, IDB_BANK_HOVER, IDB_BANK_PRESSED}},
      {IDC_RUN_VEILOCK, {IDB_VEILOCK, IDB_VEILOCK_HOVER, IDB_VEILOCK_PRESSED}},
      {IDC_RUN_ENROLL, {IDB_ENROLL, IDB_ENROLL_HOVER, IDB_ENROLL_PRESSED}},
      {IDC_RUN_PRACTICE, {IDB_PRACTICE, IDB_PRACTICE_HOVER, IDB_PRACTICE_PRESSED}}};
  for (const auto& [control, ids] : want) {
    const auto& p = all.at(control);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ((std::array<int, 3>{p.normal, p.hover, p.pressed}), ids) << "control " << control;
  }
}

}  // namespace
