// Which dialog the lock brings to the front: the deepest one it owns, the
// first of equals in window order, never a dialog of someone else.
#include "window_depth.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class WindowDepth : public ::testing::Test {
 protected:
  HWND Make(const char* cls, HWND owner) {
    HWND w = CreateWindowExA(0, cls, "", WS_POPUP, 0, 0, 10, 10, owner, nullptr, GetModuleHandleA(nullptr), nullptr);
    EXPECT_NE(w, nullptr);
    made_.push_back(w);
    return w;
  }
  HWND Dialog(HWND owner) { return Make("#32770", owner); }
  static void ToTop(HWND w) { SetWindowPos(w, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE); }
  void TearDown() override {
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) DestroyWindow(*it);
  }
  std::vector<HWND> made_;
};

TEST_F(WindowDepth, DepthFollowsTheOwnersToTheLock) {
  HWND lock = Dialog(nullptr);
  HWND verify = Dialog(lock);
  HWND rescue = Dialog(verify);
  HWND box = Dialog(rescue);
  HWND stranger = Dialog(nullptr);
  HWND strangersBox = Dialog(stranger);
  EXPECT_EQ(WindowDepthBelow(lock, lock), 0);
  EXPECT_EQ(WindowDepthBelow(verify, lock), 1);
  EXPECT_EQ(WindowDepthBelow(rescue, lock), 2);
  EXPECT_EQ(WindowDepthBelow(box, lock), 3);
  EXPECT_EQ(WindowDepthBelow(stranger, lock), -1);
  EXPECT_EQ(WindowDepthBelow(strangersBox, lock), -1);
}

TEST_F(WindowDepth, TheDeepestDialogOfTheLockIsBroughtForward) {
  HWND lock = Dialog(nullptr);
  EXPECT_EQ(DeepestDialogOf(lock), lock) << "alone, the lock itself";
  HWND verify = Dialog(lock);
  HWND rescue = Dialog(verify);
  // Deeper windows that are not dialogs, or not the lock's, do not count.
  Make("STATIC", rescue);
  HWND stranger = Dialog(nullptr);
  HWND deepStranger = Dialog(Dialog(Dialog(Dialog(stranger))));
  ToTop(deepStranger);
  EXPECT_EQ(DeepestDialogOf(lock), rescue);
}

TEST_F(WindowDepth, OfEqualDepthsTheFirstInWindowOrderIsKept) {
  HWND lock = Dialog(nullptr);
  HWND first = Dialog(lock);
  HWND second = Dialog(lock);
  ToTop(first);
  EXPECT_EQ(DeepestDialogOf(lock), first);
  ToTop(second);
  EXPECT_EQ(DeepestDialogOf(lock), second);
}

}  // namespace
