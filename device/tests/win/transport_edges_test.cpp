// Two edges of the library on the emulated drive: a transport mode forced
// by the caller outlives every enumeration (the privilege test is not run
// again), and the identity register reads as 0xFF when it cannot be read.
// A forced mode lasts for the process: every test here forces its own.
#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "counting_port.h"
#include "emulated_port.h"
#include "scsi_device_manager.h"
#include "test_drive.h"
#include "vqdll.h"

namespace vqtest {
namespace {

// A trace viewer in this process: the privilege test names its choice in
// a trace record ("User Privilege!", "Admin Privilege!").
std::vector<std::string> g_traces;

LRESULT CALLBACK ViewerProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_COPYDATA) {
    const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    if (cds->cbData >= 97) {
      std::string m(static_cast<const char*>(cds->lpData) + 17, 80);
      g_traces.push_back(m.substr(0, m.find_last_not_of(' ') + 1));
    }
    return TRUE;
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// Made once: the library keeps the first viewer it finds for the process.
HWND TraceViewer() {
  static HWND viewer = [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = ViewerProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "WXDebugForm";
    RegisterClassA(&wc);
    return CreateWindowExA(0, "WXDebugForm", "Norvel's Debug Window", WS_OVERLAPPED, 0, 0, 100, 100, nullptr, nullptr,
                           GetModuleHandleA(nullptr), nullptr);
  }();
  return viewer;
}

bool Traced(const std::string& text) {
  for (const std::string& t : g_traces)
    if (t == text) return true;
  return false;
}

// A drive that answers the identity register with a byte 0 of its own:
// only reply byte 1 is the identity.
class OtherByteZeroPort : public CountingPort {
 public:
  using CountingPort::CountingPort;
  bool spoil = false;

  BOOL Control(HANDLE handle, DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) override {
    const BOOL ok = CountingPort::Control(handle, code, in, inSize, out, outSize, returned);
    if (!ok || !spoil || code != IOCTL_SCSI_PASS_THROUGH_DIRECT || !in || inSize < sizeof(SCSI_PASS_THROUGH_DIRECT))
      return ok;
    auto* sptd = static_cast<SCSI_PASS_THROUGH_DIRECT*>(in);
    if (sptd->Cdb[0] == 0xCA && sptd->Cdb[1] == 0x00 && sptd->Cdb[2] == 0x10 && sptd->DataTransferLength == 2 &&
        sptd->DataBuffer)
      static_cast<uint8_t*>(sptd->DataBuffer)[0] ^= 0xFF;
    return ok;
  }
};

class TransportEdges : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(drive_.ok()) << drive_.error();
    ASSERT_TRUE(drive_.Plug()) << drive_.error();
    port_ = vqdev::MakePort(drive_.folder(), win32_);
    ASSERT_NE(port_, nullptr);
    recording_ = std::make_unique<OtherByteZeroPort>(*port_);
    vqdev::SetPortForTesting(recording_.get());
    VQDLL_SetHubDelay(0);
  }
  void TearDown() override {
    VQDLL_CloseDevices();
    VQDLL_SetHubDelay(5);
    vqdev::SetPortForTesting(nullptr);
    recording_.reset();
    port_.reset();
  }

  // A serial of its own: a made-up one gives the drive an identity of 0x00
  // one time in 254, and the cases below must tell the identity from a
  // zero byte and from the failure value.
  static TestDriveOptions Options() {
    TestDriveOptions o;
    o.serial = "VQ7340000000EDGE";
    return o;
  }
  TestDrive drive_{Options()};
  vqdev::Win32Port win32_;
  std::unique_ptr<vqdev::SystemPort> port_;
  std::unique_ptr<OtherByteZeroPort> recording_;
};

