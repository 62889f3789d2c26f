/*
 * Turns the emulated drive's State into lines of text and back, packs the hub tunnel's scratch
 * into a record of its own, and works out from the identity page and the slot table the fields,
 * sector ranges and names that hosts see. Serialize and Deserialize mirror each other: a line is a
 * keyword and a fixed number of blank-separated values, so a new field has to be added to both.
 * Deserialize replaces the whole State, the tunnel fields included, so ApplyTunnelRecord has to
 * run after it on the same State if an open session is to survive.
 */
#include "state.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace emu {

namespace {

const char kHex[] = "0123456789abcdef";

std::string Hex(const uint8_t* p, size_t n) {
  // An empty value would vanish when the line is split at blanks, so no bytes are written as "-",
  // which Unhex turns back into an empty vector.
  if (n == 0) return "-";
  std::string out(2 * n, '0');
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = kHex[p[i] >> 4];
    out[2 * i + 1] = kHex[p[i] & 15];
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// On a bad digit, out is left with the bytes decoded so far. UnhexFixed therefore decodes into a
// vector of its own and copies only a complete result.
bool Unhex(const std::string& text, std::vector<uint8_t>* out) {
  out->clear();
  if (text == "-") return true;
  if (text.size() % 2) return false;
  for (size_t i = 0; i < text.size(); i += 2) {
    const int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  return true;
}

template <size_t N>
bool UnhexFixed(const std::string& text, std::array<uint8_t, N>* out) {
  std::vector<uint8_t> v;
  // The size must match exactly: a 16-byte key needs 32 digits, and "-" is refused because it
  // decodes to no bytes.
  if (!Unhex(text, &v) || v.size() != N) return false;
  std::memcpy(out->data(), v.data(), N);
  return true;
}

std::string Num(double v) {
  char buf[64];
  // Without a format or precision, to_chars writes the shortest text that from_chars reads back as
  // the same double, so a queued swipe keeps its exact numbers through a save and load.
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

bool ParseDouble(const std::string& s, double* v) {
  auto r = std::from_chars(s.data(), s.data() + s.size(), *v);
  // The whole word has to be used up: "1.5x" parses as 1.5 but stops at the x, and is refused.
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

template <typename T>
bool ParseInt(const std::string& s, T* v) {
  // The number is read in the widest type and then narrowed, so the comparison at the end works as
  // a range check for T. For a uint8_t, "300" narrows to 44, which is not 300, and is refused; so
  // is "-1" for an unsigned type. By then *v has been overwritten, which does no harm in
  // Deserialize because it drops its whole State on failure.
  long long x = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), x);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return false;
  *v = static_cast<T>(x);
  return static_cast<long long>(*v) == x;
}

// FNV-1a over the text, with the salt mixed into the start value so that one serial gives
// different numbers for different purposes. Nothing in it depends on the process or the run;
// changing a constant or a salt would change the names NamesFor hands out.
uint32_t Fnv(const std::string& s, uint32_t salt) {
  uint32_t h = 2166136261u ^ salt;
  for (unsigned char c : s) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

}  // namespace

const char* FaultActionName(FaultAction a) {
  switch (a) {
    case FaultAction::kFail:
      return "fail";
    case FaultAction::kRefuse:
      return "refuse";
    case FaultAction::kLose:
      return "lose";
    case FaultAction::kDrop:
      return "drop";
    case FaultAction::kTorn:
      return "torn";
    case FaultAction::kKill:
      return "kill";
  }
  return "fail";
}

bool ParseFaultAction(const std::string& name, FaultAction* out) {
  // The names are taken from FaultActionName, so both directions agree. This list is separate from
  // the enum, though: an action added there has to be added here too, or its name is not
  // recognised.
  for (FaultAction a : {FaultAction::kFail, FaultAction::kRefuse, FaultAction::kLose, FaultAction::kDrop,
                        FaultAction::kTorn, FaultAction::kKill}) {
    if (name == FaultActionName(a)) {
      *out = a;
      return true;
    }
  }
  return false;
}

bool ChangingKind(const std::string& kind) {
  return kind == "key" || kind == "lock" || kind == "sector-write" || kind == "page-write" || kind == "lun-slot";
}

std::string Serialize(const State& s) {
  std::ostringstream o;
  o << "vqdrive-state 1\n";
  o << "total " << s.totalSectors << "\n";
  o << "slots " << s.slots[0] << " " << s.slots[1] << " " << s.slots[2] << " " << s.slots[3] << "\n";
  o << "page2 " << Hex(s.page2.data(), kPageBytes) << "\n";
  o << "page3 " << Hex(s.page3.data(), kPageBytes) << "\n";
  o << "page4 " << Hex(s.page4.data(), kPageBytes) << "\n";
  for (int i = 0; i < kAccessCodes; ++i) {
    const AccessRight& r = s.rights[i];
    // The status is cast to int because a stream prints a uint8_t as a character, not as a number;
    // the other small registers below are cast for the same reason.
    o << "right " << (kFirstAccessCode + i) << " " << (r.open ? 1 : 0) << " " << int(r.status) << " "
      << Hex(r.key.data(), kKeyBytes) << "\n";
  }
  o << "connected " << (s.connected ? 1 : 0) << "\n";
  o << "admin " << (s.admin ? 1 : 0) << "\n";
  o << "letters " << (s.letters.empty() ? "-" : s.letters) << "\n";
  o << "stale " << (s.viewsStale ? 1 : 0) << "\n";
  o << "shown " << int(s.shownLuns) << "\n";
  o << "values " << int(s.value70) << " " << int(s.value72) << "\n";
  o << "stall " << s.stallPolls << "\n";
  const SensorState& n = s.sensor;
  o << "sensor " << int(n.selected) << " " << (n.powered ? 1 : 0) << " " << int(n.started) << " "
    << (n.swipeInit ? 1 : 0) << " " << (n.swipeTableOk ? 1 : 0) << " " << int(n.control) << " "
    << (n.configured ? 1 : 0) << " " << int(n.parameter[0]) << " " << int(n.parameter[1]) << " " << int(n.parameter[2])
    << " " << int(n.flbRegisters) << "\n";
  // Written only when not zero. Deserialize starts from a default State, so a missing line means
  // the default; the lose-status and recording lines rely on this too.
  if (s.framePeriodUs) o << "frame-period-us " << s.framePeriodUs << "\n";
  const SwipeProgress& w = s.swipe;
  o << "swipe " << (w.active ? 1 : 0) << " " << w.cursor << " " << w.frames << " " << w.firstFinger << " "
    << w.lastFinger << "\n";
  for (const SwipeSpec& q : s.swipeQueue) {
    o << "queue " << q.finger << " " << q.impression << " " << Num(q.speed) << " " << Num(q.drift) << " "
      << Num(q.pressure) << " " << Num(q.noise) << " " << (q.noFinger ? 1 : 0) << "\n";
  }
  for (const FaultRule& f : s.faults) {
    o << "fault " << f.kind << " " << FaultActionName(f.action) << " " << f.nth << " " << f.count << " " << f.seen
      << "\n";
  }
  if (s.loseNextStatus) o << "lose-status 1\n";
  if (s.recording) o << "recording 1\n";
  for (const auto& c : s.recordCounts) o << "counted " << c.first << " " << c.second << "\n";
  return o.str();
}

// Everything is parsed into a local State and moved to *out at the end, so a failed parse leaves
// the caller's State as it was. Lines may come in any order and a missing one keeps its default,
// but an unknown keyword fails the whole text.
bool Deserialize(const std::string& text, State* out) {
  State s;
  std::istringstream in(text);
  std::string line;
  bool header = false;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::istringstream ls(line);
    std::vector<std::string> w;
    for (std::string t; ls >> t;) w.push_back(t);
    if (w.empty()) continue;
    const std::string& k = w[0];
    // Exactly n values must follow the keyword. It is tested first in the conditions below, so
    // that the indexing of w behind it cannot run past a short line.
    auto need = [&](size_t n) { return w.size() == n + 1; };
    bool ok = true;
    if (k == "vqdrive-state") {
      header = need(1) && w[1] == "1";
      ok = header;
    } else if (k == "total") {
      ok = need(1) && ParseInt(w[1], &s.totalSectors);
    } else if (k == "slots") {
      ok = need(4);
      for (int i = 0; ok && i < 4; ++i) ok = ParseInt(w[i + 1], &s.slots[i]);
    } else if (k == "page2") {
      ok = need(1) && UnhexFixed(w[1], &s.page2);
    } else if (k == "page3") {
      ok = need(1) && UnhexFixed(w[1], &s.page3);
    } else if (k == "page4") {
      ok = need(1) && UnhexFixed(w[1], &s.page4);
    } else if (k == "right") {
      int code = 0, open = 0, status = 0;
      // The range test comes before the code is used as an index. Code 19, for example, becomes
      // rights[3], the write right of LUN 1.
      ok = need(4) && ParseInt(w[1], &code) && ParseInt(w[2], &open) && ParseInt(w[3], &status) &&
           code >= kFirstAccessCode && code < kFirstAccessCode + kAccessCodes;
      if (ok) {
        AccessRight& r = s.rights[code - kFirstAccessCode];
        r.open = open != 0;
        r.status = static_cast<uint8_t>(status);
        ok = UnhexFixed(w[4], &r.key);
      }
    } else if (k == "connected" || k == "admin" || k == "stale") {
      int v = 0;
      ok = need(1) && ParseInt(w[1], &v);
      (k == "connected" ? s.connected : k == "admin" ? s.admin : s.viewsStale) = v != 0;
    } else if (k == "letters") {
      ok = need(1);
      if (ok) s.letters = w[1] == "-" ? "" : w[1];
    } else if (k == "shown") {
      ok = need(1) && ParseInt(w[1], &s.shownLuns);
    } else if (k == "values") {
      ok = need(2) && ParseInt(w[1], &s.value70) && ParseInt(w[2], &s.value72);
    } else if (k == "stall") {
      ok = need(1) && ParseInt(w[1], &s.stallPolls);
    } else if (k == "sensor") {
      SensorState& n = s.sensor;
      // The flags are read as numbers first, so any value but 0 counts as set.
      int pow = 0, init = 0, table = 0, conf = 0;
      ok = need(11) && ParseInt(w[1], &n.selected) && ParseInt(w[2], &pow) && ParseInt(w[3], &n.started) &&
           ParseInt(w[4], &init) && ParseInt(w[5], &table) && ParseInt(w[6], &n.control) && ParseInt(w[7], &conf) &&
           ParseInt(w[8], &n.parameter[0]) && ParseInt(w[9], &n.parameter[1]) && ParseInt(w[10], &n.parameter[2]) &&
           ParseInt(w[11], &n.flbRegisters);
      n.powered = pow != 0;
      n.swipeInit = init != 0;
      n.swipeTableOk = table != 0;
      n.configured = conf != 0;
    } else if (k == "swipe") {
      int active = 0;
      ok = need(5) && ParseInt(w[1], &active) && ParseInt(w[2], &s.swipe.cursor) && ParseInt(w[3], &s.swipe.frames) &&
           ParseInt(w[4], &s.swipe.firstFinger) && ParseInt(w[5], &s.swipe.lastFinger);
      s.swipe.active = active != 0;
    } else if (k == "queue") {
      SwipeSpec q;
      int none = 0;
      ok = need(7) && ParseInt(w[1], &q.finger) && ParseInt(w[2], &q.impression) && ParseDouble(w[3], &q.speed) &&
           ParseDouble(w[4], &q.drift) && ParseDouble(w[5], &q.pressure) && ParseDouble(w[6], &q.noise) &&
           ParseInt(w[7], &none);
      q.noFinger = none != 0;
      // Entries are appended in the order of the lines, so the queue keeps its order; the fault
      // rules and the counts do the same.
      if (ok) s.swipeQueue.push_back(q);
    } else if (k == "fault") {
      FaultRule f;
      // The number of commands already seen is restored with the rule, so its counting goes on
      // from there instead of starting again.
      ok = need(5) && ParseFaultAction(w[2], &f.action) && ParseInt(w[3], &f.nth) && ParseInt(w[4], &f.count) &&
           ParseInt(w[5], &f.seen);
      if (ok) {
        f.kind = w[1];
        s.faults.push_back(f);
      }
    } else if (k == "frame-period-us") {
      ok = need(1) && ParseInt(w[1], &s.framePeriodUs);
    } else if (k == "lose-status") {
      ok = need(1);
      s.loseNextStatus = ok && w[1] == "1";
    } else if (k == "recording") {
      ok = need(1);
      s.recording = ok && w[1] == "1";
    } else if (k == "counted") {
      uint32_t n = 0;
      ok = need(2) && ParseInt(w[2], &n);
      if (ok) s.recordCounts.emplace_back(w[1], n);
    } else {
      ok = false;
    }
    if (!ok) return false;
  }
  // The version line is the one line that must be present; an empty text is refused here.
  if (!header) return false;
  *out = std::move(s);
  return true;
}

// Layout: 0 the mark 'T', 1 session, 2 and 3 status, 4 to 7 sector address, 8 and 9 data length,
// data from 10 on. Numbers lie low byte first, so address 0x00012345 is stored as 45 23 01 00. The
// record has 522 bytes however little was pushed, with zeros after the data.
std::vector<uint8_t> TunnelRecord(const State& s) {
  std::vector<uint8_t> r(kTunnelRecordBytes, 0);
  r[0] = 'T';
  r[1] = s.session ? 1 : 0;
  r[2] = s.tunnelStatus[0];
  r[3] = s.tunnelStatus[1];
  for (int i = 0; i < 4; ++i) r[4 + i] = static_cast<uint8_t>(s.sectorAddress >> (8 * i));
  // Anything beyond 512 bytes is cut off, since the record has no room for it and
  // ApplyTunnelRecord refuses a greater length.
  const size_t n = std::min(s.dataOut.size(), kMaxDataOut);
  r[8] = static_cast<uint8_t>(n);
  r[9] = static_cast<uint8_t>(n >> 8);
  // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
  if (n) std::memcpy(&r[kTunnelDataAt], s.dataOut.data(), n);
  return r;
}

bool ApplyTunnelRecord(const std::vector<uint8_t>& r, State* s) {
  if (r.size() != kTunnelRecordBytes) return false;
  if (r[0] != 'T') {  // never written: no session
    s->session = false;
    s->tunnelStatus = {0, 0};
    s->sectorAddress = 0;
    s->dataOut.clear();
    return true;
  }
  // Low byte first: 0x2C and 0x01 give 44 + 256 = 300.
  const size_t n = r[8] | static_cast<size_t>(r[9]) << 8;
  // Checked before the first field of *s is changed, so a refused record leaves the State alone.
  // It also keeps the copy below inside the record, as 10 + 512 is its full size.
  if (n > kMaxDataOut) return false;
  s->session = r[1] != 0;
  s->tunnelStatus = {r[2], r[3]};
  s->sectorAddress = static_cast<uint32_t>(r[4]) | static_cast<uint32_t>(r[5]) << 8 |
                     static_cast<uint32_t>(r[6]) << 16 | static_cast<uint32_t>(r[7]) << 24;
  s->dataOut.assign(r.begin() + kTunnelDataAt, r.begin() + kTunnelDataAt + n);
  return true;
}

// Characters are taken from bytes first, first + 2 and so on, and padding blanks are returned with
// them. The caller must see to it that first + 2 x (count - 1) stays inside the page.
std::string PageText(const Page& page, int first, int count) {
  std::string t;
  for (int i = 0; i < count; ++i) t.push_back(static_cast<char>(page[first + 2 * i]));
  return t;
}

// Fills the whole field: longer text is cut at count characters, shorter text is padded with
// blanks, and the byte after each character is set to 0.
void SetPageText(Page* page, int first, int count, const std::string& text) {
  for (int i = 0; i < count; ++i) {
    (*page)[first + 2 * i] = static_cast<uint8_t>(i < static_cast<int>(text.size()) ? text[i] : ' ');
    (*page)[first + 2 * i + 1] = 0;
  }
}

// The characters lie at bytes 63, 65 .. 93, just before the LUN count at 95.
std::string Serial(const State& s) { return PageText(s.page2, 63, 16); }

int LunCount(const State& s) {
  // The byte holds the count less one, so 0 means one LUN and the result is at least 1; the limit
  // keeps LUN numbers within the slot table.
  const int n = s.page2[95] + 1;
  return n > kMaxLuns ? kMaxLuns : n;
}

// Each LUN has a block of 68 bytes from 96 on: LUN 0 at 96, LUN 1 at 164, LUN 2 at 232. The upper
// three bits of an INQUIRY type byte are not part of the type and are masked off.
uint8_t LunType(const State& s, int lun) { return s.page2[96 + 68 * lun] & 0x1F; }

bool IsCdRom(const State& s, int lun) { return LunType(s, lun) == 5; }

// The IDs lie high byte first: 0x17 then 0x8C reads as 0x178C.
uint16_t VendorIdOf(const State& s) { return static_cast<uint16_t>(s.page2[4] << 8 | s.page2[5]); }
uint16_t ProductIdOf(const State& s) { return static_cast<uint16_t>(s.page2[6] << 8 | s.page2[7]); }

// The LUNs follow the private sectors in order. With slots 100, 200, 300 and 400, LUN 1 begins at
// 100 + 200 = 300.
uint32_t LunFirstSector(const State& s, int lun) {
  uint32_t first = s.slots[0];
  for (int i = 0; i < lun; ++i) first += s.slots[i + 1];
  return first;
}

uint32_t LunSectors(const State& s, int lun) { return s.slots[lun + 1]; }

Page CapacityPage(const State& s) {
  Page p{};
  // The total and then the four slots go to bytes 4, 8, 12, 16 and 20, high byte first; the first
  // four bytes and the rest of the page stay 0.
  const uint32_t values[5] = {s.totalSectors, s.slots[0], s.slots[1], s.slots[2], s.slots[3]};
  for (int i = 0; i < 5; ++i) {
    const int at = 4 * (i + 1);
    p[at] = static_cast<uint8_t>(values[i] >> 24);
    p[at + 1] = static_cast<uint8_t>(values[i] >> 16);
    p[at + 2] = static_cast<uint8_t>(values[i] >> 8);
    p[at + 3] = static_cast<uint8_t>(values[i]);
  }
  return p;
}

// 75 frames make a second and 4500 a minute; the leading byte is 0. 4725 frames give 1 minute, 3
// seconds, 0 frames.
std::array<uint8_t, 4> FramesToMsf(uint32_t frames) {
  return {0, static_cast<uint8_t>(frames / 4500), static_cast<uint8_t>(frames / 75 % 60),
          static_cast<uint8_t>(frames % 75)};
}

std::array<uint8_t, 84> CdTocRecord(uint32_t lunSectors) {
  // One data track from 00:02:00, one session; MMC layout.
  static const uint8_t kTemplate[84] = {
      0x00, 0x00, 0x00, 0x00, 0x00, 0x12, 0x01, 0x01, 0x00, 0x14, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00,
      0x14, 0xAA, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x01, 0x01, 0x00, 0x14, 0x01, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x2E, 0x01, 0x01, 0x01, 0x14, 0x00, 0xA0, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00,
      0x01, 0x14, 0x00, 0xA1, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x01, 0x14, 0x00, 0xA2, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x14, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00};
  std::array<uint8_t, 84> r;
  std::memcpy(r.data(), kTemplate, 84);
  // READ CAPACITY tells the address of the last sector, not the count: 1000 sectors give 999. The
  // caller has to pass at least 1, as 0 would wrap round to 0xFFFFFFFF.
  const uint32_t last = lunSectors - 1;
  r[0] = static_cast<uint8_t>(last >> 24);
  r[1] = static_cast<uint8_t>(last >> 16);
  r[2] = static_cast<uint8_t>(last >> 8);
  r[3] = static_cast<uint8_t>(last);
  // MSF addresses run 150 frames, two seconds, ahead of sector numbers. For 1000 sectors the end
  // is frame 1150, or 0:15:25, and it goes into the record at two places.
  const auto msf = FramesToMsf(lunSectors + 150);
  std::memcpy(&r[20], msf.data(), 4);
  std::memcpy(&r[69], msf.data(), 4);
  return r;
}

// Each name hashes the serial with a salt of its own. The disk prefix uses 4 + lun, so LUNs 0 to 2
// take salts 4 to 6 and stay clear of the 9 used for the identity.
DeviceNames NamesFor(const std::string& serial, int lun) {
  DeviceNames n;
  char buf[96];
  // The remainder gives 10 to 99, printed with four digits as 0010 to 0099.
  std::snprintf(buf, sizeof buf, "{36FC9E60-C465-11CF-8056-444553540000}\\%04u",
                static_cast<unsigned>(10 + Fnv(serial, 1) % 90));
  n.driverKey = buf;
  // The mask leaves 28 bits, so the hexadecimal part has at most seven digits.
  std::snprintf(buf, sizeof buf, "5&%x&0&2", static_cast<unsigned>(Fnv(serial, 2) & 0xFFFFFFF));
  n.usbInstance = buf;
  std::snprintf(buf, sizeof buf, "6&%x&0", static_cast<unsigned>(Fnv(serial, 3) & 0xFFFFFFF));
  n.usbParentPrefix = buf;
  // Built from the parent prefix, because the two have to match for the storage key to belong to
  // this USB device.
  n.storInstance = n.usbParentPrefix + "&" + serial;
  std::snprintf(buf, sizeof buf, "7&%x&0", static_cast<unsigned>(Fnv(serial, 4 + lun) & 0xFFFFFFF));
  n.diskParentPrefix = buf;
  // The remainder gives 0 to 0xFD, so 0xFE and 0xFF do not occur.
  n.identity = static_cast<uint8_t>(Fnv(serial, 9) % 0xFE);
  return n;
}

namespace {

// The storage stack's form of an INQUIRY text field: trailing blanks dropped,
// inner blanks turned into underscores.
std::string TrimmedField(const Page& page, int at, int n) {
  std::string f(reinterpret_cast<const char*>(&page[at]), n);
  while (!f.empty() && (f.back() == ' ' || f.back() == 0)) f.pop_back();
  // Done after the trimming, or the padding would turn into underscores as well: "AB CD   "
  // becomes "AB_CD".
  for (char& c : f) {
    if (c == ' ') c = '_';
  }
  return f;
}

}  // namespace

std::string StorageId(const State& s, int lun) {
  // The vendor, product and revision texts lie at 8, 16 and 32 in the LUN's block; for LUN 1 that
  // is 172, 180 and 196 in the page.
  const int at = 96 + 68 * lun;
  std::string id = (s.page2[at] & 0x1F) == 5 ? "CdRom" : "Disk";
  id += "&Ven_" + TrimmedField(s.page2, at + 8, 8);
  id += "&Prod_" + TrimmedField(s.page2, at + 16, 16);
  id += "&Rev_" + TrimmedField(s.page2, at + 32, 4);
  return id;
}

}  // namespace emu
