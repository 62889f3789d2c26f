// What a debug viewer sees of a drive's whole life: a window of the viewer's
// class and caption in this process catches every trace record while
// KXEnroll sets up a new drive, enrols the owner's finger and stores a
// rescue password, and KXPassid unlocks the unit with renewed keys. On both
// transports no record may carry a key, a header byte, the rescue password
// or template bytes: not in any one record's text, nor in the data bytes
// that a run of records would spell out when put together.
#include "enroll/resource.h"
#include "enroll_header.h"
#include "program_driver.h"
#include "test_drive.h"
#include "unlock_key.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kOwner = 41;
constexpr int kSpot = 2;
constexpr uint8_t kRead = 18, kWrite = 19;
const char kFactoryKey[] = VQ_FACTORY_KEY;
const char kRescue[] = "Qx7rTz";

std::mutex g_lock;
std::vector<std::string> g_records;  // tag and message of each record

LRESULT CALLBACK ViewerProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_COPYDATA) {
    const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lp);
    const char* p = static_cast<const char*>(cds->lpData);
    std::lock_guard<std::mutex> hold(g_lock);
    g_records.emplace_back(p, p + cds->cbData);
    return TRUE;
  }
  return DefWindowProcA(hwnd, msg, wp, lp);
}

// The viewer runs on a thread of its own, so the programs' synchronous sends
// are answered while the test waits for windows.
class Viewer {
 public:
  Viewer() {
    thread_ = std::thread([this] {
      WNDCLASSA wc{};
      wc.lpfnWndProc = ViewerProc;
      wc.hInstance = GetModuleHandleA(nullptr);
      wc.lpszClassName = "WXDebugForm";
      RegisterClassA(&wc);
      hwnd_ = CreateWindowExA(0, "WXDebugForm", "Norvel's Debug Window", WS_OVERLAPPED, 0, 0, 100, 100, nullptr,
                              nullptr, GetModuleHandleA(nullptr), nullptr);
      ready_ = true;
      MSG m;
      while (GetMessageA(&m, nullptr, 0, 0) > 0) DispatchMessageA(&m);
    });
    while (!ready_) Sleep(5);
  }
  ~Viewer() {
    PostMessageA(hwnd_, WM_QUIT, 0, 0);
    thread_.join();
  }
  bool ok() const { return hwnd_ != nullptr; }

 private:
  std::thread thread_;
  std::atomic<bool> ready_{false};
  HWND hwnd_ = nullptr;
};

bool IsBox(HWND h) { return vqtest::Control(h, 0xFFFF) != nullptr; }
bool IsFingerMap(HWND h) {
  return vqtest::Control(h, IDC_LEVEL) != nullptr && vqtest::Control(h, IDC_FINGER_0) != nullptr;
}
bool IsEnroll(HWND h) { return vqtest::Control(h, IDC_STEP) != nullptr; }

std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string out;
  char b[4];
  for (uint8_t c : bytes) {
    std::snprintf(b, sizeof b, "%02X ", c);
    out += b;
  }
  return out;
}

// The data bytes that the records of pushes to the drive spell out, in
// order: "Request: 80 06 22 03 lo hi ..." (a word) and "... 21 03 b ..." (a byte).
std::vector<uint8_t> PushedBytes(const std::vector<std::string>& records) {
  std::vector<uint8_t> out;
  for (const std::string& r : records) {
    const size_t at = r.find("Request: 80 06 ");
    if (at == std::string::npos) continue;
    unsigned cmd = 0, three = 0, lo = 0, hi = 0;
    if (std::sscanf(r.c_str() + at, "Request: 80 06 %2X %2X %2X %2X", &cmd, &three, &lo, &hi) != 4) continue;
    if (cmd == 0x22) {
      out.push_back(static_cast<uint8_t>(lo));
      out.push_back(static_cast<uint8_t>(hi));
    } else if (cmd == 0x21) {
      out.push_back(static_cast<uint8_t>(lo));
    }
  }
  return out;
}

