// WNASPI32.DLL over the emulated drive: two host adapters, of which the USB
// mass-storage helper carries the drive at target 1. Commands complete on a
// thread of their own, as a real ASPI manager's do, and report through the
// event or the posting routine the caller asked for.
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "aspi.h"
#include "drive.h"

namespace {

constexpr uint8_t kAdapters = 2;
constexpr uint8_t kUsbAdapter = 1;
constexpr uint8_t kDriveTarget = 1;

std::mutex g_mutex;
std::unique_ptr<emu::Drive> g_drive;

// The drive VQ_DRIVE names, opened on first use.
emu::Drive* TheDrive() {
  std::lock_guard<std::mutex> g(g_mutex);
  if (!g_drive) {
    char value[1024];
    const DWORD n = GetEnvironmentVariableA("VQ_DRIVE", value, sizeof value);
    if (n == 0 || n >= sizeof value) return nullptr;
    g_drive = emu::Drive::Open(emu::DriveFolderFromSetting(std::string(value, n)));
  }
  return g_drive.get();
}

void PutText(char* field, const char* text) {
  std::memset(field, ' ', 16);
  std::memcpy(field, text, std::strlen(text));
}

DWORD Inquiry(aspi::AdapterInquiry* r) {
  if (r->header.adapter >= kAdapters) return r->header.status = aspi::kInvalidAdapter;
  r->adapterCount = kAdapters;
  r->scsiId = 7;
  PutText(r->managerId, "ASPI for WIN32");
  std::memset(r->identifier, 0, sizeof r->identifier);
  if (r->header.adapter == kUsbAdapter) {
    std::memcpy(r->identifier, "USBMPHLP", 8);
    r->identifier[8] = 1;  // adapter instance, a number
  } else {
    PutText(r->identifier, "ATAPI");
  }
  std::memset(r->unique, 0, sizeof r->unique);
  r->unique[0] = 0x01;  // buffers word-aligned
  r->unique[3] = 8;     // targets per adapter
  const uint32_t maxTransfer = 0x10000;
  std::memcpy(&r->unique[4], &maxTransfer, 4);
  return r->header.status = aspi::kComplete;
}

struct Job {
  aspi::ExecuteCommand* request;
  HMODULE self;
};

void Execute(aspi::ExecuteCommand* r) {
  uint8_t status = aspi::kError;
  emu::Drive* drive = TheDrive();
  r->hostStatus = aspi::kHostOk;
  r->targetStatus = 0;
  if (r->header.adapter != kUsbAdapter || r->target != kDriveTarget || !drive) {
    r->hostStatus = aspi::kHostSelectionTimeout;
  } else {
    emu::ScsiCommand cmd;
    cmd.cdb = r->cdb;
    cmd.cdbLength = r->cdbLength;
    cmd.lun = r->lun;
    cmd.length = r->bufferLength;
    cmd.data = r->buffer;
    cmd.direction = (r->header.flags & aspi::kDataIn)    ? emu::Direction::kIn
                    : (r->header.flags & aspi::kDataOut) ? emu::Direction::kOut
                                                         : emu::Direction::kNone;
    const emu::ScsiOutcome o = drive->Scsi(cmd);
    if (!o.delivered) {
      r->hostStatus = aspi::kHostSelectionTimeout;
    } else {
      r->targetStatus = o.status;
      if (o.status == emu::kStatusGood) {
        status = aspi::kComplete;
      } else {
        // Sense comes back with the request.
        const size_t n = std::min<size_t>({r->senseLength, sizeof r->sense, emu::kSenseBytes});
        std::memcpy(r->sense, o.sense.data(), n);
      }
    }
  }
  const bool notify = r->header.flags & aspi::kEventNotify;
  const bool post = r->header.flags & aspi::kPosting;
  void* completion = r->completion;
  // The status goes last: once it leaves pending the caller may reuse the block.
  reinterpret_cast<volatile uint8_t&>(r->header.status) = status;
  MemoryBarrier();
  if (notify && completion) {
    SetEvent(static_cast<HANDLE>(completion));
  } else if (post && completion) {
    reinterpret_cast<aspi::PostRoutine>(completion)(r);
  }
}

DWORD WINAPI Worker(void* param) {
  std::unique_ptr<Job> job(static_cast<Job*>(param));
  Execute(job->request);
  HMODULE self = job->self;
  job.reset();
  FreeLibraryAndExitThread(self, 0);  // the thread kept the library loaded until here
}

DWORD ExecuteAsync(aspi::ExecuteCommand* r) {
  const uint8_t flags = r->header.flags;
  if ((flags & aspi::kDataIn) && (flags & aspi::kDataOut)) return r->header.status = aspi::kInvalidRequest;
  if (r->cdbLength < 6 || r->cdbLength > 16 || (r->bufferLength && !r->buffer))
    return r->header.status = aspi::kInvalidRequest;
  if (r->header.adapter >= kAdapters) return r->header.status = aspi::kInvalidAdapter;
  r->header.status = aspi::kPending;
  auto* job = new Job{r, nullptr};
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCSTR>(&ExecuteAsync), &job->self);
  HANDLE thread = CreateThread(nullptr, 0, Worker, job, 0, nullptr);
  if (!thread) {
    if (job->self) FreeLibrary(job->self);
    delete job;
    Execute(r);
    return r->header.status;
  }
  CloseHandle(thread);
  return aspi::kPending;
}

}  // namespace

extern "C" {

DWORD __cdecl GetASPI32SupportInfo(void) { return static_cast<DWORD>(aspi::kComplete) << 8 | kAdapters; }

DWORD __cdecl SendASPI32Command(void* request) {
  if (!request) return aspi::kInvalidRequest;
  auto* header = static_cast<aspi::RequestHeader*>(request);
  switch (header->command) {
    case aspi::kHostAdapterInquiry:
      return Inquiry(static_cast<aspi::AdapterInquiry*>(request));
    case aspi::kExecuteScsiCommand:
      return ExecuteAsync(static_cast<aspi::ExecuteCommand*>(request));
    default:
      return header->status = aspi::kInvalidCommand;
  }
}

}  // extern "C"
