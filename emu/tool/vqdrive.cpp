// The emulated drive's tool: make a factory-fresh drive folder, plug it into
// the running Wine prefix and out again, choose the next swipes, set faults,
// and show the private records and the state of the access rights.
//
// Paths may be Windows paths, or (in the Windows build) Unix paths, which are
// taken through drive Z:.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "drive.h"
#ifdef _WIN32
#include "plug.h"
#endif

namespace {

// Nothing is generated from this text: main compares the command words itself, so a new command or
// option has to be added in both places.
const char kUsage[] =
    "usage: vqdrive <command> <drive folder> [arguments]\n"
    "  create <folder> [--cd <folder>] [--serial <16 characters>] [--lun0-sectors <n>] [--user]\n"
    "         [--frame-us <n>]                       sensor frame time, 300 us unless given (0: none)\n"
    "  plug <folder> [--letters <one per LUN>]      letters and registry keys (Windows build, under Wine)\n"
    "  unplug <folder>                              letters away, drive off the bus\n"
    "  drop <folder>                                pulled without warning\n"
    "  swipe <folder> none | [finger=N] [impression=N] [speed=X] [drift=X] [pressure=X] [noise=X]\n"
    "  swipes <folder> [clear]                      the queue of next swipes\n"
    "  fault <folder> <kind> <action> <n> [count] | clear\n"
    "      kinds: probe info register status session push page-read page-write lun-slot key lock\n"
    "             sector-address sector-read sector-write sensor image scsi misc any\n"
    "      actions before the drive acts: fail (no answer), refuse (aborted)\n"
    "      after it acts: lose (reply or status lost), drop (off the bus), torn (half\n"
    "      the write lands, reply lost), kill (the sending program is killed)\n"
    "  record <folder> start | stop | show          commands that may change the drive\n"
    "  stall <folder> <polls> | forever | clear     ready register busy\n"
    "  admin <folder> yes|no                        whether programs count as administrator\n"
    "  frame-time <folder> <microseconds>           the sensor's time per frame (0: answers at once)\n"
    "  records <folder>                             private records and access rights\n";

// Exit status 2 means the command line was wrong, while Fail answers 1 for a command that was
// understood but did not work, so a script can tell the two apart.
int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

// Answers the exit status, so that main can print the reason and leave in one expression, as in
// "ok ? 0 : Fail(...)".
int Fail(const std::string& why) {
  std::fprintf(stderr, "vqdrive: %s\n", why.c_str());
  return 1;
}

std::string Path(const char* arg) { return emu::DriveFolderFromSetting(arg); }

// Prints the reason itself, because the caller gets only a null pointer and then just exits with
// 1.
std::unique_ptr<emu::Drive> OpenDrive(const char* arg) {
  std::string error;
  auto d = emu::Drive::Open(Path(arg), &error);
  if (!d) std::fprintf(stderr, "vqdrive: %s\n", error.c_str());
  return d;
}

// Reads the arguments from index first on into spec. Settings not named keep the defaults of
// SwipeSpec, and a setting given twice takes the later value. On false, spec may be half filled,
// so the caller must drop it.
bool ParseSwipe(int argc, char** argv, int first, emu::SwipeSpec* spec) {
  for (int i = first; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "none") {
      spec->noFinger = true;
      continue;
    }
    const size_t eq = a.find('=');
    if (eq == std::string::npos) return false;
    const std::string k = a.substr(0, eq);
    // Points into argv instead of a copy; the offset is the same because a holds the same text.
    const char* v = argv[i] + eq + 1;
    char* end = nullptr;
    const double x = std::strtod(v, &end);
    // The whole value must be a number: "speed=" stops strtod at its start, and "speed=1.5x"
    // leaves the x over, so both are refused.
    if (end == v || *end) return false;
    if (k == "finger") {
      // The number is parsed as a double for all settings, so a fraction is cut off here:
      // finger=2.7 gives finger 2.
      spec->finger = static_cast<int>(x);
    } else if (k == "impression") {
      spec->impression = static_cast<int>(x);
    } else if (k == "speed") {
      spec->speed = x;
    } else if (k == "drift") {
      spec->drift = x;
    } else if (k == "pressure") {
      spec->pressure = x;
    } else if (k == "noise") {
      spec->noise = x;
    } else {
      return false;
    }
  }
  return true;
}

