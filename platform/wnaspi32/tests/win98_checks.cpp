// Run by wnaspi32_test as a program that Wine reports as Windows 98: the
// ASPI library comes through the emulated system port and drives the
// emulated drive the way the Windows 9x road of the device library does.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "aspi.h"
#include "system_port.h"

namespace {

using SendFn = DWORD(__cdecl*)(void*);
using InfoFn = DWORD(__cdecl*)();

// Returns an empty string when the variable is unset, empty or too long. For a value that does not
// fit, GetEnvironmentVariableA returns the size it needs, so n < sizeof v rejects it; 1023
// characters is the longest accepted.
std::string Env(const char* name) {
  char v[1024];
  const DWORD n = GetEnvironmentVariableA(name, v, sizeof v);
  return n && n < sizeof v ? std::string(v, n) : std::string();
}

// Incremented on the library's worker thread and read by Run on the test thread, hence interlocked
// and volatile. It is never reset, so Run compares it with an earlier reading.
volatile LONG g_posted = 0;
void __cdecl OnPosted(aspi::ExecuteCommand*) { InterlockedIncrement(&g_posted); }

class Win98Aspi : public ::testing::Test {
 protected:
  // A failed ASSERT here returns at once and gtest skips the test body, so tests may use send_,
  // info_ and module_ unchecked.
  void SetUp() override {
    port_ = vqdev::MakePort(Env("VQ_DRIVE"), win32_);
    ASSERT_NE(port_, nullptr) << "VQ_DRIVE names no drive";
    module_ = port_->LoadAspiLibrary("WNASPI32.DLL");
    ASSERT_NE(module_, nullptr);
    send_ = reinterpret_cast<SendFn>(reinterpret_cast<void (*)()>(port_->ProcAddress(module_, "SendASPI32Command")));
    info_ = reinterpret_cast<InfoFn>(reinterpret_cast<void (*)()>(port_->ProcAddress(module_, "GetASPI32SupportInfo")));
    ASSERT_NE(send_, nullptr);
    ASSERT_NE(info_, nullptr);
    // Auto-reset and initially unsignalled: each successful wait consumes one signal.
    event_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  }
  // Runs even when SetUp stopped half-way, so each handle is checked before its release.
  void TearDown() override {
    if (event_) CloseHandle(event_);
    if (module_) port_->FreeAspiLibrary(module_);
  }

  // One command; waits for it by event, or by posting when `posting`.
  aspi::ExecuteCommand Run(uint8_t target, uint8_t lun, std::vector<uint8_t> cdb, uint8_t direction, void* buffer,
                           uint32_t length, bool posting = false) {
    // The request lives on this stack frame while the library's thread fills it in, so Run must
    // wait for completion before returning its copy.
    aspi::ExecuteCommand r;
    std::memset(&r, 0, sizeof r);
    r.header.command = aspi::kExecuteScsiCommand;
    r.header.adapter = 1;
    r.header.flags = direction;
    r.target = target;
    r.lun = lun;
    r.bufferLength = length;
    r.buffer = static_cast<uint8_t*>(buffer);
    r.senseLength = aspi::kSenseLength;
    r.cdbLength = 16;
    // Every command goes out as 16 bytes: shorter ones are padded with zeros, and bytes past the
    // sixteenth are dropped.
    cdb.resize(16, 0);
    std::memcpy(r.cdb, cdb.data(), 16);
    // Read before sending, because the worker may finish and post before send_ returns.
    const LONG postedBefore = g_posted;
    if (posting) {
      r.header.flags |= aspi::kPosting;
      r.completion = reinterpret_cast<void*>(&OnPosted);
    } else {
      r.header.flags |= aspi::kEventNotify;
      r.completion = event_;
    }
    const DWORD sent = send_(&r);
    EXPECT_TRUE(sent == aspi::kPending || sent == aspi::kComplete || sent == aspi::kError) << sent;
    const DWORD start = GetTickCount();
    // Another thread writes the status, so it is read through a volatile reference. The unsigned
    // tick difference stays right when GetTickCount wraps.
    while (reinterpret_cast<volatile uint8_t&>(r.header.status) == aspi::kPending && GetTickCount() - start < 4000) {
      // The status ends the loop, not the event. The library stores the status before signalling,
      // so a signal can be left over from the previous command; it only costs one more turn here.
      if (!posting) WaitForSingleObject(event_, 100);
    }
    // The status changes before the posting routine is called, so a finished status does not yet
    // mean the count has moved.
    if (posting) {
      while (g_posted == postedBefore && GetTickCount() - start < 4000) Sleep(1);
      EXPECT_EQ(g_posted, postedBefore + 1);
    }
    return r;
  }

