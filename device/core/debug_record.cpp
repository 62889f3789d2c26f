/*
 * Builds the trace record in place: both texts go through FillField, then the value is stored byte
 * by byte, so the host's byte order does not matter.
 */
#include "debug_record.h"

namespace vqdev {

namespace {
void FillField(uint8_t* field, int width, const char* text) {
  int i = 0;
  if (text)
    for (; i < width && text[i] != '\0'; ++i) field[i] = static_cast<uint8_t>(text[i]);
  for (; i < width; ++i) field[i] = ' ';
}
}  // namespace

void FillDebugRecord(DebugRecord& record, const char* tag, const char* message, int32_t value) {
  // Zeroing first also settles bytes 98 and 99, which no field covers.
  record.fill(0);
  FillField(&record[0], kDebugTagLength, tag);
  record[kDebugTagLength] = 0;
  FillField(&record[kDebugMessageOffset], kDebugMessageLength, message);
  record[kDebugMessageOffset + kDebugMessageLength] = 0;
  // Unsigned shifts keep negative values exact: -2 becomes FE FF FF FF.
  const uint32_t v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) record[kDebugValueOffset + i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace vqdev
