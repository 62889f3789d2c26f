// The desktop lock policies against the registry: what a lock switches off,
// and that the unlock brings back exactly what was there before, also after
// a lock that was never ended. The process's user registry is redirected to
// a scratch key, so the tests change nothing else.
#include "lock_policies.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

const char kSystem[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";
const char kExplorer[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer";
const char kDesktop[] = "Control Panel\\Desktop";

struct Value {
  DWORD type;
  std::vector<BYTE> data;
  // The type takes part, so a value brought back with the right bytes but another type counts as
  // different.
  bool operator==(const Value& o) const { return type == o.type && data == o.data; }
};

Value Dword(DWORD v) {
  return {REG_DWORD, std::vector<BYTE>(reinterpret_cast<BYTE*>(&v), reinterpret_cast<BYTE*>(&v) + 4)};
}
Value Text(const std::string& s) { return {REG_SZ, std::vector<BYTE>(s.begin(), s.end() + 1)}; }
Value Text(const char* s) { return Text(std::string(s)); }

bool KeyExists(const char* subkey) {
  HKEY k;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, subkey, 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  RegCloseKey(k);
  return true;
}

// A missing key also gives 0, so a test that needs an existing but empty key has to ask KeyExists
// as well.
DWORD ValueCount(const char* subkey) {
  HKEY k;
  DWORD n = 0;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, subkey, 0, KEY_READ, &k) != ERROR_SUCCESS) return 0;
  RegQueryInfoKeyA(k, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &n, nullptr, nullptr, nullptr, nullptr);
  RegCloseKey(k);
  return n;
}

std::optional<Value> Read(const char* subkey, const char* name) {
  HKEY k;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, subkey, 0, KEY_READ, &k) != ERROR_SUCCESS) return std::nullopt;
  Value v;
  DWORD size = 0;
  std::optional<Value> result;
  // The first call passes no buffer and only learns the size, the second fetches the data. A value
  // of size 0 gives an empty Value, which stays distinct from nullopt for an absent one.
  if (RegQueryValueExA(k, name, nullptr, &v.type, nullptr, &size) == ERROR_SUCCESS) {
    v.data.resize(size);
    if (RegQueryValueExA(k, name, nullptr, &v.type, v.data.data(), &size) == ERROR_SUCCESS) result = v;
  }
  RegCloseKey(k);
  return result;
}

void Write(const char* subkey, const char* name, const Value& v) {
  HKEY k;
  // Creates the key when it is missing. A failed ASSERT leaves only this helper; the calling test
  // runs on.
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, subkey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(k, name, 0, v.type, v.data.data(), static_cast<DWORD>(v.data.size())), ERROR_SUCCESS);
  RegCloseKey(k);
}

struct Policy {
  const char* key;
  const char* name;
};
// The order counts: the rows of EarlierState list their values by index in this array. Three
// entries lie under System and one under Explorer, which gives the expected counts 3 and 1.
const Policy kPolicies[] = {{kSystem, "DisableTaskMgr"},
                            {kSystem, "DisableLockWorkstation"},
                            {kSystem, "DisableChangePassword"},
                            {kExplorer, "NoLogoff"}};