  vqdev::Win32Port win32_;
  std::unique_ptr<vqdev::SystemPort> port_;
  HMODULE module_ = nullptr;
  SendFn send_ = nullptr;
  InfoFn info_ = nullptr;
  HANDLE event_ = nullptr;
};

// The 16-byte command that a drive answers with the two bytes FF CA; the tests tell a drive from
// an empty target by them.
std::vector<uint8_t> Probe() {
  std::vector<uint8_t> c(16, 0);
  c[0] = 0xF5;
  c[14] = c[15] = '0';
  return c;
}

// Puts the given bytes at the front, zeros after them, then stamps 'V' and 'Q' at 14 and 15. There
// is no bounds check: the list must not exceed 16 bytes, and its entries 14 and 15 would be
// overwritten.
std::vector<uint8_t> Vendor(std::initializer_list<int> bytes) {
  std::vector<uint8_t> c(16, 0);
  size_t i = 0;
  for (int b : bytes) c[i++] = static_cast<uint8_t>(b);
  c[14] = 'V';
  c[15] = 'Q';
  return c;
}

TEST_F(Win98Aspi, WineReportsWindows98) {
  // The top bit of GetVersion is set on the Windows 9x family and clear on NT.
  EXPECT_NE(GetVersion() & 0x80000000u, 0u);
  OSVERSIONINFOA v{};
  // GetVersionExA fails unless the structure size is filled in first.
  v.dwOSVersionInfoSize = sizeof v;
  ASSERT_TRUE(GetVersionExA(&v));
  EXPECT_EQ(v.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_WINDOWS));
  EXPECT_EQ(v.dwMajorVersion, 4u);
  EXPECT_EQ(v.dwMinorVersion, 10u);
}

TEST_F(Win98Aspi, TheLibraryIsTheOneBesideTheProgram) {
  char loaded[MAX_PATH], self[MAX_PATH];
  ASSERT_GT(GetModuleFileNameA(module_, loaded, sizeof loaded), 0u);
  ASSERT_GT(GetModuleFileNameA(nullptr, self, sizeof self), 0u);
  std::string a(loaded), b(self);
  // Compares the folders of the DLL and of the executable, which the null module handle stands
  // for; the file name is then compared without regard to case.
  EXPECT_EQ(a.substr(0, a.find_last_of('\\')), b.substr(0, b.find_last_of('\\')));
  EXPECT_EQ(_stricmp(a.substr(a.find_last_of('\\') + 1).c_str(), "WNASPI32.DLL"), 0);
}

TEST_F(Win98Aspi, TwoAdaptersOfWhichTheUsbHelperCarriesTheDrive) {
  const DWORD info = info_();
  // The low byte holds the adapter count and the next byte the status.
  EXPECT_EQ((info >> 8) & 0xFF, aspi::kComplete);
  ASSERT_EQ(info & 0xFF, 2u);
  aspi::AdapterInquiry q;
  for (uint8_t a = 0; a < 2; ++a) {
    std::memset(&q, 0, sizeof q);
    q.header.command = aspi::kHostAdapterInquiry;
    q.header.adapter = a;
    EXPECT_EQ(send_(&q), aspi::kComplete);
    EXPECT_EQ(q.header.status, aspi::kComplete);
    EXPECT_EQ(q.adapterCount, 2);
  }
  // After the loop q still holds the answer for adapter 1. Its ninth identifier byte is the number
  // 1, not a digit, so adding 0x30 gives '1'.
  EXPECT_EQ(std::string(q.identifier, 8), "USBMPHLP");
  EXPECT_EQ(q.identifier[8] + 0x30, '1');
  std::memset(&q, 0, sizeof q);
  q.header.command = aspi::kHostAdapterInquiry;
  q.header.adapter = 2;
  EXPECT_EQ(send_(&q), aspi::kInvalidAdapter);
}

