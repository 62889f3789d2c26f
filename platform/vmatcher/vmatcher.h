// The outside template matcher the suite's fingerprint programs rely on
// (through qlmatch). Callee-pops, exported by undecorated name.
#pragma once

#if defined(_WIN32)
#define VMATCHER_CALL __stdcall
#else
#define VMATCHER_CALL
#endif

extern "C" {
// Prepares the matcher; negative = failure.
int VMATCHER_CALL initMatcher(int reserved);
// Compares two templates (sizes in the templates' own 20-byte units):
// negative = error, otherwise a similarity score, higher = more alike.
int VMATCHER_CALL matchprints(const unsigned char* templateA, int sizeA, const unsigned char* templateB, int sizeB);
}