class LockPolicies : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[64];
    // The process id keeps test processes that run at the same time out of each other's scratch
    // key.
    wsprintfA(name, "Software\\VqLockPolicyTest\\%lu", GetCurrentProcessId());
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &scratch_, nullptr),
              ERROR_SUCCESS);
    scratchName_ = name;
    // From here on this process reaches the scratch key through HKEY_CURRENT_USER, and so does the
    // code under test, which runs in the same process.
    ASSERT_EQ(RegOverridePredefKey(HKEY_CURRENT_USER, scratch_), ERROR_SUCCESS);
    ASSERT_FALSE(KeyExists(kSystem)) << "the user registry is the scratch key";
    // Proves the redirection: a key made through HKEY_CURRENT_USER must be found through the
    // scratch handle. Without this check a failed redirection could let the tests change the real
    // user's policies.
    HKEY probe = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Redirected", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &probe, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(probe);
    ASSERT_EQ(RegOpenKeyExA(scratch_, "Redirected", 0, KEY_READ, &probe), ERROR_SUCCESS);
    RegCloseKey(probe);
    RegDeleteKeyA(scratch_, "Redirected");
  }
  void TearDown() override {
    // The redirection has to end first, because scratchName_ is a path in the real user registry
    // and would not be found below the scratch key.
    RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    RegCloseKey(scratch_);
    RegDeleteTreeA(HKEY_CURRENT_USER, scratchName_.c_str());
  }
  HKEY scratch_ = nullptr;
  std::string scratchName_;
};

// The unlock removes the values but leaves the policy keys the lock had to create, so the keys
// must exist and be empty.
TEST_F(LockPolicies, MissingKeysAreCreatedAndStayEmptyAfterTheUnlock) {
  SetLockPolicies(true);
  for (const Policy& p : kPolicies) EXPECT_EQ(Read(p.key, p.name), Dword(1)) << p.name;
  EXPECT_EQ(ValueCount(kSystem), 3u);
  EXPECT_EQ(ValueCount(kExplorer), 1u);
  SetLockPolicies(false);
  EXPECT_TRUE(KeyExists(kSystem));
  EXPECT_TRUE(KeyExists(kExplorer));
  EXPECT_EQ(ValueCount(kSystem), 0u);
  EXPECT_EQ(ValueCount(kExplorer), 0u);
  EXPECT_FALSE(KeyExists(kSavedPoliciesKey)) << "nothing kept once all is back";
}

struct EarlierState {
  const char* name;
  std::vector<std::optional<Value>> before;  // per policy, none = absent
};