TEST_F(Win98Aspi, TheProbeFindsTheDriveAtTargetOneOnly) {
  // 0xFE differs from both answer bytes, so a reply that was never written shows.
  uint8_t reply[2] = {0xFE, 0xFE};
  const auto none = Run(0, 0, Probe(), aspi::kDataIn, reply, 2);
  EXPECT_EQ(none.header.status, aspi::kError);
  EXPECT_EQ(none.hostStatus, aspi::kHostSelectionTimeout);
  EXPECT_EQ(reply[0], 0xFE);
  const auto found = Run(1, 0, Probe(), aspi::kDataIn, reply, 2);
  EXPECT_EQ(found.header.status, aspi::kComplete);
  EXPECT_EQ(found.hostStatus, 0);
  EXPECT_EQ(found.targetStatus, 0);
  EXPECT_EQ(reply[0], 0xFF);
  EXPECT_EQ(reply[1], 0xCA);
}

TEST_F(Win98Aspi, PostingRoutineIsCalledOncePerCommand) {
  uint8_t reply[2] = {0, 0};
  // Run itself checks that the count rose by exactly one.
  const auto r = Run(1, 0, Probe(), aspi::kDataIn, reply, 2, true);
  EXPECT_EQ(r.header.status, aspi::kComplete);
  EXPECT_EQ(reply[1], 0xCA);
}

TEST_F(Win98Aspi, ACheckConditionCarriesSenseAndRequestSenseRepeatsIt) {
  uint8_t page[512];
  // The drive refuses this command: status 2 is CHECK CONDITION, sense key 5 is ILLEGAL REQUEST,
  // and code 0x24 is an invalid field in the command.
  const auto r = Run(1, 0, Vendor({0xCA, 0x11, 9}), aspi::kDataIn, page, sizeof page);
  EXPECT_EQ(r.header.status, aspi::kError);
  EXPECT_EQ(r.targetStatus, 2);
  EXPECT_EQ(r.sense[2] & 0x0F, 5);
  EXPECT_EQ(r.sense[12], 0x24);
  uint8_t sense[14] = {};
  // REQUEST SENSE with an allocation length of 14, enough to reach the code at byte 12.
  const auto s = Run(1, 0, {0x03, 0, 0, 0, 14}, aspi::kDataIn, sense, sizeof sense);
  EXPECT_EQ(s.header.status, aspi::kComplete);
  EXPECT_EQ(sense[2] & 0x0F, 5);
  EXPECT_EQ(sense[12], 0x24);
}

TEST_F(Win98Aspi, PrivateSectorsTravelThroughTheLibrary) {
  std::vector<uint8_t> out(1024), in(1024, 0);
  // The pattern starts 1, 4, 7 and wraps at a byte (i = 85 gives 0), so it differs from the zeroed
  // input buffer if nothing is read back.
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i * 3 + 1);
  EXPECT_EQ(Run(1, 0, Vendor({0xCA, 0x41, 0, 0, 0, 0x30, 0, 2}), aspi::kDataOut, out.data(), 1024).header.status,
            aspi::kComplete);
  EXPECT_EQ(Run(1, 0, Vendor({0xCA, 0x40, 0, 0, 0, 0x30, 0, 2}), aspi::kDataIn, in.data(), 1024).header.status,
            aspi::kComplete);
  EXPECT_EQ(in, out);
  uint8_t record[36] = {};
  // INQUIRY for 36 bytes; device type 0 in the first byte means a direct-access device.
  EXPECT_EQ(Run(1, 1, {0x12, 0, 0, 0, 36}, aspi::kDataIn, record, 36).header.status, aspi::kComplete);
  EXPECT_EQ(record[0], 0);  // LUN 1 is the disk
}

}  // namespace
