// An emulated drive kept in a folder: every process that opens the folder
// talks to the same drive. Each command runs atomically under the folder's
// lock: read the state, execute, write the state back.
//
// The folder holds:
//   drive.state    controller state (text)
//   tunnel.bin     the hub tunnel's scratch: session, status, pushed bytes
//   drive.lock     the lock every command takes
//   sectors.bin    the raw sector space (private sectors first, then the LUNs)
//   swipe.frames   packed frames of the swipe on the sensor
//   lunN/          what the OS shows of LUN N (its drive letter points here)
//   hidden/lunN/   a locked unit's files while it shows nothing
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "controller.h"
#include "host_io.h"
#include "state.h"

namespace emu {

// The factory access keys (settings of the build).
const char* FactoryKey();           // private unit, both rights
const char* FactoryLun0WriteKey();  // LUN 0's write right

Key KeyFromText(const std::string& text);  // cut to 16 characters
std::string KeyText(const Key& key);

struct CreateOptions {
  uint32_t totalSectors = 262144;  // 128 MiB
  uint32_t privateSectors = 122880;
  uint32_t lun0Sectors = 0;  // 0: fitted to the CD content, at least 8 MiB
  std::string serial;        // 16 characters; made up when empty
  std::string cdContent;     // folder whose files LUN 0 shows
  bool admin = true;
  uint32_t framePeriodUs = 0;  // sensor frame time; 0 answers at once
};

// The frame time the drive tool gives a new drive: about 3,300 frames a
// second, a swipe sensor's pace.
constexpr uint32_t kRealisticFramePeriodUs = 300;

// A factory-fresh drive: as the recovery program leaves it (records cleared,
// private unit keyed with the factory key and locked).
bool CreateDrive(const std::string& folder, const CreateOptions& options, std::string* error);
State FactoryState(const CreateOptions& options, const std::string& serial);
bool IsDriveFolder(const std::string& folder);

// The drive folder a VQ_DRIVE setting names. A Windows build takes a Unix
// path ("/tmp/drive") through drive Z:; a Windows path is taken as it is.
std::string DriveFolderFromSetting(const std::string& setting);

// Renders the frames of a swipe. The default draws synthetic fingers; tests may
// put their own in place (nullptr restores the default).
using SwipeRenderer = std::function<std::vector<SensorFrame>(const SwipeSpec&)>;
void SetSwipeRenderer(SwipeRenderer renderer);

// What a "kill" fault does once its command has been carried out: by default
// the process ends at once; a test in one process may throw instead, so that
// no further command of the operation reaches the drive (nullptr restores the
// default).
using KillHandler = std::function<void()>;
void SetKillHandler(KillHandler handler);

// One command of a recorded run that may change the drive: the n-th command
// of its kind since recording began (so a fault rule {kind, nth} strikes it),
// the road it came by ("scsi" or "hub") and what it addresses.
struct RecordedCommand {
  std::string kind;
  uint32_t nth = 0;
  std::string road;
  std::string what;  // "code=18 op=4", "lba=0", "page=2", "slot=1"
};

class Drive {
 public:
  static std::unique_ptr<Drive> Open(const std::string& folder, std::string* error = nullptr);
  ~Drive();

  // The two carriers. A Drive is one initiator: it keeps the sense data of
  // its last command for REQUEST SENSE.
  ScsiOutcome Scsi(const ScsiCommand& cmd);
  TunnelOutcome Tunnel(uint8_t command, uint16_t wIndex, uint16_t wLength);

  // Out-of-band access for the drive tool and tests, atomic like a command.
  bool Inspect(State* out);
  // The state as Inspect gives it, without taking the drive's lock when no
  // process has changed the drive since this one last saw it (the system
  // port asks before every request it passes on).
  bool Peek(State* out);
  bool Modify(const std::function<void(State&)>& change);
  bool ReadSectors(uint32_t lba, uint32_t count, uint8_t* out);
  bool WriteSectors(uint32_t lba, uint32_t count, const uint8_t* in);

  // Recording of the commands that may change the drive, in every process
  // that uses it: Start clears the list and the counts.
  bool StartRecording();
  bool StopRecording();
  std::vector<RecordedCommand> Recorded();

  // After a re-layout, each LUN's folder shows the files of the image that
  // was written to the LUN (what the OS shows once the drive is plugged in
  // again). A LUN whose image holds no volume shows nothing; `report` says why.
  bool RefreshViews(std::string* report = nullptr);

  const std::string& folder() const { return folder_; }
  std::string LunFolder(int lun) const;
  std::string HiddenFolder(int lun) const;

 private:
  class Store;
  explicit Drive(const std::string& folder);
  bool Transact(const std::function<void(State&, Media&)>& work);
  void SyncViews(State& s);
  // Waits the sensor's time for frames delivered by the last command.
  void WaitFrames(uint32_t frames, uint32_t periodUs);

  std::string folder_;
  std::mutex mutex_;
  FileLock lock_;
  std::unique_ptr<Store> store_;
  Sense lastSense_{};
  // The parsed state as this process last read or wrote it, and the drive's
  // generation then: every change of the state file bumps the generation, so
  // an unchanged generation means the file need not be read again.
  bool cached_ = false;
  uint64_t cachedGeneration_ = 0;
  State cachedState_;
  std::string cachedText_;
};

// Which LUNs show their files: a CD-ROM LUN while it may be read, a disk
// LUN while it may be read and written.
uint8_t VisibleLuns(const State& s);

}  // namespace emu
