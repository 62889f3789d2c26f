/*
 * Runs an emulated two-LUN flash drive out of a host folder that holds its state, sectors, tunnel
 * record, swipe frames and LUN files. Nearly every operation on an open drive goes through one
 * transaction: take the locks, reload the state if another process changed it, run the work on a
 * copy, move LUN folders in or out of sight, then save what differs. A generation number stored
 * behind the tunnel record tells processes sharing the folder when their cached state is out of
 * date. Creating a drive lays down the files first and then opens it once, so that the folders
 * match the access rights. Kills and frame delays asked for by a command take effect after its
 * transaction, with the locks released.
 */
#include "drive.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>
#include <thread>

#include "volume_reader.h"

#ifdef VQ_EMU_HAVE_FINGERS
#include "swipe.h"
#endif

#ifndef VQ_FACTORY_KEY
#error "VQ_FACTORY_KEY comes from the build settings"
#endif
#ifndef VQ_FACTORY_LUN0_WRITE_KEY
#error "VQ_FACTORY_LUN0_WRITE_KEY comes from the build settings"
#endif

namespace fs = std::filesystem;

namespace emu {

namespace {

const char kStateFile[] = "drive.state";
const char kLockFile[] = "drive.lock";
const char kSectorFile[] = "sectors.bin";
// Packed frames back to back, so frame i starts at byte i * 1536.
const char kFramesFile[] = "swipe.frames";
// The tunnel record, followed by the eight-byte generation, lowest byte first.
const char kTunnelFile[] = "tunnel.bin";
const char kRecordFile[] = "commands.rec";

std::string Join(const std::string& a, const std::string& b) { return (fs::path(a) / b).string(); }

// A function-local static is built on first use, so a renderer can be installed even while other
// globals are still being initialised.
std::mutex& RendererMutex() {
  static std::mutex m;
  return m;
}

SwipeRenderer& RendererSlot() {
  static SwipeRenderer r;
  return r;
}

std::mutex& KillMutex() {
  static std::mutex m;
  return m;
}

KillHandler& KillSlot() {
  static KillHandler h;
  return h;
}

// Copies the handler under the mutex and calls it outside, so a handler may install another one
// without deadlock. If it returns, the caller carries on and still hands back the command's
// outcome.
void Killed() {
  KillHandler h;
  {
    std::lock_guard<std::mutex> g(KillMutex());
    h = KillSlot();
  }
  if (h) {
    h();
    return;
  }
  EndProcessNow(137);
}

// An installed renderer wins over the built-in one. With neither, the result is empty and
// LoadSwipe fails. Returning a copy keeps the mutex free during rendering.
SwipeRenderer CurrentRenderer() {
  std::lock_guard<std::mutex> g(RendererMutex());
  if (RendererSlot()) return RendererSlot();
#ifdef VQ_EMU_HAVE_FINGERS
  return [](const SwipeSpec& spec) { return RenderSwipe(spec); };
#else
  return nullptr;
#endif
}

// Fills exactly n bytes: longer text is cut, shorter text padded with spaces. "Flash Disk" in a
// field of 16 gets six of them.
void PutText(Page* page, int at, const std::string& text, size_t n) {
  for (size_t i = 0; i < n; ++i) (*page)[at + i] = static_cast<uint8_t>(i < text.size() ? text[i] : ' ');
}

void PutInquiry(Page* page, int lun, uint8_t type, const std::string& product) {
  // One 68-byte slot per LUN: LUN 0's record starts at 96, LUN 1's at 164. The fields end at byte
  // 35 of the slot, and the additional length 31 counts what follows byte 4: 36 - 5.
  const int at = 96 + 68 * lun;
  (*page)[at] = type;
  (*page)[at + 1] = 0x80;  // removable medium
  (*page)[at + 2] = 0x02;
  (*page)[at + 3] = 0x02;
  (*page)[at + 4] = 31;  // additional length
  PutText(page, at + 8, "Tessleaf", 8);
  PutText(page, at + 16, product, 16);
  PutText(page, at + 32, "1.00", 4);
}

// An error while walking ends the loop with a partial sum, so the caller has to look at ec before
// using the total.
uint64_t FolderBytes(const std::string& folder, std::error_code& ec) {
  uint64_t total = 0;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file(ec)) total += it->file_size(ec);
  }
  return total;
}

