// BASE64.dll: Encoder(source path, target path), both ANSI; 1 when the
// target holds the whole encoding, else 0.
#include <windows.h>

#include "base64_file.h"

extern "C" __declspec(dllexport) int __stdcall Encoder(const char* source, const char* target) {
  if (!source || !target) return 0;
  return vqbase64::EncodeFile(source, target) ? 1 : 0;
}

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
