// The text that ties a screen lock to the drive that started it: the drive's
// twelve-character identifier spread over 29 characters of filler, with a
// marker. Portable, so its layout is checked natively too.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace veilock {

constexpr int kBindingLength = 29;  // characters before the terminator
constexpr int kBindingIdentifierLength = 12;

// The identifier as it appears in the text: each character mapped through the
// letter or digit alphabet. Empty when a character is neither an ASCII
// letter nor an ASCII digit (or the identifier is not 12 characters long).
std::optional<std::string> MapIdentifier(const std::string& identifier);

// A fresh binding text for `identifier`; `nextRandom` is the generator whose
// values pick the filler. Empty when the identifier cannot be encoded.
std::optional<std::string> MakeBindingText(const std::string& identifier, const std::function<int()>& nextRandom);

// Whether the stored characters (at most the first 29 are looked at; fewer
// count as a NUL inside) bind the drive with `identifier`.
bool BindingTextMatches(const std::string& stored, const std::string& identifier);

// Fixed layout, shared by writer and checker.
bool IsIdentifierPosition(int position);
int MarkerPosition();
char MarkerCharacter();

}  // namespace veilock