// A folder tree copied file by file (the library's recursive copy differs
// between hosts on folders that exist already).
void CopyTree(const std::string& from, const std::string& to, std::error_code& ec) {
  fs::create_directories(to, ec);
  for (auto it = fs::recursive_directory_iterator(from, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // Re-roots each entry: from/a/b.txt lands in to/a/b.txt. The walk reports a folder before its
    // contents, so the parent exists by the time a file is copied.
    const fs::path target = fs::path(to) / fs::relative(it->path(), from, ec);
    if (ec) return;
    if (it->is_directory(ec)) {
      fs::create_directories(target, ec);
    } else {
      fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing, ec);
    }
  }
}

// False also for a missing path, for a plain file and on an error, so only a folder known to be
// empty counts.
bool EmptyFolder(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(path, ec) && fs::is_empty(path, ec);
}

}  // namespace

const char* FactoryKey() { return VQ_FACTORY_KEY; }
const char* FactoryLun0WriteKey() { return VQ_FACTORY_LUN0_WRITE_KEY; }

// Shorter text leaves the remaining bytes zero and longer text is cut at kKeyBytes.
Key KeyFromText(const std::string& text) {
  Key k{};
  std::memcpy(k.data(), text.data(), std::min(text.size(), kKeyBytes));
  return k;
}

// A key that fills all its bytes has no terminator, hence the explicit length before the search
// for a zero.
std::string KeyText(const Key& key) {
  std::string t(reinterpret_cast<const char*>(key.data()), kKeyBytes);
  const size_t end = t.find('\0');
  return end == std::string::npos ? t : t.substr(0, end);
}

void SetKillHandler(KillHandler handler) {
  std::lock_guard<std::mutex> g(KillMutex());
  KillSlot() = std::move(handler);
}

void SetSwipeRenderer(SwipeRenderer renderer) {
  std::lock_guard<std::mutex> g(RendererMutex());
  RendererSlot() = std::move(renderer);
}

// Rights come in pairs: read at 2 * lun, write at 2 * lun + 1. A CD-ROM LUN shows with the read
// right alone, others need both. With rights 2 and 3 closed, bit 1 stays clear and LUN 1 is
// hidden.
uint8_t VisibleLuns(const State& s) {
  uint8_t mask = 0;
  for (int lun = 0; lun < LunCount(s); ++lun) {
    const bool read = s.rights[2 * lun].open, write = s.rights[2 * lun + 1].open;
    if (IsCdRom(s, lun) ? read : read && write) mask |= static_cast<uint8_t>(1 << lun);
  }
  return mask;
}

State FactoryState(const CreateOptions& o, const std::string& serial) {
  State s;
  s.totalSectors = o.totalSectors;
  // LUN 1 gets the remainder: 1000000 sectors in total with 2048 private and 16384 for LUN 0 leave
  // 981568. The caller must have checked that the parts fit, as CreateDrive does, or the
  // subtraction goes wrong.
  s.slots = {o.privateSectors, o.lun0Sectors, o.totalSectors - o.privateSectors - o.lun0Sectors, 0};
  Page& p = s.page2;
  p[3] = 0x08;  // laid out
  p[4] = kVendorId >> 8;
  p[5] = kVendorId & 0xFF;
  p[6] = kProductId >> 8;
  p[7] = kProductId & 0xFF;
  // USB string descriptors: length, type 3, then UTF-16 text.
  p[9] = 18;
  p[10] = 3;
  SetPageText(&p, 11, 8, "Tessleaf");
  // Each descriptor begins where the previous one ends: 9 + 18 = 27, 27 + 34 = 61, 61 + 34 = 95. A
  // length of 34 is the two header bytes plus 16 characters of two bytes.
  p[27] = 34;
  p[28] = 3;
  SetPageText(&p, 29, 16, "USB Flash Disk");
  p[61] = 34;
  p[62] = 3;
  SetPageText(&p, 63, 16, serial);
  p[95] = 1;  // two LUNs
  PutInquiry(&p, 0, 5, "Secure CD");
  PutInquiry(&p, 1, 0, "Flash Disk");
  const auto toc = CdTocRecord(o.lun0Sectors);
  std::memcpy(s.page3.data(), toc.data(), toc.size());

  // As the recovery program leaves the drive: LUN 0's write right keyed, the
  // private unit keyed with the factory key on both rights and locked.
  s.rights[1].key = KeyFromText(FactoryLun0WriteKey());
  s.rights[2].key = KeyFromText(FactoryKey());
  s.rights[3].key = KeyFromText(FactoryKey());
  s.rights[2].open = false;
  s.rights[3].open = false;
  s.admin = o.admin;
  s.shownLuns = 0x03;  // the folders are made with both LUNs showing; the first command hides LUN 1
  return s;
}