bool Contains(const std::vector<uint8_t>& hay, const std::vector<uint8_t>& needle) {
  return !needle.empty() && std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

struct Road {
  const char* name;
  bool admin;  // programs may open the system volume: SCSI; else the hub tunnel
};

class TraceCapture : public ::testing::TestWithParam<Road> {};

TEST_P(TraceCapture, HoldsNoSecretOfSetUpEnrolmentAndUnlock) {
  {
    std::lock_guard<std::mutex> hold(g_lock);
    g_records.clear();
  }
  vqtest::TestDriveOptions options;
  options.admin = GetParam().admin;
  vqtest::TestDrive drive(options);
  ASSERT_TRUE(drive.ok()) << drive.error();
  ASSERT_TRUE(drive.Plug()) << drive.error();
  Viewer viewer;
  ASSERT_TRUE(viewer.ok());

  // Set-up of the new drive, one finger, the rescue password.
  vqtest::Program enroll = vqtest::Program::Start("KXEnroll.exe", "", vqtest::ExeDir());
  HWND map = vqtest::WaitForDialog(enroll.Pid(), IsFingerMap, 30000);
  ASSERT_NE(map, nullptr);
  for (int i = 1; i <= 3; ++i) {
    emu::SwipeSpec s;
    s.finger = kOwner;
    s.impression = i;
    ASSERT_TRUE(drive.QueueSwipe(s));
  }
  vqtest::PostCommand(map, IDC_FINGER_0 + kSpot);
  HWND dialog = vqtest::WaitForDialog(enroll.Pid(), IsEnroll, 30000);
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(vqtest::WaitWindowGone(dialog, 90000)) << "the enrolment did not finish";
  SendMessageA(vqtest::Control(map, IDC_RESCUE_CHECK), BM_SETCHECK, BST_CHECKED, 0);
  vqtest::PostCommand(map, IDC_RESCUE_CHECK);
  ASSERT_TRUE(vqtest::WaitFor([&] { return IsWindowEnabled(vqtest::Control(map, IDC_PASSWORD)) != FALSE; }, 5000));
  vqtest::SetControlText(map, IDC_PASSWORD, kRescue);
  vqtest::PostCommand(map, IDC_CLOSE);
  ASSERT_TRUE(enroll.WaitExit(30000));
  const kit::EnrollHeader enrolled = kit::EnrollHeader::FromSector(drive.ReadPrivate(0, 1).data());
  ASSERT_TRUE(enrolled.FingerEnrolled(kSpot));
  ASSERT_TRUE(enrolled.RescuePasswordOn());

  // The unlock: the owner's swipe, then both keys renewed.
  emu::SwipeSpec s;
  s.finger = kOwner;
  s.impression = 7;
  ASSERT_TRUE(drive.QueueSwipe(s));
  vqtest::Program passid = vqtest::Program::Start("KXPassid.exe", "/M", vqtest::ExeDir());
  ASSERT_TRUE(vqtest::WaitFor(
      [&] {
        if (HWND box = vqtest::FindDialog(passid.Pid(), nullptr, IsBox)) vqtest::PostCommand(box, IDOK);
        return !passid.Running();
      },
      90000));
  ASSERT_TRUE(drive.RightOpen(kRead) && drive.RightOpen(kWrite)) << "the unit did not open";

  std::vector<std::string> records;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    records = g_records;
  }
  ASSERT_FALSE(records.empty()) << "the viewer caught nothing";
  std::printf("%zu records caught on the %s road\n", records.size(), GetParam().name);

  // The secrets this test knows, as the drive holds them now.
  const std::vector<uint8_t> header = drive.ReadPrivate(0, 1);
  const kit::EnrollHeader h = kit::EnrollHeader::FromSector(header.data());
  const std::string newKey = drive.RightKey(kRead);
  ASSERT_EQ(newKey, UnLockKeyOf(header.data(), h.KeySeed()));
  const std::vector<uint8_t> templ = drive.ReadPrivate(kit::TemplateRegionSector(kSpot, kit::TemplateSlot::A), 1);
  struct Secret {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  const std::vector<Secret> secrets = {
      {"the factory key", Bytes(kFactoryKey)},
      {"the renewed key", Bytes(newKey)},
      {"the rescue password", Bytes(kRescue)},
      {"the device identifier", Bytes(h.DeviceIdentifier())},
      {"the header's finger flags and levels", std::vector<uint8_t>(header.begin() + 10, header.begin() + 30)},
      {"template bytes", std::vector<uint8_t>(templ.begin(), templ.begin() + 12)},
  };
  const std::vector<uint8_t> pushed = PushedBytes(records);
  for (const Secret& secret : secrets) {
    ASSERT_GE(secret.bytes.size(), 4u) << secret.name;
    EXPECT_FALSE(Contains(pushed, secret.bytes)) << secret.name << " can be read from the pushes";
    const std::string text(secret.bytes.begin(), secret.bytes.end());
    const std::string hex = Hex(secret.bytes);
    for (const std::string& r : records) {
      EXPECT_EQ(r.find(text), std::string::npos) << secret.name << " in: " << r;
      EXPECT_EQ(r.find(hex.substr(0, hex.size() - 1)), std::string::npos) << secret.name << " in: " << r;
    }
  }
  // Pushes are still traced, by command and length.
  if (!GetParam().admin) {
    const size_t pushes = std::count_if(records.begin(), records.end(), [](const std::string& r) {
      return r.find("Request: 80 06 22 03 ** ** 02 00") != std::string::npos;
    });
    EXPECT_GT(pushes, 256u) << "every header and key push is still seen, without its data";
  }
}

INSTANTIATE_TEST_SUITE_P(BothTransports, TraceCapture, ::testing::Values(Road{"hub", false}, Road{"scsi", true}),
                         [](const ::testing::TestParamInfo<Road>& info) { return std::string(info.param.name); });

}  // namespace
