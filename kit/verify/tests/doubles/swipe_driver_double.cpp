// A qlftSWP.dll whose quality score the test chooses, and which keeps the
// image height of every score it was asked for.
#include "qlftswp.h"

#include <windows.h>

#include <cstring>
#include <mutex>
#include <vector>

namespace {
std::mutex g_lock;
int g_quality = 0;
std::vector<int> g_rows;
}  // namespace

extern "C" {

int QLFTSWP_CALL SwipeInit() { return 1; }

int QLFTSWP_CALL SwipeImageQuality(const unsigned char*, int rows, int) {
  std::lock_guard<std::mutex> lock(g_lock);
  g_rows.push_back(rows);
  return g_quality;
}

// A fixed probe of 10 units: the matcher double does not look at it.
int QLFTSWP_CALL SwipeExtractTemplate(const unsigned char*, unsigned char* templ, int* lengthUnits, int, int) {
  std::memset(templ, 0xA5, 200);
  *lengthUnits = 10;
  return 1;
}

__declspec(dllexport) void DoubleSetQuality(int quality) {
  std::lock_guard<std::mutex> lock(g_lock);
  g_quality = quality;
  g_rows.clear();
}

// The heights scored so far, oldest first; answers how many there were.
__declspec(dllexport) int DoubleScoredRows(int* rows, int room) {
  std::lock_guard<std::mutex> lock(g_lock);
  for (int i = 0; i < room && i < static_cast<int>(g_rows.size()); ++i) rows[i] = g_rows[i];
  return static_cast<int>(g_rows.size());
}
}

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
