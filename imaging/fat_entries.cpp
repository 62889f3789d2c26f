/*
 * Turns file names and times into the bytes of FAT directory entries. A name that already fits 8.3
 * is split into the 11-byte field by ShortNameField, while MadeUpShortName derives a numbered one
 * from a long name. The checksum of that field goes into each long-name entry, which ties those
 * entries to their short one. Nothing is kept here between calls: the set of used names and the
 * counters belong to the caller.
 */
#include "fat_entries.h"

#include <cstring>

namespace vqimg {

namespace {

// strchr also finds the string's end mark, so zero has to be excluded separately.
bool AllowedMark(unsigned c) { return std::strchr("!#$%&'()-@^_`{}~", static_cast<int>(c)) != nullptr && c != 0; }

// Lower-case letters, blanks and dots are all refused, so callers must convert to upper case and
// split off the extension first.
bool ShortNameChar(unsigned c, bool allowHighBytes) {
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= '0' && c <= '9') return true;
  if (c >= 0x80) return allowHighBytes;
  return AllowedMark(c);
}

// Replaces the whole moment, not just the year, so that FatDate and FatTime, which clamp
// separately, still describe the same instant. Only the year is checked; the other fields pass
// through as given.
CalendarTime Clamped(const CalendarTime& t) {
  if (t.year < 1980) {
    CalendarTime first;
    first.year = 1980;
    first.month = 1;
    first.day = 1;
    return first;
  }
  if (t.year > 2107) {
    CalendarTime last;
    last.year = 2107;
    last.month = 12;
    last.day = 31;
    last.hour = 23;
    last.minute = 59;
    last.second = 58;
    return last;
  }
  return t;
}

}  // namespace

uint8_t ShortNameChecksum(const uint8_t name[11]) {
  uint8_t sum = 0;
  // The cast drops the carry. For "AB", 0x41 rotates to 0xA0, and adding 0x42 gives 0xE2.
  for (int i = 0; i < 11; ++i) sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + name[i]);
  return sum;
}

bool ShortNameField(const std::string& upperName, bool allowHighBytes, uint8_t field[11]) {
  size_t dot = upperName.rfind('.');
  std::string base = dot == std::string::npos ? upperName : upperName.substr(0, dot);
  std::string ext = dot == std::string::npos ? std::string() : upperName.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
  if (dot != std::string::npos && ext.empty()) return false;
  // Only the last dot was split off, so "A.B.TXT" leaves a dot in the base and fails here. The
  // field is still untouched on every false return.
  for (char c : base + ext) {
    if (!ShortNameChar(static_cast<unsigned char>(c), allowHighBytes)) return false;
  }
  std::memset(field, ' ', 11);
  std::memcpy(field, base.data(), base.size());
  std::memcpy(field + 8, ext.data(), ext.size());
  // 0xE5 in the first byte marks a deleted entry; FAT stores it as 0x05.
  if (field[0] == 0xE5) field[0] = 0x05;
  return true;
}

// The chosen field is not added to `used`; the caller has to do that before asking for the next
// name.
bool MadeUpShortName(const std::u16string& upperLongName, const std::set<std::string>& used, uint8_t field[11],
                     std::unordered_map<std::string, unsigned>* nextTry) {
  std::u16string name = upperLongName;
  size_t lead = 0;
  while (lead < name.size() && (name[lead] == u'.' || name[lead] == u' ')) ++lead;
  // Without this, ".PROFILE" would be all extension and no base; now it becomes a base without
  // extension.
  name.erase(0, lead);
  size_t dot = name.rfind(u'.');
  auto basis = [](const std::u16string& part, size_t limit) {
    std::string out;
    for (char16_t c : part) {
      if (out.size() == limit) break;
      if (c == u' ' || c == u'.') continue;
      out.push_back(c < 0x80 && ShortNameChar(c, false) ? static_cast<char>(c) : '_');
    }
    return out;
  };
  std::string base = basis(dot == std::u16string::npos ? name : name.substr(0, dot), 8);
  std::string ext = dot == std::u16string::npos ? std::string() : basis(name.substr(dot + 1), 3);
  if (base.empty()) base = "_";
  unsigned* next = nextTry ? &(*nextTry)[base + "." + ext] : nullptr;
  // "REPORT 00001.XLSX" has the basis REPORT00 and XLS: n = 1 gives REPORT~1, n = 10 gives
  // REPOR~10. Seven digits and the tilde fill all 8 places, so the limit also keeps 8 -
  // tail.size() from going below zero.
  for (unsigned n = next && *next > 1 ? *next : 1; n <= 9999999; ++n) {
    std::string tail = "~" + std::to_string(n);
    std::string head = base.substr(0, 8 - tail.size());
    std::memset(field, ' ', 11);
    std::memcpy(field, head.data(), head.size());
    std::memcpy(field + head.size(), tail.data(), tail.size());
    std::memcpy(field + 8, ext.data(), ext.size());
    // Needed even with a remembered n, because different bases can shorten to the same head:
    // REPORTAB and REPORTCD both give REPORT~1.
    if (!used.count(std::string(reinterpret_cast<const char*>(field), 11))) {
      // Every n below this one is taken for this basis, and stays taken.
      if (next) *next = n + 1;
      return true;
    }
  }
  return false;
}

bool WindowsCanHoldName(const std::u16string& name) {
  if (name.empty() || name.back() == u'.' || name.back() == u' ') return false;
  for (char16_t c : name) {
    if (c < 0x20) return false;
    // strchr narrows its argument to a char, so without the range test U+013A would be taken for a
    // colon (0x3A).
    if (c < 0x80 && std::strchr("\\/:*?\"<>|", static_cast<int>(c))) return false;
  }
  return true;
}

// The ordinal is stored as given, so any last-entry flag must already be set in it. A 5-character
// name gets its end mark in the sixth place and 0xFFFF in the other seven; a name of exactly 13
// gets neither.
void FillLongNameEntry(uint8_t entry[32], uint8_t ordinal, const std::u16string& name, size_t first, uint8_t checksum) {
  static const uint8_t kCharOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  std::memset(entry, 0, 32);
  entry[0] = ordinal;
  entry[11] = kAttrLongName;
  entry[13] = checksum;
  for (size_t i = 0; i < 13; ++i) {
    size_t k = first + i;
    uint16_t c = k < name.size() ? name[k] : (k == name.size() ? 0x0000 : 0xFFFF);
    entry[kCharOffsets[i]] = static_cast<uint8_t>(c);
    entry[kCharOffsets[i] + 1] = static_cast<uint8_t>(c >> 8);
  }
}

uint16_t FatDate(const CalendarTime& t) {
  CalendarTime c = Clamped(t);
  // 2024-05-17 gives 44 x 512 + 5 x 32 + 17 = 22705.
  return static_cast<uint16_t>((c.year - 1980) * 512 + c.month * 32 + c.day);
}

uint16_t FatTime(const CalendarTime& t) {
  CalendarTime c = Clamped(t);
  // Seconds are halved to fit, so an odd second is lost: 31 is stored as 15 and reads back as 30.
  return static_cast<uint16_t>(c.hour * 2048 + c.minute * 32 + c.second / 2);
}

}  // namespace vqimg
