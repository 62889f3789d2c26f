/*
 * Answers the library's system calls from memory, so volume opens, device controls and ASPI
 * requests end in FakeDrive fields. Both roads, the SCSI pass-through in Control and the ASPI
 * entry FakeSendAspi, turn their request into a call of Execute, which records the block, applies
 * the scripted faults and answers with a SCSI status. Open hands out handles that map to a drive
 * index, and Control, Flush and Close look them up again. The ASPI entries are plain functions
 * without a context argument, so they reach the port through g_current, which the FakePort
 * constructor sets.
 */
#include "fake_port.h"

#include <ntddscsi.h>
#include <winioctl.h>

#include <cstdio>
#include <cstring>

#include "aspi.h"
#include "byte_order.h"

namespace vqtest {

namespace {

FakePort* g_current = nullptr;
// An invented value that is only compared, never dereferenced; ProcAddress and FreeAspiLibrary
// recognise the library by it.
const HMODULE kAspiModule = reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x5150));

std::string HexBytes(const uint8_t* b, int n) {
  std::string s;
  // Room for the longest piece: a space, two hex digits and the terminator.
  char t[4];
  for (int i = 0; i < n; ++i) {
    std::snprintf(t, sizeof t, i ? " %02X" : "%02X", b[i]);
    s += t;
  }
  return s;
}

using byteorder::GetBe32;

// The count sits in the low byte and the completion status 1 in the byte above it, so one adapter
// gives 0x0101.
DWORD __cdecl FakeSupportInfo() {
  if (!g_current) return 0;
  return 0x0100u | static_cast<DWORD>(g_current->aspiAdapters);
}

DWORD __cdecl FakeSendAspi(void* request) {
  auto* head = static_cast<uint8_t*>(request);
  if (!g_current) return 0;
  if (head[0] == aspi::kHostAdapterInquiry) {
    auto* inq = static_cast<aspi::AdapterInquiry*>(request);
    // Cleared first because the copy stops at the shorter of 16 bytes and the string: "USBMPHLP"
    // fills 8 and leaves 8 zeros.
    std::memset(inq->identifier, 0, sizeof inq->identifier);
    std::memcpy(inq->identifier, g_current->aspiIdentifier.data(),
                std::min<size_t>(16, g_current->aspiIdentifier.size()));
    inq->adapterCount = static_cast<uint8_t>(g_current->aspiAdapters);
    inq->header.status = aspi::kComplete;
    g_current->log.push_back("aspi inquiry " + std::to_string(inq->header.adapter));
    return inq->header.status;
  }
  auto* r = static_cast<aspi::ExecuteCommand*>(request);
  g_current->log.push_back("aspi target " + std::to_string(r->target));
  const bool in = (r->header.flags & aspi::kDataIn) != 0;
  // Only target 1 answers, as drive 0. For other targets -1 is chosen without calling Execute, so
  // no block is recorded.
  const int status =
      r->target == 1 && !g_current->drives.empty() ? g_current->Execute(0, r->cdb, in, r->buffer, r->bufferLength) : -1;
  // A dropped drive lands here too, so to the caller it looks the same as a target that does not
  // exist.
  if (status < 0) {
    r->hostStatus = 0x11;  // selection time-out
    r->targetStatus = 0;
    r->header.status = 4;  // error
  } else {
    // The target answered, so a check condition shows as host status 0, target status 2 and header
    // status 4.
    r->hostStatus = 0;
    r->targetStatus = static_cast<uint8_t>(status);
    r->header.status = status == 0 ? aspi::kComplete : 4;
  }
  // Signalled last, so that a waiting caller finds the status fields already filled in.
  if ((r->header.flags & aspi::kEventNotify) && r->completion) SetEvent(static_cast<HANDLE>(r->completion));
  return r->header.status;
}

}  // namespace

FakeDrive::FakeDrive() {
  // Capacity: 262144 sectors in all; pages otherwise zero.
  pages[1][4 + 1] = 0x04;
  pages[2][95] = 1;  // two LUNs
  SetPrivateSectorCount(64);
}

