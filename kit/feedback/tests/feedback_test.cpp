/*
 * Tests the feedback sounds, the sound files, the device-name replacement and the message box
 * captions. The Sounds fixture swaps the sound call for a recorder, while the other tests use the
 * real system calls. Caption tests need a second thread, because a message box blocks the thread
 * that shows it until it is closed.
 */
#include "feedback.h"

#include "app.h"

#include <gtest/gtest.h>

#include <mmsystem.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

CWinApp g_testApp("Feedback Test App");

struct SoundCall {
  std::string name;
  DWORD flags;
};
std::vector<SoundCall> g_calls;

BOOL RecordSound(const char* name, HMODULE, DWORD flags) {
  // A stop call passes a null name and is recorded as an empty string, which tells it apart from a
  // played file.
  g_calls.push_back({name ? name : "", flags});
  return TRUE;
}

class Sounds : public ::testing::Test {
 protected:
  void SetUp() override {
    g_calls.clear();
    SetPlaySoundForTesting(&RecordSound);
  }
  // Null puts the real PlaySoundA back, which RealSound depends on when it runs in the same
  // process.
  void TearDown() override { SetPlaySoundForTesting(nullptr); }
};

TEST_F(Sounds, KindsPlayTheirFilesSynchronouslyWithoutDefault) {
  struct Case {
    int kind;
    const char* file;
  };
  for (const Case c : {Case{0, "ding.wav"}, Case{1, "chord.wav"}, Case{2, "chimes.wav"}}) {
    g_calls.clear();
    EXPECT_TRUE(PlayFeedbackSound(c.kind));
    // Stop first, then the file, then the player's release stops again.
    ASSERT_EQ(g_calls.size(), 3u) << c.kind;
    EXPECT_EQ(g_calls[0].name, "");
    EXPECT_EQ(g_calls[1].name, c.file);
    EXPECT_EQ(g_calls[1].flags, static_cast<DWORD>(SND_FILENAME | SND_SYNC | SND_NODEFAULT));
    EXPECT_EQ(g_calls[2].name, "");
  }
}

TEST_F(Sounds, OtherKindsPlayNothing) {
  for (int kind : {3, -1, 100}) EXPECT_FALSE(PlayFeedbackSound(kind));
  EXPECT_TRUE(g_calls.empty());
}

TEST(RealSound, MissingFileIsNotPlayedAndReturnsAtOnce) {
  CWavePlayer player;
  const DWORD start = GetTickCount();
  // Plays through the real system call: SND_NODEFAULT makes a missing file fail instead of
  // sounding the default beep.
  EXPECT_FALSE(player.Play("no-such-sound-file.wav"));
  EXPECT_LT(GetTickCount() - start, 5000u);
}