// The state file's presence alone marks a drive; its contents are not looked at.
bool IsDriveFolder(const std::string& folder) { return FileExists(Join(folder, kStateFile)); }

// On Windows a setting such as /srv/drive becomes Z:\srv\drive. Settings that don't start with a
// slash, and other platforms, pass through unchanged.
std::string DriveFolderFromSetting(const std::string& setting) {
#ifdef _WIN32
  if (!setting.empty() && setting[0] == '/') {
    std::string path = "Z:" + setting;
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
  }
#endif
  return setting;
}

bool CreateDrive(const std::string& folder, const CreateOptions& options, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  std::error_code ec;
  if (IsDriveFolder(folder)) return fail("a drive already lives in " + folder);
  // An existing folder is accepted as long as it is empty.
  if (fs::exists(folder, ec) && !fs::is_empty(folder, ec)) return fail(folder + " is not empty");
  fs::create_directories(folder, ec);
  if (ec) return fail("cannot create " + folder + ": " + ec.message());

  CreateOptions o = options;
  std::string serial = o.serial;
  if (serial.empty()) {
    std::random_device rd;
    const char digits[] = "0123456789ABCDEF";
    // The fixed six characters are followed by ten random hex digits, giving the 16 that the
    // serial's descriptor has room for.
    serial = "VQ7340";
    while (serial.size() < 16) serial.push_back(digits[rd() % 16]);
  }
  if (serial.size() != 16) return fail("the serial has 16 characters");
  uint64_t contentBytes = 0;
  if (!o.cdContent.empty()) {
    if (!fs::is_directory(o.cdContent, ec)) return fail(o.cdContent + " is not a folder");
    contentBytes = FolderBytes(o.cdContent, ec);
    if (ec) return fail("cannot read " + o.cdContent + ": " + ec.message());
  }
  if (o.lun0Sectors == 0) {
    // The size is rounded up to a multiple of 2048 sectors and is at least 16384. For 10000000
    // bytes of content: 19531 + 2048 = 21579 sectors, rounded up to 22528.
    const uint64_t need = contentBytes / kSectorBytes + 2048;  // 1 MiB of room
    o.lun0Sectors = static_cast<uint32_t>(std::max<uint64_t>(16384, (need + 2047) / 2048 * 2048));
  }
  // Keeps at least 1000 sectors for LUN 1, which also keeps the remainder in FactoryState from
  // going below zero. The sum is made in 64 bits so that large options can't wrap it.
  if (static_cast<uint64_t>(o.privateSectors) + o.lun0Sectors + 1000 > o.totalSectors)
    return fail("the private sectors and LUN 0 leave no room for LUN 1");
  // Matters mostly when the caller chose LUN 0's size, since the computed size above already
  // includes room for the content.
  if (contentBytes > static_cast<uint64_t>(o.lun0Sectors) * kSectorBytes)
    return fail("the CD content does not fit LUN 0");

  State s = FactoryState(o, serial);
  s.framePeriodUs = o.framePeriodUs;
  if (!ReplaceWholeFile(Join(folder, kStateFile), Serialize(s))) return fail("cannot write the drive state");
  // A fresh generation, so that no process that knew an earlier drive in this
  // folder takes its remembered state for this one's.
  RawFile tunnel;
  std::random_device rd;
  const uint64_t generation = (static_cast<uint64_t>(rd()) << 32) ^ rd();
  uint8_t g[8];
  // Lowest byte first, the order in which LoadTunnel and LoadGeneration put the number together
  // again.
  for (int i = 0; i < 8; ++i) g[i] = static_cast<uint8_t>(generation >> (8 * i));
  if (!tunnel.Open(Join(folder, kTunnelFile), true) || !tunnel.WriteAt(kTunnelRecordBytes, g, sizeof g))
    return fail("cannot write the tunnel file");
  tunnel.Close();
  RawFile sectors;
  if (!sectors.Open(Join(folder, kSectorFile), true)) return fail("cannot create the sector file");
  // Records as the recovery program leaves them: the enrolment header erased,
  // the marker sector written.
  uint8_t sector[kSectorBytes];
  std::memset(sector, 0xFF, sizeof sector);
  bool ok = sectors.WriteAt(0, sector, sizeof sector);
  std::memcpy(sector + 372, "Q-Shell_AS", 10);
  ok = ok && sectors.WriteAt(515ull * kSectorBytes, sector, sizeof sector);
  sectors.Close();
  if (!ok) return fail("cannot write the private records");

  for (int lun = 0; lun < LunCount(s); ++lun) fs::create_directories(Join(folder, "lun" + std::to_string(lun)), ec);
  fs::create_directories(Join(folder, "hidden"), ec);
  if (!o.cdContent.empty()) {
    CopyTree(o.cdContent, Join(folder, "lun0"), ec);
    if (ec) return fail("cannot copy the CD content: " + ec.message());
  }
  auto drive = Drive::Open(folder, error);
  // The empty change still runs a whole transaction: it finds LUN 1's rights closed while
  // shownLuns has both bits set, moves its folder to hidden/lun1 and saves the new mask.
  return drive && drive->Modify([](State&) {});
}

