// The compose window's attachment encoder: a file to its Base64 text in
// another file, lines of 76 characters joined by CR LF (no line break after
// the last one, since the message adds its own).
#pragma once

#include <string>

namespace vqbase64 {

// True when `source` was read whole and `target` written whole; a target
// left by a failed run is removed.
bool EncodeFile(const std::string& source, const std::string& target);

// The same layout for bytes in memory.
std::string EncodeText(const std::string& bytes);

}  // namespace vqbase64