std::string Describe(const emu::SwipeSpec& s) {
  if (s.noFinger) return "no finger";
  // Ample for the longest line: about 55 characters of fixed text, two ints of at most 11 and four
  // %g values of at most 13 make 129.
  char b[160];
  std::snprintf(b, sizeof b, "finger %d, impression %d, speed %g, drift %g, pressure %g, noise %g", s.finger,
                s.impression, s.speed, s.drift, s.pressure, s.noise);
  return b;
}

// Keys are secrets: the tool tells only which key a right carries.
std::string KeyKind(const emu::Key& key) {
  const std::string k = emu::KeyText(key);
  // An unset key is told apart first, then the two known factory keys. Whatever is left is
  // reported as "own key", so its text never reaches the output.
  if (k.empty()) return "no key";
  if (k == emu::FactoryKey()) return "factory key";
  if (k == emu::FactoryLun0WriteKey()) return "factory key of LUN 0";
  return "own key";
}

// Shows one character per byte and keeps an odd value apart from a plain 0: the bytes 1, 0, 255
// give "10-".
std::string Flags(const uint8_t* p, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += p[i] == 1 ? "1" : p[i] == 0 ? "0" : "-";
  return out;
}

// Bytes outside printable ASCII become dots, so a blank or damaged field cannot send control
// characters to the terminal. The result is always n characters long: 0x31, 0x41, 0x00 gives
// "1A.".
std::string Digits(const uint8_t* p, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out.push_back(p[i] >= 0x20 && p[i] < 0x7F ? static_cast<char>(p[i]) : '.');
  return out;
}