// The sector space and the swipe frames, in the drive folder.
class Drive::Store : public Media {
 public:
  explicit Store(const std::string& folder) : folder_(folder) {}
  bool Open() {
    return sectors_.Open(Join(folder_, kSectorFile), true) && tunnel_.Open(Join(folder_, kTunnelFile), true);
  }

  // The tunnel record and, behind it, the drive's generation, in one read.
  bool LoadTunnel(std::vector<uint8_t>* record, uint64_t* generation) {
    // Zeroed beforehand, so bytes that the read doesn't fill are zero.
    std::vector<uint8_t> raw(kTunnelRecordBytes + 8, 0);
    if (!tunnel_.ReadAt(0, raw.data(), raw.size())) return false;
    *generation = 0;
    for (int i = 0; i < 8; ++i) *generation |= static_cast<uint64_t>(raw[kTunnelRecordBytes + i]) << (8 * i);
    raw.resize(kTunnelRecordBytes);
    *record = std::move(raw);
    return true;
  }
  // Reads just the eight bytes, which lets Peek test its cached state without loading the record.
  bool LoadGeneration(uint64_t* generation) {
    uint8_t b[8];
    if (!tunnel_.ReadAt(kTunnelRecordBytes, b, sizeof b)) return false;
    *generation = 0;
    for (int i = 0; i < 8; ++i) *generation |= static_cast<uint64_t>(b[i]) << (8 * i);
    return true;
  }
  bool SaveGeneration(uint64_t generation) {
    uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(generation >> (8 * i));
    return tunnel_.WriteAt(kTunnelRecordBytes, b, sizeof b);
  }
  // Writes what changed in place: after a pushed word only that word and the
  // length.
  bool SaveTunnel(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after) {
    // Needed before the two scans below: they have no bound of their own and stop only because
    // some byte differs. Both records must have the same length.
    if (before == after) return true;
    size_t first = 0;
    while (before[first] == after[first]) ++first;
    size_t last = after.size();
    while (before[last - 1] == after[last - 1]) --last;
    if (first >= kTunnelDataAt) {
      if (!tunnel_.WriteAt(first, &after[first], last - first)) return false;
      return tunnel_.WriteAt(8, &after[8], 2);
    }
    return tunnel_.WriteAt(0, after.data(), after.size());
  }

  bool ReadSectors(uint32_t lba, uint32_t count, uint8_t* out) override {
    // The offset is computed in 64 bits: sector 8388608 of 512 bytes already lies at 4 GiB. Ranges
    // are not checked here; Drive::ReadSectors, for one, compares with totalSectors before
    // calling.
    return sectors_.ReadAt(static_cast<uint64_t>(lba) * kSectorBytes, out, static_cast<size_t>(count) * kSectorBytes);
  }
  bool WriteSectors(uint32_t lba, uint32_t count, const uint8_t* in) override {
    return sectors_.WriteAt(static_cast<uint64_t>(lba) * kSectorBytes, in, static_cast<size_t>(count) * kSectorBytes);
  }

