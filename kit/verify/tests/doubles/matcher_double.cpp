// A qlmatch.dll that scores each stored template by the tag in its first
// byte, from a table the test sets, and keeps the tags in the order it was
// asked to compare them.
#include "qlmatch.h"

#include <windows.h>

#include <cstring>
#include <mutex>
#include <vector>

namespace {
constexpr int kTags = 256;
std::mutex g_lock;
int g_scores[kTags] = {};
std::vector<int> g_log;
}  // namespace

extern "C" {

int QLMATCH_CALL InitMatch() { return 1; }

int QLMATCH_CALL Match(const unsigned char*, int, const unsigned char* stored, int) {
  std::lock_guard<std::mutex> lock(g_lock);
  g_log.push_back(stored[0]);
  return g_scores[stored[0]];
}

int QLMATCH_CALL qlmatchVer(char* text) {
  std::strcpy(text, "matcher double");
  return 0;
}

// Every tag scores `fallback`, then the listed tags their own score.
__declspec(dllexport) void DoubleSetScores(int fallback, const int* tags, const int* scores, int count) {
  std::lock_guard<std::mutex> lock(g_lock);
  for (int& s : g_scores) s = fallback;
  for (int i = 0; i < count; ++i) g_scores[tags[i] & 0xFF] = scores[i];
  g_log.clear();
}

__declspec(dllexport) int DoubleComparedTags(int* tags, int room) {
  std::lock_guard<std::mutex> lock(g_lock);
  for (int i = 0; i < room && i < static_cast<int>(g_log.size()); ++i) tags[i] = g_log[i];
  return static_cast<int>(g_log.size());
}
}

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
