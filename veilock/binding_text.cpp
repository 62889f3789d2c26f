/*
 * Builds and checks a 29-character text that carries a mapped identifier at fixed places. Writer
 * and checker both walk positions 0 to 28 with one running index into the position table, so the
 * table must stay ascending and must not contain the marker's place. The filler's value is not
 * compared, so two texts made for one identifier with different filler both match.
 */
#include "binding_text.h"

#include <array>
#include <cstdio>

namespace veilock {
namespace {

// Our own alphabets; none of their characters is NUL.
constexpr char kLetterAlphabet[] = "kXbRmTqZdWfYhVjPlNsGuEoCaI";
constexpr char kDigitAlphabet[] = "Hp4Lz8Bn2F";
constexpr std::array<int, kBindingIdentifierLength> kIdentifierPositions = {1, 3, 4, 6, 9, 11, 14, 16, 19, 22, 25, 27};
constexpr int kMarkerPosition = 13;
constexpr char kMarkerCharacter = '~';

// sizeof counts the terminating NUL, hence 27 and 11.
static_assert(sizeof kLetterAlphabet == 27 && sizeof kDigitAlphabet == 11, "26 letters, 10 digits");

// Case is lost here: 'a' and 'A' both give 'k', so identifiers that differ only in case match the
// same text.
std::optional<char> MapCharacter(char c) {
  if (c >= 'A' && c <= 'Z') return kLetterAlphabet[c - 'A'];
  if (c >= 'a' && c <= 'z') return kLetterAlphabet[c - 'a'];
  if (c >= '0' && c <= '9') return kDigitAlphabet[c - '0'];
  return std::nullopt;
}

// The second decimal digit of the generator's next value of two digits or more.
char FillerCharacter(const std::function<int()>& nextRandom) {
  // A value of one digit is drawn again: 7 is dropped, while 472 has '7' as its second digit and
  // gives 'n'. A generator that stays between -9 and 9 would keep this loop going for ever.
  for (;;) {
    const int value = nextRandom();
    char text[16];
    const int n = std::snprintf(text, sizeof text, "%d", value < 0 ? -value : value);
    if (n >= 2) return kDigitAlphabet[text[1] - '0'];
  }
}

}  // namespace

bool IsIdentifierPosition(int position) {
  for (int p : kIdentifierPositions) {
    if (p == position) return true;
  }
  return false;
}

int MarkerPosition() { return kMarkerPosition; }
char MarkerCharacter() { return kMarkerCharacter; }

std::optional<std::string> MapIdentifier(const std::string& identifier) {
  if (identifier.size() != static_cast<size_t>(kBindingIdentifierLength)) return std::nullopt;
  std::string mapped;
  for (char c : identifier) {
    const std::optional<char> m = MapCharacter(c);
    if (!m) return std::nullopt;
    mapped += *m;
  }
  return mapped;
}

std::optional<std::string> MakeBindingText(const std::string& identifier, const std::function<int()>& nextRandom) {
  const std::optional<std::string> mapped = MapIdentifier(identifier);
  if (!mapped) return std::nullopt;
  std::string text;
  size_t next = 0;
  for (int position = 0; position < kBindingLength; ++position) {
    // The size test matters at position 28: all twelve slots are used by then and next is 12, one
    // past the table.
    if (next < kIdentifierPositions.size() && kIdentifierPositions[next] == position) {
      text += (*mapped)[next++];
    } else {
      text += FillerCharacter(nextRandom);
    }
  }
  // The loop has put a filler character here like at any other free place, so the generator is
  // used for 17 places, not 16.
  text[kMarkerPosition] = kMarkerCharacter;
  return text;
}

bool BindingTextMatches(const std::string& stored, const std::string& identifier) {
  // Must come before any indexing; characters after the first 29 are ignored.
  if (stored.size() < static_cast<size_t>(kBindingLength)) return false;
  if (stored[kMarkerPosition] != kMarkerCharacter) return false;
  const std::optional<std::string> mapped = MapIdentifier(identifier);
  size_t next = 0;
  for (int position = 0; position < kBindingLength; ++position) {
    if (stored[position] == '\0') return false;
    if (next < kIdentifierPositions.size() && kIdentifierPositions[next] == position) {
      // An identifier that cannot be mapped fails here, at the first identifier slot.
      if (!mapped || stored[position] != (*mapped)[next]) return false;
      ++next;
    }
  }
  return true;
}

}  // namespace veilock