  bool LoadSwipe(const SwipeSpec& spec, SwipeProgress* progress) override {
    const SwipeRenderer render = CurrentRenderer();
    if (!render) return false;
    const std::vector<SensorFrame> frames = render(spec);
    std::string packed;
    packed.reserve(frames.size() * kPackedFrameBytes);
    *progress = SwipeProgress{};
    for (size_t i = 0; i < frames.size(); ++i) {
      const PackedFrame p = PackFrame(frames[i]);
      packed.append(reinterpret_cast<const char*>(p.data()), p.size());
      // A frame counts as touched if one value in it is nonzero. Contact in frames 3, 4 and 7
      // gives first 3 and last 7, the gap included. With noFinger set, both keep their initial
      // values.
      const bool touched = std::any_of(frames[i].begin(), frames[i].end(), [](uint8_t v) { return v != 0; });
      if (touched && !spec.noFinger) {
        if (progress->firstFinger < 0) progress->firstFinger = static_cast<int32_t>(i);
        progress->lastFinger = static_cast<int32_t>(i);
      }
    }
    progress->frames = static_cast<uint32_t>(frames.size());
    // Drops the open handle and the batch first, since both belong to the file about to be
    // replaced.
    ForgetFrames();
    return ReplaceWholeFile(Join(folder_, kFramesFile), packed);
  }

  // Frames are read ahead a batch at a time from a handle kept open: one
  // read per batch instead of an open, a read and a close per frame.
  bool ReadFrame(uint32_t index, PackedFrame* out) override {
    // The batch starts at the requested frame and is not aligned: with frames 0 to 31 held, asking
    // for 40 loads 40 to 71. After ForgetFrames the count is zero, so any index misses.
    if (index < aheadFirst_ || index >= aheadFirst_ + aheadCount_) {
      if (!frames_.IsOpen() && !frames_.Open(Join(folder_, kFramesFile), false)) return false;
      ahead_.assign(static_cast<size_t>(kReadAheadFrames) * kPackedFrameBytes, 0);
      if (!frames_.ReadAt(static_cast<uint64_t>(index) * kPackedFrameBytes, ahead_.data(), ahead_.size())) {
        // The buffer has been overwritten by now, so the old window must not go on describing it.
        ForgetFrames();
        return false;
      }
      aheadFirst_ = index;
      aheadCount_ = kReadAheadFrames;
    }
    std::memcpy(out->data(), &ahead_[static_cast<size_t>(index - aheadFirst_) * kPackedFrameBytes], out->size());
    return true;
  }

  // The frames file was (or may have been) replaced: by this process, or by
  // another one that changed the drive since this one last looked.
  void ForgetFrames() {
    frames_.Close();
    aheadFirst_ = 0;
    aheadCount_ = 0;
  }

 private:
  static constexpr uint32_t kReadAheadFrames = 32;

  std::string folder_;
  RawFile sectors_;
  RawFile tunnel_;  // written in place, so the handle stays valid
  RawFile frames_;  // replaced whole with every swipe: reopened after a change
  std::vector<uint8_t> ahead_;
  // ahead_ holds aheadCount_ frames starting at this index; a count of zero means that it holds
  // nothing usable.
  uint32_t aheadFirst_ = 0;
  uint32_t aheadCount_ = 0;
};

Drive::Drive(const std::string& folder) : folder_(folder), store_(new Store(folder)) {}
Drive::~Drive() = default;

std::unique_ptr<Drive> Drive::Open(const std::string& folder, std::string* error) {
  // Checked before anything is opened, so a folder without a drive is refused untouched. The state
  // itself is not parsed here; a damaged one makes the first transaction fail.
  if (!IsDriveFolder(folder)) {
    if (error) *error = folder + " holds no drive";
    return nullptr;
  }
  std::unique_ptr<Drive> d(new Drive(folder));
  if (!d->lock_.Open(Join(folder, kLockFile)) || !d->store_->Open()) {
    if (error) *error = "cannot open the files of the drive in " + folder;
    return nullptr;
  }
  return d;
}

std::string Drive::LunFolder(int lun) const { return Join(folder_, "lun" + std::to_string(lun)); }
std::string Drive::HiddenFolder(int lun) const { return Join(Join(folder_, "hidden"), "lun" + std::to_string(lun)); }

