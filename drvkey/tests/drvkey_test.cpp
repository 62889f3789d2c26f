// The drive-letter library against emulated drives plugged into the test
// prefix: in process over a port that counts open handles, and as the
// shipped DLL through its export.
#include "drvkey.h"

#include "system_port.h"
#include "proc_address.h"
#include "program_driver.h"
#include "test_drive.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace {

constexpr uint8_t kReadRight = 18;   // LUN 1, read
constexpr uint8_t kWriteRight = 19;  // LUN 1, write

// Passes everything on and keeps count of the handles left open.
class CountingPort : public vqdev::SystemPort {
 public:
  explicit CountingPort(std::unique_ptr<vqdev::SystemPort> inner) : inner_(std::move(inner)) {}
  HANDLE Open(const char* path, DWORD access, DWORD share, DWORD disposition, DWORD flags) override {
    HANDLE h = inner_->Open(path, access, share, disposition, flags);
    if (h != INVALID_HANDLE_VALUE && h != nullptr) ++open_;
    return h;
  }
  BOOL Control(HANDLE h, DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) override {
    return inner_->Control(h, code, in, inSize, out, outSize, returned);
  }
  BOOL Flush(HANDLE h) override { return inner_->Flush(h); }
  BOOL Close(HANDLE h) override {
    const BOOL ok = inner_->Close(h);
    if (ok) --open_;
    return ok;
  }
  std::vector<std::string> HostControllerPaths() override { return inner_->HostControllerPaths(); }
  HMODULE LoadAspiLibrary(const char* name) override { return inner_->LoadAspiLibrary(name); }
  FARPROC ProcAddress(HMODULE m, const char* name) override { return inner_->ProcAddress(m, name); }
  BOOL FreeAspiLibrary(HMODULE m) override { return inner_->FreeAspiLibrary(m); }
  int open() const { return open_; }

 private:
  std::unique_ptr<vqdev::SystemPort> inner_;
  int open_ = 0;
};

bool SetPrivateUnit(vqtest::TestDrive& d, bool readOpen, bool writeOpen) {
  return d.SetRight(kReadRight, readOpen, "9460") && d.SetRight(kWriteRight, writeOpen, "9460");
}

class DriveLetter : public ::testing::Test {
 protected:
  // The library pointed at these drive folders ("a;b" for two).
  void UsePort(const std::string& folders) {
    port_ = std::make_unique<CountingPort>(vqdev::MakePort(folders, win32_));
    vqdev::SetPortForTesting(port_.get());
  }
  void TearDown() override { vqdev::SetPortForTesting(nullptr); }
  vqdev::Win32Port win32_;
  std::unique_ptr<CountingPort> port_;
};

