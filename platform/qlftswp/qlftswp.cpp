// qlftSWP.dll, our stand-in for the swipe-sensor driver: quality score and
// template of a swipe image, by ordinal only, over the portable core.
#include "qlftswp.h"

#include <windows.h>

#include "fingerprint.h"

extern "C" {

int QLFTSWP_CALL SwipeInit() {
  vqfp::PrepareTables();
  return 1;
}

int QLFTSWP_CALL SwipeImageQuality(const unsigned char* image, int rows, int columns) {
  return vqfp::SwipeQualityScore(image, rows, columns);
}

int QLFTSWP_CALL SwipeExtractTemplate(const unsigned char* image, unsigned char* templ, int* lengthUnits, int rows,
                                      int columns) {
  if (lengthUnits == nullptr) return 0;
  *lengthUnits = templ ? vqfp::ExtractSwipeTemplate(image, rows, columns, templ) : 0;
  return *lengthUnits > 0 ? 1 : 0;
}

}  // extern "C"

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