// Keeps the storage and the count in page 1 (bytes 8 to 11, high byte first) in step. 64 sectors
// give 32768 zeroed bytes and 00 00 00 40. Earlier private contents are lost.
void FakeDrive::SetPrivateSectorCount(uint32_t n) {
  priv.assign(size_t{n} * 512, 0);
  pages[1][8] = static_cast<uint8_t>(n >> 24);
  pages[1][9] = static_cast<uint8_t>(n >> 16);
  pages[1][10] = static_cast<uint8_t>(n >> 8);
  pages[1][11] = static_cast<uint8_t>(n);
}

FakePort::FakePort() { g_current = this; }
FakePort::~FakePort() {
  // A newer port may have taken over g_current; destroying the older one must not detach it.
  if (g_current == this) g_current = nullptr;
}

int FakePort::Count(const std::string& prefix) const {
  int n = 0;
  for (const auto& l : log)
    if (l.compare(0, prefix.size(), prefix) == 0) ++n;
  return n;
}

// The search includes from itself. A negative from becomes a huge index and yields -1, so a miss
// passed on from an earlier Find stays a miss.
int FakePort::Find(const std::string& line, int from) const {
  for (size_t i = static_cast<size_t>(from); i < log.size(); ++i)
    if (log[i] == line) return static_cast<int>(i);
  return -1;
}

int FakePort::DriveOf(char letter) const {
  for (size_t i = 0; i < drives.size(); ++i)
    if (drives[i].letters.find(letter) != std::string::npos) return static_cast<int>(i);
  return -1;
}

std::string FakePort::Letter(HANDLE h) const {
  auto it = handles_.find(h);
  return it == handles_.end() ? std::string("?") : std::string(1, it->second.letter);
}

