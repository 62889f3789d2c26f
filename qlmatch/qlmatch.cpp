/*
 * Thin layer over the matcher in vmatcher.h: calls go straight through, with answers folded to the
 * header's narrower results.
 */
#include "qlmatch.h"

#include "vmatcher.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

#ifndef QLMATCH_SERIAL
#define QLMATCH_SERIAL "0000000000"
#endif

extern "C" int QLMATCH_CALL InitMatch() { return initMatcher(0) >= 0 ? 1 : 0; }

extern "C" int QLMATCH_CALL Match(const unsigned char* templateA, int sizeA, const unsigned char* templateB,
                                  int sizeB) {
  const int score = matchprints(templateA, sizeA, templateB, sizeB);
  return score >= 0 ? score : -1;
}

extern "C" int QLMATCH_CALL qlmatchVer(char* text) {
  char work[52];
  std::snprintf(work, sizeof work, "\tQZW SDK (qlmatch) 1.00, SN%s", QLMATCH_SERIAL);
  // Copies only the text and its NUL; snprintf has already cut a long serial to fit work.
  std::memcpy(text, work, std::strlen(work) + 1);
  return 0;
}

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
