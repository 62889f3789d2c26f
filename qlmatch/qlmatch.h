// qlmatch.dll: the fingerprint programs' fixed entry points to the matcher.
// Caller-pops, undecorated names, ordinals 1 to 3.
#pragma once

#if defined(_WIN32)
#define QLMATCH_CALL __cdecl
#else
#define QLMATCH_CALL
#endif

extern "C" {
// 1 when the matcher is ready, else 0.
int QLMATCH_CALL InitMatch();
// The similarity score (0 or more), or -1 on a matcher error. Sizes in 20-byte units.
int QLMATCH_CALL Match(const unsigned char* templateA, int sizeA, const unsigned char* templateB, int sizeB);
// Writes the version text (at most 52 bytes with its NUL); answers 0.
int QLMATCH_CALL qlmatchVer(char* text);
}