// False means either that `work` never ran (lock, tunnel file or state could not be had) or that
// it ran and saving failed. Callers therefore set their results to a failure value beforehand.
bool Drive::Transact(const std::function<void(State&, Media&)>& work) {
  // The mutex orders the threads using this object, the lock file other processes. The mutex is
  // not recursive, so `work` must not call back into methods that start a transaction on the same
  // drive.
  std::lock_guard<std::mutex> guard(mutex_);
  if (!lock_.Acquire()) return false;
  const std::string path = Join(folder_, kStateFile);
  std::vector<uint8_t> tunnelBefore;
  uint64_t generation = 0;
  bool ok = store_->LoadTunnel(&tunnelBefore, &generation);
  if (ok && (!cached_ || generation != cachedGeneration_)) {
    // Another process changed the drive: read its state afresh.
    std::string text;
    // On failure cached_ turns false, so the next transaction reads the file again even if the
    // generation hasn't moved.
    cached_ = ReadWholeFile(path, &text) && Deserialize(text, &cachedState_);
    cachedText_ = std::move(text);
    cachedGeneration_ = generation;
    store_->ForgetFrames();
    ok = cached_;
  }
  if (ok) {
    // Work happens on a copy; the cache keeps the last saved state until the new one is on disk.
    State s = cachedState_;
    // The tunnel record comes from its own file every time, because saving it does not advance the
    // generation and the cached copy may lag behind.
    ok = ApplyTunnelRecord(tunnelBefore, &s);
    if (ok) {
      work(s, *store_);
      // Must come before Serialize, so that the shownLuns it updates is saved in the same
      // transaction as the rights that caused the move.
      SyncViews(s);
      const std::vector<uint8_t> tunnelAfter = TunnelRecord(s);
      std::string after = Serialize(s);
      // A command that changed nothing in the text writes no state file and leaves the generation
      // alone, sparing other processes a reload. Otherwise 41 becomes 42, and a process still
      // holding 41 reads the file again.
      if (after != cachedText_) {
        // The state file first, then the generation that tells every other
        // process to read it again.
        ok = ReplaceWholeFile(path, after) && store_->SaveGeneration(generation + 1);
        // After a failed save it is unclear what the disk holds, so the next transaction starts
        // from the file.
        cached_ = ok;
        if (ok) {
          cachedGeneration_ = generation + 1;
          cachedText_ = std::move(after);
          cachedState_ = std::move(s);
        }
      }
      // SaveTunnel stands first in the condition so that the record is written even when saving
      // the state failed.
      ok = store_->SaveTunnel(tunnelBefore, tunnelAfter) && ok;
    }
  }
  lock_.Release();
  return ok;
}

// The tunnel scratch of a peeked state may be older than the drive's.
bool Drive::Peek(State* out) {
  {
    // Only the mutex is taken here, not the lock file. The inner scope ends before Inspect, whose
    // transaction locks the same mutex again.
    std::lock_guard<std::mutex> guard(mutex_);
    uint64_t generation = 0;
    if (cached_ && store_->LoadGeneration(&generation) && generation == cachedGeneration_) {
      *out = cachedState_;
      return true;
    }
  }
  return Inspect(out);
}

void Drive::WaitFrames(uint32_t frames, uint32_t periodUs) {
  if (frames == 0 || periodUs == 0) return;
  // Multiplied in 64 bits: 1000000 frames of 5000 microseconds make 5000000000, more than 32 bits
  // hold.
  std::this_thread::sleep_for(std::chrono::microseconds(static_cast<uint64_t>(frames) * periodUs));
}

