// Trace records reach a viewer window of the right class and caption, and
// nothing is sent while none runs. One process-wide viewer handle is
// cached, so the steps run in order inside one test.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "fixture.h"

namespace vqtest {
namespace {

struct Received {
  WPARAM wParam;
  ULONG_PTR dwData;
  DWORD cbData;
  std::vector<uint8_t> bytes;
};
std::vector<Received> g_received;

LRESULT CALLBACK ViewerProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_COPYDATA) {
    const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    const auto* p = static_cast<const uint8_t*>(cds->lpData);
    g_received.push_back({wParam, cds->dwData, cds->cbData, std::vector<uint8_t>(p, p + cds->cbData)});
    return TRUE;
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

HWND MakeWindow(const char* caption) {
  static bool registered = false;
  if (!registered) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = ViewerProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "WXDebugForm";
    registered = RegisterClassA(&wc) != 0;
  }
  return CreateWindowExA(0, "WXDebugForm", caption, WS_OVERLAPPED, 0, 0, 100, 100, nullptr, nullptr,
                         GetModuleHandleA(nullptr), nullptr);
}

std::string Message(const Received& r) {
  std::string m(reinterpret_cast<const char*>(&r.bytes[17]), 80);
  return m.substr(0, m.find_last_not_of(' ') + 1);
}

using TraceTest = FakeDriveTest;

TEST_F(TraceTest, RecordsGoOnlyToTheViewerWindow) {
  // No viewer: nothing sent, and the library works as before.
  EXPECT_EQ(DebugTrace("nobody listens", 0, " ", 0), 0);
  ASSERT_EQ(VQDLL_EnumerateDevices(), 1);

  // A window of the class with another caption is not the viewer.
  HWND other = MakeWindow("Some Other Window");
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(DebugTrace("still nobody", 0, " ", 0), 0);
  EXPECT_TRUE(g_received.empty());

  // Once the viewer runs, the next call finds it.
  HWND viewer = MakeWindow("Norvel's Debug Window");
  ASSERT_NE(viewer, nullptr);
  const std::string longText(100, 'L');
  EXPECT_EQ(DebugTrace(longText.c_str(), 7, "abc", 0x11223344), 1);
  ASSERT_EQ(g_received.size(), 1u);
  const Received& r = g_received[0];
  EXPECT_EQ(r.wParam, 7u);
  EXPECT_EQ(r.dwData, 1u);
  EXPECT_EQ(r.cbData, 104u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.bytes.data()), 16), "abc" + std::string(13, ' '));
  EXPECT_EQ(r.bytes[16], 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r.bytes[17]), 80), std::string(80, 'L'));
  EXPECT_EQ(r.bytes[97], 0);
  EXPECT_EQ(r.bytes[100], 0x44);
  EXPECT_EQ(r.bytes[103], 0x11);

  // The library's own steps arrive in order, with the usual blank tag.
  g_received.clear();
  VQDLL_CloseDevices();
  ASSERT_EQ(VQDLL_EnumerateDevices(), 1);
  ASSERT_GE(g_received.size(), 2u);
  EXPECT_EQ(Message(g_received[0]), "VQDLL_EnumerateDevices");
  EXPECT_EQ(Message(g_received[1]), "Admin Privilege!");
  EXPECT_EQ(g_received[0].bytes[0], ' ');
  EXPECT_EQ(g_received[0].bytes[1], ' ');

  DestroyWindow(viewer);
  DestroyWindow(other);
}

}  // namespace
}  // namespace vqtest