// One plugged drive in a given state of its private unit.
TEST_F(DriveLetter, AnswersOnlyForAnOpenPrivateUnit) {
  struct Case {
    const char* name;
    bool admin;  // pass-through as an administrator, else the hub tunnel
    std::function<bool(vqtest::TestDrive&)> prepare;
    int expected;
  };
  const Case cases[] = {
      {"open, pass-through", true, [](vqtest::TestDrive& d) { return SetPrivateUnit(d, true, true); }, 1},
      {"open, hub tunnel", false, [](vqtest::TestDrive& d) { return SetPrivateUnit(d, true, true); }, 1},
      {"locked", true, [](vqtest::TestDrive& d) { return SetPrivateUnit(d, false, false); }, 0},
      {"read only", true, [](vqtest::TestDrive& d) { return SetPrivateUnit(d, true, false); }, 0},
      {"write only", false, [](vqtest::TestDrive& d) { return SetPrivateUnit(d, false, true); }, 0},
      {"refused read key pending", true,
       [](vqtest::TestDrive& d) {
         return SetPrivateUnit(d, true, true) &&
                d.drive().Modify([](emu::State& s) { s.rights[kReadRight - emu::kFirstAccessCode].status = 1; });
       },
       0},
      {"refused write key pending", false,
       [](vqtest::TestDrive& d) {
         return SetPrivateUnit(d, true, true) &&
                d.drive().Modify([](emu::State& s) { s.rights[kWriteRight - emu::kFirstAccessCode].status = 1; });
       },
       0},
      {"private unit without a letter", true,
       [](vqtest::TestDrive& d) { return SetPrivateUnit(d, true, true) && d.RemoveLetter(1); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vqtest::TestDrive drive;
    ASSERT_TRUE(drive.ok()) << drive.error();
    ASSERT_TRUE(drive.Plug()) << drive.error();
    ASSERT_TRUE(drive.SetAdmin(c.admin));
    ASSERT_TRUE(c.prepare(drive)) << drive.error();
    UsePort(drive.folder());
    // One space and its terminator: only the first byte may change.
    char buffer[2] = {' ', '\0'};
    EXPECT_EQ(GetZIDEDriveletter(buffer), c.expected);
    EXPECT_EQ(buffer[0], c.expected ? drive.Letter(1) : ' ');
    EXPECT_EQ(buffer[1], '\0');
    EXPECT_EQ(port_->open(), 0) << "device handles left open";
  }
}

TEST_F(DriveLetter, NoDriveAnswersAtOnce) {
  vqtest::TestDrive drive;
  ASSERT_TRUE(drive.ok());
  ASSERT_TRUE(drive.Plug()) << drive.error();
  ASSERT_TRUE(drive.Unplug()) << drive.error();
  UsePort(drive.folder());
  char buffer[2] = {'x', '\0'};
  const DWORD start = GetTickCount();
  EXPECT_EQ(GetZIDEDriveletter(buffer), 0);
  // No letter wait (five polls 300 ms apart) on a bus without the drive.
  EXPECT_LT(GetTickCount() - start, 1200u);
  EXPECT_EQ(buffer[0], 'x');
  EXPECT_EQ(port_->open(), 0);
}

// With two drives only the first one counts, whatever the second's state.
TEST_F(DriveLetter, OnlyTheFirstDriveIsExamined) {
  for (const bool firstOpen : {true, false}) {
    SCOPED_TRACE(firstOpen ? "first open, second locked" : "first locked, second open");
    vqtest::TestDrive first, second;
    ASSERT_TRUE(first.ok() && second.ok());
    ASSERT_TRUE(first.Plug()) << first.error();
    ASSERT_TRUE(second.Plug()) << second.error();
    ASSERT_TRUE(SetPrivateUnit(first, firstOpen, firstOpen));
    ASSERT_TRUE(SetPrivateUnit(second, !firstOpen, !firstOpen));
    UsePort(first.folder() + ";" + second.folder());
    char letter = '-';
    EXPECT_EQ(GetZIDEDriveletter(&letter), firstOpen ? 1 : 0);
    EXPECT_EQ(letter, firstOpen ? first.Letter(1) : '-');
    EXPECT_EQ(port_->open(), 0);
  }
}

// The shipped library, as the mail client binds it: by name or ordinal 1.
TEST(DrvkeyDll, ExportAtOrdinalOneAnswersTheLetter) {
  vqtest::TestDrive drive;
  ASSERT_TRUE(drive.ok());
  ASSERT_TRUE(drive.Plug()) << drive.error();  // VQ_DRIVE for the library's own port
  ASSERT_TRUE(SetPrivateUnit(drive, true, true));
  HMODULE dll = LoadLibraryA((vqtest::ExeDir() + "\\DRVKEY.dll").c_str());
  ASSERT_NE(dll, nullptr) << GetLastError();
  using Fn = int(WINAPI*)(char*);
  const Fn byName = vqtest::ProcAddress<Fn>(dll, "GetZIDEDriveletter");
  ASSERT_NE(byName, nullptr);
  EXPECT_EQ(byName, vqtest::ProcAddress<Fn>(dll, MAKEINTRESOURCEA(1)));
  char letter = 0;
  EXPECT_EQ(byName(&letter), 1);
  EXPECT_EQ(letter, drive.Letter(1));
  ASSERT_TRUE(SetPrivateUnit(drive, false, false));
  letter = 0;
  EXPECT_EQ(byName(&letter), 0);
  EXPECT_EQ(letter, 0);
  FreeLibrary(dll);
}

}  // namespace
