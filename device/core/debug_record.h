// The trace record sent to the debug viewer: 104 bytes, copied by
// WM_COPYDATA, so its layout is fixed byte for byte.
#pragma once

#include <array>
#include <cstdint>

namespace vqdev {

constexpr int kDebugRecordSize = 104;
constexpr int kDebugTagLength = 16;
constexpr int kDebugMessageLength = 80;
constexpr int kDebugMessageOffset = 17;
constexpr int kDebugValueOffset = 100;
using DebugRecord = std::array<uint8_t, kDebugRecordSize>;

// Tag cut to 16 characters, message to 80, each blank-padded and followed
// by a 0; value little-endian in bytes 100-103. A missing text counts as
// empty.
void FillDebugRecord(DebugRecord& record, const char* tag, const char* message, int32_t value);

}  // namespace vqdev
