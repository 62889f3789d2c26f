// The registry chain from the USB device instance to a drive letter, on keys
// the test prepares under HKEY_LOCAL_MACHINE (and removes again).
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>

#include "usb_registry.h"

namespace vqtest {
namespace {

// Checks the registry lookups one link at a time on planted keys. A driver key leads to a USB
// instance and its ParentIdPrefix, that prefix begins the name of the USBSTOR instance, and the
// USBSTOR instance's own prefix is what a mounted-device entry would contain. The fixture plants
// the first two links and deletes their trees, while MountedEntry handles the last and restores
// what it replaced. Everything is written under HKEY_LOCAL_MACHINE, so the process needs the
// rights to do so.
const char kUsbKey[] = "SYSTEM\\CurrentControlSet\\Enum\\USB\\Vid_0abc&Pid_12ef";
const char kStorKey[] = "SYSTEM\\CurrentControlSet\\Enum\\USBSTOR\\Disk&Ven_VQTEST&Prod_Unit&Rev_0.1";
const char kMounted[] = "SYSTEM\\MountedDevices";

bool SetString(const std::string& path, const char* name, const std::string& value) {
  HKEY k;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) !=
      ERROR_SUCCESS)
    return false;
  // The length counts the terminating null, as REG_SZ data requires; missing parent keys were made
  // by the create call above.
  const bool ok = RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                 static_cast<DWORD>(value.size() + 1)) == ERROR_SUCCESS;
  RegCloseKey(k);
  return ok;
}

// Leaves the key without values, for the case where the key exists but its ParentIdPrefix does
// not.
bool MakeKey(const std::string& path) {
  HKEY k;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) !=
      ERROR_SUCCESS)
    return false;
  RegCloseKey(k);
  return true;
}

// A mounted-device entry for a letter, put back as it was afterwards.
class MountedEntry {
 public:
  MountedEntry(char letter, const std::wstring& text) : name_(std::string("\\DosDevices\\") + letter + ":") {
    HKEY k;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kMounted, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) !=
        ERROR_SUCCESS)
      return;
    DWORD size = sizeof old_;
    // Must come before the write below, as the old data, type and size are what the destructor
    // puts back.
    had_ = RegQueryValueExA(k, name_.c_str(), nullptr, &type_, old_, &size) == ERROR_SUCCESS;
    oldSize_ = size;
    // Stored as raw UTF-16 bytes without a terminating null: two bytes for each character.
    ok_ = RegSetValueExA(k, name_.c_str(), 0, REG_BINARY, reinterpret_cast<const BYTE*>(text.data()),
                         static_cast<DWORD>(text.size() * sizeof(wchar_t))) == ERROR_SUCCESS;
    RegCloseKey(k);
  }
  // Runs at the end of the scope, also when a failed ASSERT leaves the test early, so the
  // machine's own entry returns.
  ~MountedEntry() {
    HKEY k;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kMounted, 0, KEY_ALL_ACCESS, &k) != ERROR_SUCCESS) return;
    if (had_)
      RegSetValueExA(k, name_.c_str(), 0, type_, old_, oldSize_);
    else
      RegDeleteValueA(k, name_.c_str());
    RegCloseKey(k);
  }
  bool ok() const { return ok_; }

 private:
  std::string name_;
  bool ok_ = false, had_ = false;
  DWORD type_ = REG_BINARY, oldSize_ = 0;
  BYTE old_[2048] = {};
};

// Plants two USB instances with different drivers, only the second with a prefix, and two disk
// instances, one without a prefix. If an ASSERT in SetUp fails, the test body is skipped but
// TearDown still removes the keys made so far.
class UsbRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SetString(std::string(kUsbKey) + "\\5&aaa&0&1", "Driver", "{TEST-CLASS}\\0001"));
    ASSERT_TRUE(SetString(std::string(kUsbKey) + "\\5&bbb&0&2", "Driver", "{TEST-CLASS}\\0002"));
    ASSERT_TRUE(SetString(std::string(kUsbKey) + "\\5&bbb&0&2", "ParentIdPrefix", "6&cafe&0"));
    ASSERT_TRUE(SetString(std::string(kStorKey) + "\\6&cafe&0&SERIAL", "ParentIdPrefix", "7&d00d&0"));
    ASSERT_TRUE(MakeKey(std::string(kStorKey) + "\\6&cafe&0&NOPREFIX"));
  }
  void TearDown() override {
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, kUsbKey);
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, kStorKey);
  }
};

