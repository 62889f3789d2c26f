// Base64 as MIME bodies carry it: standard alphabet, "=" padding,
// CR LF after every 76 output characters (never after the last group).
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#define ENCQ_CALL __cdecl
#else
#define ENCQ_CALL
#endif

extern "C" {

// Writes the encoding of `length` bytes of `source` to `destination` (no
// terminator) and answers the number of characters written. The caller sizes
// `destination` with Encode64Length.
int ENCQ_CALL Encode64(const unsigned char* source, uint32_t length, char* destination);
}

namespace encq {

// Characters Encode64 writes for `length` input bytes, line breaks included.
std::size_t Encode64Length(std::size_t length);

}  // namespace encq
