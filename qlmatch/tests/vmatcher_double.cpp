// A Vmatcher.dll whose answers the test chooses, and which records what it
// was given, to check that qlmatch forwards and folds results faithfully.
#include "vmatcher.h"

#include <windows.h>

namespace {
int g_initResult = 0;
int g_matchResult = 0;
int g_initArgument = -99;
const unsigned char* g_lastA = nullptr;
const unsigned char* g_lastB = nullptr;
int g_lastSizeA = -1;
int g_lastSizeB = -1;
}  // namespace

extern "C" {

int VMATCHER_CALL initMatcher(int reserved) {
  g_initArgument = reserved;
  return g_initResult;
}

int VMATCHER_CALL matchprints(const unsigned char* a, int sizeA, const unsigned char* b, int sizeB) {
  g_lastA = a;
  g_lastSizeA = sizeA;
  g_lastB = b;
  g_lastSizeB = sizeB;
  return g_matchResult;
}

__declspec(dllexport) void DoubleSetResults(int initResult, int matchResult) {
  g_initResult = initResult;
  g_matchResult = matchResult;
}

__declspec(dllexport) void DoubleLastMatch(const unsigned char** a, int* sizeA, const unsigned char** b, int* sizeB,
                                           int* initArgument) {
  *a = g_lastA;
  *sizeA = g_lastSizeA;
  *b = g_lastB;
  *sizeB = g_lastSizeB;
  *initArgument = g_initArgument;
}
}

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