TEST_F(UsbRegistry, InstanceWhoseDriverMatchesOfTwo) {
  char instance[vqdev::kRegistryNameSize], prefix[vqdev::kRegistryNameSize];
  // The numbers must lead to the key Vid_0abc&Pid_12ef, and the match is on the second instance,
  // so the search has to go past the first.
  ASSERT_EQ(vqdev::FindUsbInstanceByDriver("{TEST-CLASS}\\0002", 0x0ABC, 0x12EF, instance, prefix), 1);
  EXPECT_STREQ(instance, "5&bbb&0&2");
  EXPECT_STREQ(prefix, "6&cafe&0");
  // The first instance has no ParentIdPrefix: the prefix stays empty.
  ASSERT_EQ(vqdev::FindUsbInstanceByDriver("{TEST-CLASS}\\0001", 0x0ABC, 0x12EF, instance, prefix), 1);
  EXPECT_STREQ(instance, "5&aaa&0&1");
  EXPECT_STREQ(prefix, "");
  // The driver key must match exactly, case included.
  EXPECT_EQ(vqdev::FindUsbInstanceByDriver("{test-class}\\0002", 0x0ABC, 0x12EF, instance, prefix), 0);
  // A miss must also clear the instance name left by the call before.
  EXPECT_STREQ(instance, "");
  EXPECT_EQ(vqdev::FindUsbInstanceByDriver("{TEST-CLASS}\\0003", 0x0ABC, 0x12EF, instance, prefix), 0);
  EXPECT_EQ(vqdev::FindUsbInstanceByDriver("{TEST-CLASS}\\0002", 0x0ABC, 0x12EE, instance, prefix), 0);
}

TEST_F(UsbRegistry, UsbstorPrefixMissingValueAndMissingKey) {
  char prefix[vqdev::kRegistryValueSize];
  ASSERT_EQ(vqdev::GetUsbstorParentIdPrefix("Disk&Ven_VQTEST&Prod_Unit&Rev_0.1", "6&cafe&0&SERIAL", prefix), 1);
  EXPECT_STREQ(prefix, "7&d00d&0");
  // Old text in the buffer shows that a missing value empties it, while the answer stays 1 because
  // the key exists; only a missing key answers 0.
  std::strcpy(prefix, "stale");
  ASSERT_EQ(vqdev::GetUsbstorParentIdPrefix("Disk&Ven_VQTEST&Prod_Unit&Rev_0.1", "6&cafe&0&NOPREFIX", prefix), 1);
  EXPECT_STREQ(prefix, "");
  EXPECT_EQ(vqdev::GetUsbstorParentIdPrefix("Disk&Ven_VQTEST&Prod_Unit&Rev_0.1", "6&cafe&0&OTHER", prefix), 0);
  EXPECT_EQ(vqdev::GetUsbstorParentIdPrefix("Disk&Ven_NONE&Prod_Unit&Rev_0.1", "6&cafe&0&SERIAL", prefix), 0);
}

TEST_F(UsbRegistry, MountedLetterOnlyAmongPresentDrives) {
  const DWORD present = GetLogicalDrives();
  char absent = 0;
  // Bit 0 of the mask is A:. The search runs down from Y and stops at the first free letter: with
  // Y taken and X free it picks X.
  for (char l = 'Y'; l >= 'M' && !absent; --l)
    if (!(present & (1u << (l - 'A')))) absent = l;
  ASSERT_NE(absent, 0);
  ASSERT_TRUE(present & (1u << ('C' - 'A')));
  const std::wstring text = L"\\??\\STORAGE#RemovableMedia#9&feed&0&RM#{53f5630d-b6bf-11d0-94f2-00a0c91efb8b}";
  {
    // The inner scope removes this entry before the one for C: is made, so each lookup meets one
    // planted entry.
    MountedEntry hidden(absent, text);
    ASSERT_TRUE(hidden.ok());
    EXPECT_EQ(vqdev::FindMountedDriveLetter("9&feed&0"), 0);
  }
  MountedEntry shown('C', text);
  ASSERT_TRUE(shown.ok());
  EXPECT_EQ(vqdev::FindMountedDriveLetter("9&feed&0"), 'C');
  EXPECT_EQ(vqdev::FindMountedDriveLetter("9&FEED&0"), 0);  // case counts
}

TEST(WideToAnsi, ConvertsAndCounts) {
  char out[16];
  // With the buffer full of x, the string compare passes only if the conversion writes the
  // terminating null itself.
  std::memset(out, 'x', sizeof out);
  // The count includes that null: seven characters give 8.
  EXPECT_EQ(vqdev::WideToAnsi(L"USB#Vid", out), 8);
  EXPECT_STREQ(out, "USB#Vid");
  EXPECT_EQ(vqdev::WideToAnsi(nullptr, out), 0);
}

}  // namespace
}  // namespace vqtest
