// The binding value in the current user's registry: written when the lock
// starts, checked before each unlock attempt.
#include "binding_text.h"
#include "check_key.h"
#include "enroll_header.h"
#include "lock_screen_dlg.h"

#include <cstdlib>
#include <cstring>

namespace {

const char kBindingKey[] = "Software\\USB\\USB Harbix";
const char kBindingValue[] = "dir";

// The identifier of the drive now present, when it is set up.
bool PresentIdentifier(std::string* identifier) {
  if (!WaitVolumeReady(0)) return false;
  uint8_t sector[kit::kSectorSize] = {};
  SessionReadSectors(0, 1, sector);  // a failed read leaves zeros: not set up
  const kit::EnrollHeader header = kit::EnrollHeader::FromSector(sector);
  if (!header.SetupDone()) return false;
  *identifier = header.DeviceIdentifier();
  return true;
}

}  // namespace

bool CLockScreenDlg::WriteDeviceBinding() {
  std::string identifier;
  if (!PresentIdentifier(&identifier)) return false;
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  std::srand(now.dwLowDateTime ^ now.dwHighDateTime);
  const std::optional<std::string> text = veilock::MakeBindingText(identifier, [] { return std::rand(); });
  if (!text) return false;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kBindingKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS &&
      RegCreateKeyExA(HKEY_CURRENT_USER, kBindingKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
          ERROR_SUCCESS) {
    return false;
  }
  const bool stored = RegSetValueExA(key, kBindingValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(text->c_str()),
                                     static_cast<DWORD>(text->size() + 1)) == ERROR_SUCCESS;
  RegCloseKey(key);
  if (stored) m_boundIdentifier = *veilock::MapIdentifier(identifier);
  return stored;
}

bool CLockScreenDlg::VerifyDeviceBinding() {
  std::string identifier;
  if (!PresentIdentifier(&identifier)) return false;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kBindingKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
  char stored[veilock::kBindingLength + 1] = {};
  DWORD size = sizeof stored;
  const bool read =
      RegQueryValueExA(key, kBindingValue, nullptr, nullptr, reinterpret_cast<BYTE*>(stored), &size) == ERROR_SUCCESS;
  RegCloseKey(key);
  if (!read || !veilock::BindingTextMatches(std::string(stored, veilock::kBindingLength), identifier)) return false;
  // The registry is anyone's to write: the drive must also be the one this
  // lock was started with.
  const std::optional<std::string> mapped = veilock::MapIdentifier(identifier);
  return mapped && *mapped == m_boundIdentifier;
}