HANDLE FakePort::Open(const char* path, DWORD, DWORD, DWORD, DWORD) {
  // Matches a volume path such as \\.\C: exactly, six characters with the letter at index 4; other
  // paths are logged and reported as not found.
  if (std::strlen(path) == 6 && std::strncmp(path, "\\\\.\\", 4) == 0 && path[5] == ':') {
    const char letter = path[4];
    const int d = DriveOf(letter);
    log.push_back(std::string("open ") + letter);
    // The d < 0 test must come first, as it guards the index into drives. The attempt is already
    // logged, so refused opens count as well.
    if (d < 0 || drives[d].dropped || refuseOpen.find(letter) != std::string::npos) {
      SetLastError(d < 0 ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    HANDLE h = reinterpret_cast<HANDLE>(nextHandle_);
    // Values are not reused after Close, so a stale handle stays unknown and Control can report
    // it.
    nextHandle_ += 4;
    handles_[h] = {d, letter};
    return h;
  }
  log.push_back(std::string("open ") + path);
  SetLastError(ERROR_FILE_NOT_FOUND);
  return INVALID_HANDLE_VALUE;
}

BOOL FakePort::Close(HANDLE h) {
  // The letter has to be looked up before the erase; afterwards it would read "?".
  log.push_back("close " + Letter(h));
  return handles_.erase(h) ? TRUE : FALSE;
}

BOOL FakePort::Flush(HANDLE h) {
  log.push_back("flush " + Letter(h));
  return handles_.count(h) ? TRUE : FALSE;
}

int FakePort::Execute(int d, const uint8_t* cdb, bool dataIn, uint8_t* data, uint32_t length) {
  FakeDrive& drv = drives[d];
  // Recording comes before the drop checks, so blocks sent to a dead drive are kept too. Each
  // block adds one entry to cdbs and one to payloads, which keeps their indexes parallel.
  cdbs.emplace_back(cdb, cdb + 16);
  if (!dataIn && data && length)
    payloads.emplace_back(data, data + length);
  else
    payloads.emplace_back();
  log.push_back("cdb " + HexBytes(cdb, 3));
  if (drv.dropped) return -1;
  // With dropAfter 2, two commands are answered, the third finds 0 here and drops the drive for
  // good; the initial -1 skips the countdown.
  if (drv.dropAfter == 0) {
    drv.dropped = true;
    return -1;
  }
  if (drv.dropAfter > 0) --drv.dropAfter;

  if (cdb[0] == 0xF5) {
    if (!dataIn || length != 2) return 2;
    data[0] = 0xFF;
    data[1] = 0xCA;
    return 0;
  }
  if (cdb[0] == 0x00) return 0;  // TEST UNIT READY
  if (cdb[0] != 0xCA) return 2;
  if (cdb[14] != 'V' || cdb[15] != 'Q') return 2;
  if (drv.refuseSub.count(cdb[1])) return 2;
  switch (cdb[1]) {
    case 0x00: {
      if (!dataIn) return 2;
      if (cdb[2] == 0 && length == 8) {
        for (int i = 0; i < 8; ++i) data[i] = static_cast<uint8_t>(0xA0 + i);
        return 0;
      }
      if (length != 2) return 2;
      // Two-byte register replies carry the value in byte 1 and zero in byte 0.
      data[0] = 0;
      switch (cdb[2]) {
        case 0x10:
          data[1] = drv.identity;
          return 0;
        case 0x20:
          data[1] = drv.open[cdb[3]];
          return 0;
        case 0x22:
          data[1] = drv.status22;
          return 0;
        case 0x90:
          // A positive count runs down by one per poll, a negative one is left alone and stays
          // busy forever. The answer is 1 while busy, 2 when ready.
          if (drv.busyPolls != 0) {
            if (drv.busyPolls > 0) --drv.busyPolls;
            data[1] = 1;
          } else {
            data[1] = 2;
          }
          return 0;
        default:
          return 2;
      }
    }
    case 0x11:
    case 0x12: {
      const uint8_t page = cdb[2];
      if (page < 1 || page > 4 || length != 512 || dataIn != (cdb[1] == 0x11)) return 2;
      if (dataIn)
        std::memcpy(data, drv.pages[page], 512);
      else
        std::memcpy(drv.pages[page], data, 512);
      return 0;
    }
    case 0x30: {
      if (dataIn || length != 32) return 2;
      // Two 16-byte fields, the present key and the new one. strnlen lets a key fill its field
      // without a terminator.
      const std::string a(reinterpret_cast<char*>(data), strnlen(reinterpret_cast<char*>(data), 16));
      const std::string b(reinterpret_cast<char*>(data + 16), strnlen(reinterpret_cast<char*>(data + 16), 16));
      std::string& current = drv.keys[cdb[2]];
      if (a != current) return 2;
      // A matching key is enough for other modes; mode 3 also opens the right, and mode 4 stores
      // the second field as the key.
      if (cdb[3] == 3) drv.open[cdb[2]] = 1;
      if (cdb[3] == 4) current = b;
      return 0;
    }
    case 0x31:
      drv.open[cdb[2]] = 0;
      return 0;
    case 0x40:
    case 0x41: {
      // Held in 64 bits so that the bounds sum below cannot wrap for addresses near the 32-bit
      // limit.
      const uint64_t lba = GetBe32(cdb + 2);
      const uint32_t count = (uint32_t{cdb[6]} << 8) | cdb[7];
      if (length != count * 512 || dataIn != (cdb[1] == 0x40)) return 2;
      // With 64 sectors, address 63 and count 1 end exactly at 32768 bytes and pass; count 2 needs
      // 33280 and is refused.
      if ((lba + count) * 512 > drv.priv.size()) return 2;
      if (dataIn)
        std::memcpy(data, drv.priv.data() + lba * 512, length);
      else
        std::memcpy(drv.priv.data() + lba * 512, data, length);
      return 0;
    }
    case 0x70:
    case 0x72:
      return 0;
    case 0x71:
      if (!dataIn || length != 2) return 2;
      data[0] = 0x5A;
      data[1] = 0;
      return 0;
    // Sensor.
    case 0x80:
    case 0x81:
    case 0x85:
    case 0x86:
    case 0x87:
    case 0x89:
      return length == 0 ? 0 : 2;
    case 0x82:
      return !dataIn && length == 32 ? 0 : 2;
    case 0x83:
      if (!dataIn || length != 2) return 2;
      data[0] = drv.sensorStatus;
      data[1] = 0;
      return 0;
    case 0x84:
      if (!dataIn || length == 0) return 2;
      for (uint32_t j = 0; j < length; ++j) data[j] = FakeBankByte(cdb[2], j);
      return 0;
    case 0x88:
      if (!dataIn || length != 4) return 2;
      std::memset(data, 0, 4);
      data[2] = drv.flbReady ? 2 : 0;
      return 0;
    case 0x8A:
      switch (cdb[2]) {
        case 0x00:
        case 0x01:
          return length == 0 ? 0 : 2;
        case 0x02:
          return !dataIn && length == 128 ? 0 : 2;
        case 0x05:
          if (!dataIn || length != 65536) return 2;
          // The block is 32 banks of 2048 bytes on end: j = 2049 is bank 1, offset 1, which gives
          // 37 + 5 = 42.
          for (uint32_t j = 0; j < length; ++j) data[j] = FakeBankByte(static_cast<int>(j / 2048), j % 2048);
          return 0;
        default:
          return 2;
      }
    default:
      return 2;
  }
}

BOOL FakePort::Control(HANDLE h, DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) {
  auto it = handles_.find(h);
  const std::string letter = Letter(h);
  if (it == handles_.end()) {
    log.push_back("control on a closed handle");
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  FakeDrive& drv = drives[it->second.drive];
  switch (code) {
    case IOCTL_SCSI_PASS_THROUGH_DIRECT: {
      auto* s = static_cast<SCSI_PASS_THROUGH_DIRECT*>(in);
      // The record must be passed as both input and output, with the sense area behind the
      // structure and inside the buffer, because the status and sense bytes are written back in
      // place.
      if (in != out || inSize != outSize || inSize < sizeof *s || s->Length != sizeof(SCSI_PASS_THROUGH_DIRECT) ||
          s->CdbLength != 16 || s->SenseInfoOffset < sizeof *s || s->SenseInfoOffset + s->SenseInfoLength > inSize) {
        log.push_back("bad pass-through record");
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
      }
      const int status = Execute(it->second.drive, s->Cdb, s->DataIn == SCSI_IOCTL_DATA_IN,
                                 static_cast<uint8_t*>(s->DataBuffer), s->DataTransferLength);
      if (status < 0) {
        SetLastError(ERROR_DEVICE_NOT_CONNECTED);
        return FALSE;
      }
      s->ScsiStatus = static_cast<UCHAR>(status);
      // A check condition is still a successful control call: the caller gets TRUE and has to look
      // at ScsiStatus and the sense bytes.
      if (status == 2) {
        uint8_t* sense = static_cast<uint8_t*>(in) + s->SenseInfoOffset;
        sense[0] = 0x70;
        sense[2] = 0x05;   // illegal request
        sense[12] = 0x24;  // invalid field in CDB
      }
      *returned = sizeof *s;
      return TRUE;
    }
    case FSCTL_DISMOUNT_VOLUME:
      log.push_back("dismount " + letter);
      // Volume controls change no drive state; their only trace is the log line, written even when
      // they fail.
      return drv.dropped || drv.dismountFails ? FALSE : TRUE;
    case FSCTL_LOCK_VOLUME:
      log.push_back("lock " + letter);
      return drv.dropped || drv.lockFails ? FALSE : TRUE;
    case FSCTL_UNLOCK_VOLUME:
      log.push_back("unlock " + letter);
      return drv.dropped ? FALSE : TRUE;
    default:
      log.push_back("control " + std::to_string(code));
      return FALSE;
  }
}

HMODULE FakePort::LoadAspiLibrary(const char* name) {
  log.push_back(std::string("load ") + name);
  ++aspiLoads;
  return kAspiModule;
}

FARPROC FakePort::ProcAddress(HMODULE module, const char* name) {
  if (module != kAspiModule) return nullptr;
  if (std::strcmp(name, "SendASPI32Command") == 0)
    return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&FakeSendAspi));
  if (std::strcmp(name, "GetASPI32SupportInfo") == 0)
    return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&FakeSupportInfo));
  return nullptr;
}

BOOL FakePort::FreeAspiLibrary(HMODULE module) {
  log.push_back("free aspi");
  ++aspiFrees;
  return module == kAspiModule;
}

}  // namespace vqtest
