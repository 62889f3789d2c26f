// Vmatcher.dll, our stand-in for the template matcher, exported by name,
// over the portable core.
#include "vmatcher.h"

#include <windows.h>

#include "fingerprint.h"

extern "C" {

int VMATCHER_CALL initMatcher(int) {
  vqfp::PrepareTables();
  return 0;
}

int VMATCHER_CALL matchprints(const unsigned char* templateA, int sizeA, const unsigned char* templateB, int sizeB) {
  return vqfp::MatchSwipeTemplates(templateA, sizeA, templateB, sizeB);
}

}  // extern "C"

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