// Joins two sources: the emulator's own state from Inspect, and the enrolment header read from the
// first private sector. Both are fetched before anything is printed, so a failed read leaves no
// half report.
int Records(emu::Drive& d) {
  emu::State s;
  uint8_t h[512];
  if (!d.Inspect(&s) || !d.ReadSectors(0, 1, h)) return Fail("cannot read the drive");
  std::printf("drive %s, serial %s, %u sectors\n", d.folder().c_str(), emu::Serial(s).c_str(), s.totalSectors);
  std::printf("  private sectors %u, LUN sectors %u %u %u\n", s.slots[0], s.slots[1], s.slots[2], s.slots[3]);
  std::printf("  %s, letters %s, %s\n", s.connected ? "on the bus" : "unplugged",
              s.letters.empty() ? "none" : s.letters.c_str(), s.admin ? "administrator" : "plain user");
  for (int lun = 0; lun < emu::LunCount(s); ++lun) {
    // The rights lie in pairs, read before write: LUN 1 has its read right at index 2 and its
    // write right at index 3.
    const emu::AccessRight& r = s.rights[2 * lun];
    const emu::AccessRight& w = s.rights[2 * lun + 1];
    std::printf("  LUN %d (%s): read %s, %s%s; write %s, %s%s\n", lun, emu::IsCdRom(s, lun) ? "CD-ROM" : "disk",
                r.open ? "open" : "locked", KeyKind(r.key).c_str(), r.status ? ", status set" : "",
                w.open ? "open" : "locked", KeyKind(w.key).c_str(), w.status ? ", status set" : "");
  }
  std::printf("enrolment header (private sector 0):\n");
  // Only the value 1 counts as set; any other byte, 0xFF included, is shown as "no" or "off".
  std::printf("  set up %s, protection %s, key derived %s, rescue password %s\n", h[0] == 1 ? "yes" : "no",
              h[1] == 1 ? "on" : "off", h[2] == 1 ? "yes" : "no", h[3] == 1 ? "on" : "off");
  // From here the header holds runs of ten bytes, one byte per finger, each run starting at a
  // multiple of ten.
  std::printf("  fingers enrolled %s\n", Flags(h + 10, 10).c_str());
  std::printf("  levels");
  // The cast makes the byte signed, so 0xFF is shown as -1 and not as 255.
  for (int f = 0; f < 10; ++f) std::printf(" %d", static_cast<int8_t>(h[20 + f]));
  std::printf("\n  template lengths (20-byte units)");
  // Each finger has three templates whose lengths lie ten bytes apart: finger 2 uses bytes 32, 42
  // and 52. A value of 12 stands for 240 bytes.
  for (int f = 0; f < 10; ++f)
    std::printf(" %d/%d/%d", static_cast<int8_t>(h[30 + f]), static_cast<int8_t>(h[40 + f]),
                static_cast<int8_t>(h[50 + f]));
  // Counts the password's characters without showing them. It stays 0 when the password is off,
  // stops at the first zero byte, and ends at 8 when the field is full and has no terminator.
  size_t rescue = 0;
  while (h[3] == 1 && rescue < 8 && h[60 + rescue]) ++rescue;
  std::printf("\n  rescue password: %zu characters\n", rescue);
  std::printf("  device identifier %s, key seed %s, previous seed %s, menu options %s\n", Digits(h + 80, 12).c_str(),
              Digits(h + 110, 4).c_str(), Digits(h + 120, 4).c_str(), Flags(h + 130, 4).c_str());
  std::printf("swipes queued: %zu\n", s.swipeQueue.size());
  for (const auto& q : s.swipeQueue) std::printf("  %s\n", Describe(q).c_str());
  for (const auto& f : s.faults)
    std::printf("fault: %s %s at command %u, %u in a row (%u seen)\n", f.kind.c_str(), emu::FaultActionName(f.action),
                f.nth, f.count, f.seen);
  // Zero means no stall and prints nothing; a negative count is the "forever" setting.
  if (s.stallPolls)
    std::printf("stalled: %s\n", s.stallPolls < 0 ? "until cleared" : std::to_string(s.stallPolls).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Each command needs a folder, so argv[2] can be used below without another check.
  if (argc < 3) return Usage();
  const std::string cmd = argv[1];

  // Handled before OpenDrive, because there is no drive to open yet.
  if (cmd == "create") {
    emu::CreateOptions o;
    // Set before the options are read, so that --frame-us can replace it, also with 0.
    o.framePeriodUs = emu::kRealisticFramePeriodUs;
    for (int i = 3; i < argc; ++i) {
      const std::string a = argv[i];
      // An option that needs a value but comes last fails the i + 1 test and falls through to the
      // usage text. ++i steps over the value, so it is not taken for an option.
      if (a == "--cd" && i + 1 < argc) {
        o.cdContent = Path(argv[++i]);
      } else if (a == "--serial" && i + 1 < argc) {
        o.serial = argv[++i];
      } else if (a == "--lun0-sectors" && i + 1 < argc) {
        o.lun0Sectors = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
      } else if (a == "--user") {
        o.admin = false;
      } else if (a == "--frame-us" && i + 1 < argc) {
        o.framePeriodUs = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
      } else {
        return Usage();
      }
    }
    std::string error;
    if (!emu::CreateDrive(Path(argv[2]), o, &error)) return Fail(error);
    return 0;
  }

  // All remaining commands work on an existing drive. A mistyped command is therefore noticed only
  // at the end of main, after the drive was opened.
  auto d = OpenDrive(argv[2]);
  if (!d) return 1;

  if (cmd == "plug" || cmd == "unplug" || cmd == "drop") {
#ifdef _WIN32
    std::string error, letters;
    // The option is accepted for all three commands, but only plug makes use of the letters.
    for (int i = 3; i < argc; ++i) {
      if (std::strcmp(argv[i], "--letters") == 0 && i + 1 < argc) {
        letters = argv[++i];
      } else {
        return Usage();
      }
    }
    if (cmd == "plug") {
      if (!emu::Plug(*d, &error, letters)) return Fail(error);
      emu::State s;
      // The state is read after Plug, so the line printed shows the letters now recorded for the
      // drive.
      d->Inspect(&s);
      std::printf("%s\n", s.letters.c_str());
      return 0;
    }
    // The last argument separates drop, pulled without warning, from an orderly unplug.
    return emu::Unplug(*d, &error, cmd == "drop") ? 0 : Fail(error);
#else
    // Letters live in the Wine prefix: only the Windows build can take them away.
    if (cmd == "plug") return Fail("plugging needs the Windows build of this tool, run under Wine");
    // Without the prefix at hand, unplug and drop come to the same: only the connected flag
    // changes.
    if (!d->Modify([](emu::State& s) { s.connected = false; })) return Fail("cannot write the drive");
    std::fprintf(stderr, "vqdrive: the drive is off the bus; its letters stay until the Windows build unplugs it\n");
    return 0;
#endif
  }

  if (cmd == "swipe") {
    emu::SwipeSpec spec;
    // With no arguments at all the loop does not run, and a swipe with the default settings is
    // queued.
    if (!ParseSwipe(argc, argv, 3, &spec)) return Usage();
    return d->Modify([&](emu::State& s) { s.swipeQueue.push_back(spec); }) ? 0 : Fail("cannot write the drive");
  }
  if (cmd == "swipes") {
    if (argc == 4 && std::strcmp(argv[3], "clear") == 0)
      return d->Modify([](emu::State& s) { s.swipeQueue.clear(); }) ? 0 : Fail("cannot write the drive");
    emu::State s;
    if (!d->Inspect(&s)) return Fail("cannot read the drive");
    for (const auto& q : s.swipeQueue) std::printf("%s\n", Describe(q).c_str());
    return 0;
  }
  if (cmd == "fault") {
    if (argc == 4 && std::strcmp(argv[3], "clear") == 0)
      return d->Modify([](emu::State& s) {
        s.faults.clear();
        // A status loss may already be pending apart from the rules, so clearing the list alone
        // would still let it strike.
        s.loseNextStatus = false;
      })
                 ? 0
                 : Fail("cannot write the drive");
    if (argc < 6 || argc > 7) return Usage();
    emu::FaultRule r;
    // The kind is kept as typed; only the action and the numbers are checked here.
    r.kind = argv[3];
    if (!emu::ParseFaultAction(argv[4], &r.action)) return Usage();
    r.nth = static_cast<uint32_t>(std::strtoul(argv[5], nullptr, 10));
    r.count = argc == 7 ? static_cast<uint32_t>(std::strtoul(argv[6], nullptr, 10)) : 1;
    // strtoul answers 0 for text that is no number, so this one test refuses both a literal 0 and
    // a word such as "x".
    if (r.nth == 0 || r.count == 0) return Usage();
    return d->Modify([&](emu::State& s) { s.faults.push_back(r); }) ? 0 : Fail("cannot write the drive");
  }
  if (cmd == "stall") {
    if (argc != 4) return Usage();
    const std::string a = argv[3];
    const int32_t polls = a == "forever" ? -1
                          : a == "clear" ? 0
                                         : static_cast<int32_t>(std::strtol(argv[3], nullptr, 10));
    // Zero would lift the stall, so it is accepted only from the word "clear"; "0" and unreadable
    // text both end up here and are refused.
    if (polls == 0 && a != "clear") return Usage();
    return d->Modify([&](emu::State& s) { s.stallPolls = polls; }) ? 0 : Fail("cannot write the drive");
  }
  if (cmd == "admin") {
    if (argc != 4 || (std::strcmp(argv[3], "yes") && std::strcmp(argv[3], "no"))) return Usage();
    const bool admin = std::strcmp(argv[3], "yes") == 0;
    return d->Modify([&](emu::State& s) { s.admin = admin; }) ? 0 : Fail("cannot write the drive");
  }
  if (cmd == "frame-time") {
    char* end = nullptr;
    if (argc != 4) return Usage();
    const unsigned long us = std::strtoul(argv[3], &end, 10);
    // Trailing characters are refused, and one frame may take at most a second. A number too large
    // for strtoul comes back as ULONG_MAX, which the same limit catches.
    if (*end != '\0' || us > 1000000) return Usage();
    return d->Modify([&](emu::State& s) { s.framePeriodUs = static_cast<uint32_t>(us); })
               ? 0
               : Fail("cannot write the drive");
  }
  if (cmd == "records") return Records(*d);
  if (cmd == "record") {
    if (argc != 4) return Usage();
    const std::string a = argv[3];
    if (a == "start") return d->StartRecording() ? 0 : Fail("cannot write the drive");
    if (a == "stop") return d->StopRecording() ? 0 : Fail("cannot write the drive");
    if (a != "show") return Usage();
    int i = 0;
    for (const auto& r : d->Recorded())
      std::printf("%d %s %u %s %s\n", ++i, r.kind.c_str(), r.nth, r.road.c_str(), r.what.c_str());
    return 0;
  }
  return Usage();
}
