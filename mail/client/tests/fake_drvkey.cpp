// A stand-in DRVKEY.dll for the gate's case test: it answers the letter of
// the drive it was loaded from, in lower case (upper case when
// KXMAIL_TEST_UPPER is set).
#include <windows.h>

#include <cctype>

extern "C" __declspec(dllexport) int WINAPI GetZIDEDriveletter(char* letter) {
  HMODULE self = nullptr;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCSTR>(&GetZIDEDriveletter), &self);
  char path[MAX_PATH] = {0};
  if (!GetModuleFileNameA(self, path, MAX_PATH) || !path[0]) return 0;
  const bool upper = GetEnvironmentVariableA("KXMAIL_TEST_UPPER", nullptr, 0) > 0;
  const unsigned char c = static_cast<unsigned char>(path[0]);
  *letter = static_cast<char>(upper ? std::toupper(c) : std::tolower(c));
  return 1;
}