// Swaps a LUN's files in and out of sight: its drive letter keeps pointing at
// lunN, which is an empty folder while the files wait in hidden/lunN.
void Drive::SyncViews(State& s) {
  // shownLuns records what was done on disk, not what is wanted. Its bits change only once a move
  // has worked, so a failed one is tried again in the next transaction.
  const uint8_t want = VisibleLuns(s);
  if (want == s.shownLuns) return;
  std::error_code ec;
  // Runs over all possible LUNs, not just the present ones: a LUN that no longer exists has no bit
  // in `want` and so gets put aside.
  for (int lun = 0; lun < kMaxLuns; ++lun) {
    const uint8_t bit = static_cast<uint8_t>(1 << lun);
    if ((want & bit) == (s.shownLuns & bit)) continue;
    const std::string view = LunFolder(lun), hidden = HiddenFolder(lun);
    if (want & bit) {
      // Nothing was put aside for this LUN, so the folder in sight stays as it is and only the bit
      // is set.
      if (!fs::exists(hidden, ec)) {
        s.shownLuns |= bit;
        continue;
      }
      if (fs::exists(view, ec) && !EmptyFolder(view)) {
        // Something was put into the empty stand-in: keep it aside, lose nothing.
        const std::string strays = Join(folder_, "strays");
        fs::create_directories(strays, ec);
        // Finds the first free name, such as strays/lun1-0 and then strays/lun1-1, so earlier
        // strays are not overwritten.
        int n = 0;
        while (fs::exists(Join(strays, "lun" + std::to_string(lun) + "-" + std::to_string(n)), ec)) ++n;
        fs::rename(view, Join(strays, "lun" + std::to_string(lun) + "-" + std::to_string(n)), ec);
      } else {
        fs::remove(view, ec);
      }
      ec.clear();
      fs::rename(hidden, view, ec);
      if (!ec) s.shownLuns |= bit;
    } else {
      fs::create_directories(Join(folder_, "hidden"), ec);
      ec.clear();
      if (fs::exists(view, ec) && !fs::exists(hidden, ec)) fs::rename(view, hidden, ec);
      // The move can fail, for instance while a file is in use. The bit then stays set and the
      // files stay in sight until a later attempt.
      if (ec) continue;
      fs::create_directories(view, ec);
      if (!ec) s.shownLuns &= static_cast<uint8_t>(~bit);
    }
  }
}

// Rebuilds the LUN folders from the sectors when viewsStale is set, and otherwise does nothing and
// succeeds. Each LUN is extracted into fresh/ first, so its folder is replaced in one rename
// rather than filled in piece by piece.
bool Drive::RefreshViews(std::string* report) {
  std::string notes;
  const bool ok = Transact([&](State& s, Media& m) {
    if (!s.viewsStale) return;
    std::error_code ec;
    for (int lun = 0; lun < LunCount(s); ++lun) {
      const std::string fresh = Join(Join(folder_, "fresh"), "lun" + std::to_string(lun));
      fs::remove_all(fresh, ec);
      fs::create_directories(fresh, ec);
      const uint32_t first = LunFirstSector(s, lun), sectors = LunSectors(s, lun);
      // Sector numbers are relative to the LUN. The bound keeps a damaged file system from leading
      // the extraction into a neighbouring LUN's sectors or the private ones.
      const SectorSource source = [&](uint32_t at, uint32_t count, uint8_t* out) {
        return static_cast<uint64_t>(at) + count <= sectors && m.ReadSectors(first + at, count, out);
      };
      std::string why;
      const bool read =
          IsCdRom(s, lun) ? ExtractIso9660(source, sectors, fresh, &why) : ExtractFatDisk(source, sectors, fresh, &why);
      // What was extracted before the failure is thrown away; an empty folder takes the LUN's
      // place and the reason goes into the report.
      if (!read) {
        notes += "LUN " + std::to_string(lun) + ": " + why + "\n";
        fs::remove_all(fresh, ec);
        fs::create_directories(fresh, ec);
      }
      // The files go where the LUN keeps them now: in sight, or aside while locked.
      const bool shown = s.shownLuns & (1 << lun);
      const std::string target = shown ? LunFolder(lun) : HiddenFolder(lun);
      // The previous folder steps aside first, so that the rename of the fresh one finds its name
      // free.
      const std::string old = Join(Join(folder_, "fresh"), "old" + std::to_string(lun));
      fs::remove_all(old, ec);
      if (fs::exists(target, ec)) fs::rename(target, old, ec);
      fs::create_directories(fs::path(target).parent_path(), ec);
      fs::rename(fresh, target, ec);
      if (ec) notes += "LUN " + std::to_string(lun) + ": " + ec.message() + "\n";
      fs::remove_all(old, ec);
      if (!shown) fs::create_directories(LunFolder(lun), ec);
    }
    fs::remove_all(Join(folder_, "fresh"), ec);
    s.viewsStale = false;
  });
  if (report) *report = notes;
  return ok && notes.empty();
}