// Each row writes an earlier state, locks, unlocks and compares type and bytes. A 0 must come back
// as 0 and not be deleted, and the odd rows show that text, empty data and 6 bytes survive being
// replaced by a 4-byte 1.
TEST_F(LockPolicies, TheUnlockBringsBackWhatWasThereBefore) {
  const std::vector<EarlierState> table = {
      {"all absent", {std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
      {"user had them off", {Dword(0), Dword(0), Dword(0), Dword(0)}},
      {"user had some on", {Dword(1), std::nullopt, Dword(0), Dword(1)}},
      {"other types and sizes",
       {Text("keep me"), Value{REG_BINARY, {}}, Value{REG_BINARY, {1, 2, 3, 4, 5, 6}}, Text("")}},
  };
  for (const EarlierState& s : table) {
    for (size_t i = 0; i < 4; ++i) {
      if (s.before[i]) Write(kPolicies[i].key, kPolicies[i].name, *s.before[i]);
    }
    SetLockPolicies(true);
    for (const Policy& p : kPolicies) EXPECT_EQ(Read(p.key, p.name), Dword(1)) << s.name << " " << p.name;
    SetLockPolicies(false);
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(Read(kPolicies[i].key, kPolicies[i].name), s.before[i]) << s.name << " " << kPolicies[i].name;
    }
    EXPECT_FALSE(KeyExists(kSavedPoliciesKey)) << s.name;
    // Clears the policy keys between rows. Otherwise the zeros of the second row would still be
    // there where the third expects an absent value.
    RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\Microsoft");
  }
}

// The second lock finds the 1 written by the first. If it kept that as the user's value, the
// unlock would give 1 instead of the 0 the user had.
TEST_F(LockPolicies, ALockThatNeverEndedDoesNotHideTheUsersValues) {
  Write(kSystem, "DisableTaskMgr", Dword(0));
  SetLockPolicies(true);
  // The program is killed here; the next lock finds its own values in place.
  SetLockPolicies(true);
  EXPECT_EQ(Read(kSystem, "DisableTaskMgr"), Dword(1));
  SetLockPolicies(false);
  EXPECT_EQ(Read(kSystem, "DisableTaskMgr"), Dword(0));
  EXPECT_EQ(Read(kSystem, "DisableLockWorkstation"), std::nullopt);
  EXPECT_EQ(Read(kExplorer, "NoLogoff"), std::nullopt);
}

// With nothing kept aside, a 1 is taken to be left from a lock, so it is deleted even though this
// test wrote it.
TEST_F(LockPolicies, AnUnlockWithNothingKeptDeletesTheValues) {
  for (const Policy& p : kPolicies) Write(p.key, p.name, Dword(1));
  SetLockPolicies(false);
  for (const Policy& p : kPolicies) EXPECT_EQ(Read(p.key, p.name), std::nullopt) << p.name;
}

TEST_F(LockPolicies, ScreenSaverEntryNamesThisProgramAndIsPutBack) {
  char self[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  // No desktop key: nothing is done and the key is not made.
  EXPECT_EQ(SetIdleSaverEntry(true), 0);
  EXPECT_FALSE(KeyExists(kDesktop));
  EXPECT_FALSE(KeyExists(kSavedPoliciesKey));

  // The first pass starts without an entry and must end without one, the second starts with
  // old.scr. That entry is still in place afterwards and serves the last part of the test.
  for (const std::optional<Value>& before : {std::optional<Value>(), std::optional<Value>(Text("C:\\x\\old.scr"))}) {
    Write(kDesktop, "Wallpaper", Text("w.bmp"));
    if (before) Write(kDesktop, "SCRNSAVE.EXE", *before);
    EXPECT_EQ(SetIdleSaverEntry(true), 1);
    EXPECT_EQ(Read(kDesktop, "SCRNSAVE.EXE"), Text(self));
    EXPECT_EQ(SetIdleSaverEntry(false), 1);
    EXPECT_EQ(Read(kDesktop, "SCRNSAVE.EXE"), before);
    EXPECT_EQ(Read(kDesktop, "Wallpaper"), Text("w.bmp")) << "other values are left alone";
  }
  // The screen-saver entry and the policies kept side by side.
  SetIdleSaverEntry(true);
  // The policies are unlocked while the saver entry is still set. This must not drop the kept
  // saver value, and the key for kept values may vanish only after both are back.
  SetLockPolicies(true);
  SetLockPolicies(false);
  EXPECT_EQ(Read(kDesktop, "SCRNSAVE.EXE"), Text(self));
  SetIdleSaverEntry(false);
  EXPECT_EQ(Read(kDesktop, "SCRNSAVE.EXE"), Text("C:\\x\\old.scr"));
  EXPECT_FALSE(KeyExists(kSavedPoliciesKey));
}

// Within the 9x platform the minor version decides: 4.89 is still class 3 and 4.90 is class 4. On
// the NT platform the same 4.0 that gives 3 above gives 5.
TEST(OsClass, FromThePlatformVersion) {
  struct Case {
    DWORD platform, major, minor;
    int osClass;
  };
  const Case cases[] = {
      {VER_PLATFORM_WIN32_WINDOWS, 4, 0, 3},  {VER_PLATFORM_WIN32_WINDOWS, 4, 10, 3},
      {VER_PLATFORM_WIN32_WINDOWS, 4, 89, 3}, {VER_PLATFORM_WIN32_WINDOWS, 4, 90, 4},
      {VER_PLATFORM_WIN32_NT, 4, 0, 5},       {VER_PLATFORM_WIN32_NT, 5, 1, 5},
      {VER_PLATFORM_WIN32_NT, 10, 0, 5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OsClassOf(c.platform, c.major, c.minor), c.osClass) << c.platform << " " << c.major << "." << c.minor;
  }
  EXPECT_EQ(GetOSClass(), 5) << "Wine reports an NT system unless told otherwise";
}

}  // namespace