// Each row forces the mode the privilege test would not choose for the
// user of that row (an administrator is sent to the volumes, a plain user
// to the tunnel); enumeration and the calls after it keep the forced one.
TEST_F(TransportEdges, ForcedModeOutlivesEnumeration) {
  struct Case {
    const char* name;
    int mode;
    bool admin;
    int devices;  // what the forced transport finds for that user
  };
  const Case cases[] = {
      {"volumes for a plain user", 0, false, 0},  // its volume opens are refused
      {"tunnel for an administrator", 1, true, 1},     {"volumes for an administrator", 0, true, 1},
      {"any non-zero mode is the tunnel", 7, true, 1}, {"tunnel for a plain user", 1, false, 1},
  };
  ASSERT_NE(TraceViewer(), nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(drive_.SetAdmin(c.admin));
    EXPECT_EQ(VQDLL_SetTransportMode(c.mode), c.mode);
    EXPECT_EQ(TransportMode, c.mode);
    g_traces.clear();
    EXPECT_EQ(VQDLL_EnumerateDevices(), c.devices);
    EXPECT_EQ(TransportMode, c.mode) << "enumeration changed a forced mode";
    EXPECT_TRUE(Traced("VQDLL_EnumerateDevices")) << "the viewer gets no records";
    EXPECT_FALSE(Traced("User Privilege!") || Traced("Admin Privilege!"))
        << "the privilege test ran despite the forced mode";
    // A call after the enumeration goes the same way.
    const bool tunnel = c.mode != 0;
    recording_->requests.clear();
    recording_->passThroughs = 0;
    uint8_t info[8] = {};
    EXPECT_EQ(VQDLL_GetDeviceInfo(0, info), c.devices > 0 ? 1 : 0);
    if (tunnel) {
      EXPECT_GT(recording_->requests.size(), 0u);
      EXPECT_EQ(recording_->passThroughs, 0) << "a pass-through on the tunnel";
    } else {
      EXPECT_EQ(recording_->requests.size(), 0u) << "the tunnel was used on the volume transport";
      EXPECT_EQ(recording_->passThroughs > 0, c.devices > 0);
    }
    // Only the tunnel knows the driver key.
    char key[512] = {};
    EXPECT_EQ(VQDLL_GetDriverKeyName(0, key), tunnel && c.devices > 0 ? 1 : 0);
    VQDLL_CloseDevices();
  }
}

TEST_F(TransportEdges, DeviceIdReadsAs0xFFWhenTheRegisterCannotBeRead) {
  ASSERT_EQ(VQDLL_SetTransportMode(0), 0);
  ASSERT_TRUE(drive_.SetAdmin(true));
  ASSERT_EQ(VQDLL_EnumerateDevices(), 1);
  const uint8_t identity = emu::NamesFor(emu::Serial(drive_.State())).identity;
  ASSERT_NE(identity, 0xFF) << "the drive's own identity must differ from the failure value";
  ASSERT_NE(identity, 0x00);

  struct Case {
    const char* name;
    int dev;
    const char* fault;  // how the register read ends, none: answered
    bool otherByteZero;
    uint8_t expected;
  };
  const Case cases[] = {
      {"answered", 0, nullptr, false, identity},
      {"answered with another byte 0", 0, nullptr, true, identity},
      {"transfer failed", 0, "fail", false, 0xFF},
      {"command refused", 0, "refuse", false, 0xFF},
      {"answered again", 0, nullptr, false, identity},
      {"no second device", 1, nullptr, false, 0xFF},
      {"outside the device list", 16, nullptr, false, 0xFF},
      {"negative index", -1, nullptr, false, 0xFF},
  };
  vqdev::CScsiDeviceManager& scsi = vqdev::ScsiManager();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(drive_.ClearFaults());
    if (c.fault) {
      const std::string f = c.fault;
      ASSERT_TRUE(f == "fail" ? drive_.FailNth("register", 1) : drive_.RefuseNth("register", 1));
    }
    recording_->spoil = c.otherByteZero;
    EXPECT_EQ(scsi.ReadDeviceId(c.dev), c.expected);
    recording_->spoil = false;
    if (c.fault) {
      EXPECT_EQ(drive_.State().faults.at(0).seen, 1u) << "the read did not reach the drive";
    }
  }
}

}  // namespace
}  // namespace vqtest