ScsiOutcome Drive::Scsi(const ScsiCommand& cmd) {
  ScsiOutcome out;
  // An outcome starts out as delivered, so this has to be reset for the case that the transaction
  // fails before the controller runs.
  out.delivered = false;
  bool kill = false;
  uint32_t frames = 0, period = 0;
  Transact([&](State& s, Media& m) {
    // A new controller per command starts with clear kill, record and frame fields. The sense data
    // lives in the drive and is passed by reference, so a later command can see what an earlier
    // one left.
    Controller c(s, m, lastSense_);
    out = c.Scsi(cmd);
    // Appended while the lock is held, so lines from several processes keep the order of their
    // commands.
    if (!c.RecordedLine().empty()) AppendLine(Join(folder_, kRecordFile), c.RecordedLine());
    kill = c.KillRequested();
    frames = c.FramesDelivered();
    period = s.framePeriodUs;
  });
  // By now the command's changes are saved and the lock is released, so ending the process doesn't
  // leave the drive half written.
  if (kill) Killed();
  WaitFrames(frames, period);
  return out;
}

TunnelOutcome Drive::Tunnel(uint8_t command, uint16_t wIndex, uint16_t wLength) {
  TunnelOutcome out;
  bool kill = false;
  uint32_t frames = 0, period = 0;
  Transact([&](State& s, Media& m) {
    // Shares lastSense_ with the SCSI road, so both carriers work on the same sense data.
    Controller c(s, m, lastSense_);
    out = c.Tunnel(command, wIndex, wLength);
    if (!c.RecordedLine().empty()) AppendLine(Join(folder_, kRecordFile), c.RecordedLine());
    kill = c.KillRequested();
    frames = c.FramesDelivered();
    period = s.framePeriodUs;
  });
  if (kill) Killed();
  WaitFrames(frames, period);
  return out;
}

bool Drive::StartRecording() {
  // File and counters are reset in one transaction, so the numbering starts afresh together with
  // the empty file.
  return Transact([&](State& s, Media&) {
    ReplaceWholeFile(Join(folder_, kRecordFile), "");
    s.recording = true;
    s.recordCounts.clear();
  });
}

bool Drive::StopRecording() {
  // The file and the counts stay, so Recorded can still be read afterwards.
  return Transact([](State& s, Media&) { s.recording = false; });
}

std::vector<RecordedCommand> Drive::Recorded() {
  std::string text;
  Transact([&](State&, Media&) { ReadWholeFile(Join(folder_, kRecordFile), &text); });
  std::vector<RecordedCommand> list;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    // For "lock 2 tunnel slot 1" the spaces found are at 4, 6 and 13: kind "lock", nth 2, road
    // "tunnel", what "slot 1". Only the last part may contain spaces. Lines with fewer than two
    // spaces are skipped.
    const size_t a = line.find(' '), b = a == std::string::npos ? a : line.find(' ', a + 1);
    if (b == std::string::npos) continue;
    const size_t c = line.find(' ', b + 1);
    RecordedCommand r;
    r.kind = line.substr(0, a);
    r.nth = static_cast<uint32_t>(std::strtoul(line.c_str() + a + 1, nullptr, 10));
    r.road = line.substr(b + 1, c == std::string::npos ? std::string::npos : c - b - 1);
    if (c != std::string::npos) r.what = line.substr(c + 1);
    list.push_back(r);
  }
  return list;
}

bool Drive::Inspect(State* out) {
  // Being a full transaction, this gives the current tunnel scratch too, but it may also move LUN
  // folders and save the state.
  return Transact([&](State& s, Media&) { *out = s; });
}

bool Drive::Modify(const std::function<void(State&)>& change) {
  return Transact([&](State& s, Media&) { change(s); });
}

bool Drive::ReadSectors(uint32_t lba, uint32_t count, uint8_t* out) {
  bool ok = false;
  return Transact([&](State& s, Media& m) {
           // The sum is made in 64 bits, as 0xFFFFFFFF + 2 would wrap to 1 and pass. The result
           // needs both the range and read check and the transaction to succeed.
           ok = static_cast<uint64_t>(lba) + count <= s.totalSectors && m.ReadSectors(lba, count, out);
         }) &&
         ok;
}

bool Drive::WriteSectors(uint32_t lba, uint32_t count, const uint8_t* in) {
  bool ok = false;
  return Transact([&](State& s, Media& m) {
           // Changes no state, so the generation stays; other processes need no notice, because
           // sectors are not cached. The LUN folders are not rebuilt by this either: that takes
           // viewsStale and RefreshViews.
           ok = static_cast<uint64_t>(lba) + count <= s.totalSectors && m.WriteSectors(lba, count, in);
         }) &&
         ok;
}

}  // namespace emu