// The programs find their sounds beside them: real PCM wave files with sound in them.
TEST(SoundFiles, ShipBesideThePrograms) {
  char exe[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, exe, MAX_PATH);
  std::string dir = exe;
  // Keeps the trailing separator, so the file name can be appended directly: "C:\t\a.exe" gives
  // "C:\t\".
  dir = dir.substr(0, dir.find_last_of("\\/") + 1);
  for (const char* name : {"ding.wav", "chord.wav", "chimes.wav"}) {
    HANDLE f = CreateFileA((dir + name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE) << name;
    std::string data(GetFileSize(f, nullptr), '\0');
    DWORD got = 0;
    ReadFile(f, data.data(), static_cast<DWORD>(data.size()), &got, nullptr);
    CloseHandle(f);
    // A plain PCM wave file has a 44-byte header, so anything longer carries sample data.
    ASSERT_GT(got, 44u) << name;
    EXPECT_EQ(data.substr(0, 4), "RIFF") << name;
    EXPECT_EQ(data.substr(8, 8), "WAVEfmt ") << name;
    // Offset 20 holds the low byte of the format tag, and 1 means uncompressed PCM.
    EXPECT_EQ(data[20], 1) << name << ": PCM";
    int loud = 0;
    for (size_t i = 44; i + 1 < data.size(); i += 2) {
      // Joins two bytes, low one first, into a signed 16-bit sample: 0x41 0x1F gives 0x1F41 =
      // 8001, which just counts as loud. The casts to uint8_t keep a low byte of 0x80 or more from
      // spreading its sign over the high byte.
      const int16_t v = static_cast<int16_t>(static_cast<uint8_t>(data[i]) | (static_cast<uint8_t>(data[i + 1]) << 8));
      if (v > 8000 || v < -8000) ++loud;
    }
    EXPECT_GT(loud, 100) << name << " is silent";
  }
}

TEST(DeviceName, EveryTokenIsReplaced) {
  struct Case {
    const char* text;
    const char* name;
    const char* expected;
  };
  // Covers two adjacent tokens, a name equal to the token, which would loop forever if the search
  // restarted at the inserted text, and a token without its closing mark, which stays as it is.
  for (const Case c : {Case{"Your #DEV_NAME# is not ready ! Please re-plug it.", "Q-Drive",
                            "Your Q-Drive is not ready ! Please re-plug it."},
                       Case{"#DEV_NAME##DEV_NAME#", "ab", "abab"}, Case{"no token here", "X", "no token here"},
                       Case{"#DEV_NAME#", "#DEV_NAME#", "#DEV_NAME#"}, Case{"#DEV_NAME", "X", "#DEV_NAME"}}) {
    EXPECT_EQ(ReplaceDeviceName(c.text, c.name), c.expected);
  }
}

BOOL CALLBACK FindOwnBox(HWND h, LPARAM p) {
  DWORD pid = 0;
  GetWindowThreadProcessId(h, &pid);
  char cls[32] = {};
  GetClassNameA(h, cls, sizeof cls);
  // "#32770" is the window class of system dialogs, message boxes included. The process check
  // keeps the test from picking up, and closing, a box of another program.
  if (pid == GetCurrentProcessId() && std::string(cls) == "#32770" && IsWindowVisible(h)) {
    *reinterpret_cast<HWND*>(p) = h;
    // Returning FALSE ends the enumeration at the first match.
    return FALSE;
  }
  return TRUE;
}

// Reads the caption of the message box this process shows, then closes it.
std::string CaptionOfNextBox(std::function<void()> show) {
  std::string caption = "<no box>";
  std::atomic<bool> done{false};
  std::thread watcher([&] {
    // Looks about every 10 ms for up to 500 rounds, roughly 5 seconds, and stops early once show
    // has returned.
    for (int i = 0; i < 500 && !done; ++i) {
      HWND box = nullptr;
      EnumWindows(FindOwnBox, reinterpret_cast<LPARAM>(&box));
      if (box) {
        char text[1024] = {};
        GetWindowTextA(box, text, sizeof text);
        caption = text;
        // Acts like a press of the OK button. It is posted, so the watcher does not wait for the
        // thread that runs the box.
        PostMessageA(box, WM_COMMAND, IDOK, 0);
        return;
      }
      Sleep(10);
    }
  });
  show();
  done = true;
  // The watcher writes caption without a lock, so it must have ended before the text is read.
  watcher.join();
  return caption;
}

TEST(MessageBoxCaption, TakenFromTheOwnerAndCutAt259) {
  HWND owner = CreateWindowA("STATIC", "", WS_POPUP | WS_VISIBLE, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(owner, nullptr);
  // Of the 300 characters, 259 fit into the 260-byte caption buffer beside the terminator.
  const std::string longTitle(300, 'T');
  SetWindowTextA(owner, longTitle.c_str());
  EXPECT_EQ(CaptionOfNextBox([&] { MessageBoxWithCaption(owner, "text", MB_OK | MB_ICONINFORMATION); }),
            std::string(259, 'T'));
  SetWindowTextA(owner, "Change password");
  EXPECT_EQ(CaptionOfNextBox([&] { MessageBoxWithCaption(owner, "text", MB_OK); }), "Change password");
  DestroyWindow(owner);
}

TEST(MessageBoxCaption, EmptyWithoutOwner) {
  EXPECT_EQ(CaptionOfNextBox([] { MessageBoxWithCaption(nullptr, "text", MB_OK); }), "");
}

}  // namespace
