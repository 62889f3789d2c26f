#include "check_key.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// Holds the suite mutex on a thread of its own, as another program would.
class MutexHolder {
 public:
  MutexHolder() {
    thread_ = std::thread([this] {
      HANDLE m = CreateMutexA(nullptr, FALSE, "VQ_ZT7340");
      WaitForSingleObject(m, INFINITE);
      SetEvent(held_);
      WaitForSingleObject(release_, INFINITE);
      ReleaseMutex(m);
      CloseHandle(m);
    });
    WaitForSingleObject(held_, INFINITE);
  }
  ~MutexHolder() {
    SetEvent(release_);
    thread_.join();
    CloseHandle(held_);
    CloseHandle(release_);
  }

 private:
  HANDLE held_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE release_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::thread thread_;
};

TEST(SuiteMutex, BusyWhileAnotherHoldsIt) {
  MutexHolder other;
  const DWORD start = GetTickCount();
  EXPECT_EQ(AcquireSuiteMutex(), nullptr);
  EXPECT_GE(GetTickCount() - start, 400u);
  EXPECT_EQ(OpenDeviceSession(), SESSION_MUTEX_BUSY);
  EXPECT_FALSE(IsSessionOpen());
  EXPECT_EQ(SessionDevice, -1);
}

TEST(SuiteMutex, AbandonedMutexIsRefusedAndGivenBack) {
  std::thread([] {
    HANDLE m = CreateMutexA(nullptr, FALSE, "VQ_ZT7340");
    WaitForSingleObject(m, INFINITE);
    // The thread ends holding it: the mutex is abandoned.
  }).join();
  HANDLE keep = CreateMutexA(nullptr, FALSE, "VQ_ZT7340");  // keeps the object alive
  EXPECT_EQ(AcquireSuiteMutex(), nullptr);
  // The next attempt, from another thread, finds it free.
  HANDLE got = nullptr;
  std::thread([&] {
    got = AcquireSuiteMutex();
    if (got) {
      ReleaseMutex(got);
      CloseHandle(got);
    }
  }).join();
  EXPECT_NE(got, nullptr);
  CloseHandle(keep);
}

TEST(DeviceSession, CloseWhenNothingIsOpenIsHarmless) {
  CloseDeviceSession();
  CloseDeviceSession();
  EXPECT_FALSE(IsSessionOpen());
  EXPECT_EQ(SessionDevice, -1);
}

}  // namespace
