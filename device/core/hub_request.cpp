/*
 * Turns drive commands into hub descriptor requests and lays them out as bytes. The tunnel
 * builders fill a TunnelRequest with a command, a 16-bit parameter and the reply length;
 * BuildDescriptorRequest serialises it and RequestTraceText renders it for the trace. Since a
 * request has no outgoing data area, PushRequests spreads a block over many requests, which go
 * ahead of the command that uses the data, as in a sector write. No I/O happens here.
 */
#include "hub_request.h"

#include "byte_order.h"

#include <algorithm>
#include <cstdio>

namespace vqdev {

// However short the reply, the data area has at least 255 bytes: wLength 8 gives 267 in all, 512
// gives 524.
uint32_t DescriptorRequestSize(uint16_t wLength) {
  return kDescriptorRequestHeader + std::max<uint32_t>(wLength, kMinDescriptorData);
}

// PageRead(2) on port 1 gives 01 00 00 00, 00 00, 40 03, 02 00, 00 02, then 512 zero bytes where
// the reply goes.
std::vector<uint8_t> BuildDescriptorRequest(uint32_t port, const TunnelRequest& r) {
  std::vector<uint8_t> buf(DescriptorRequestSize(r.wLength), 0);
  byteorder::PutLe32(&buf[0], port);
  // bmRequest and bRequest stay 0: the hub driver sends GET_DESCRIPTOR itself.
  byteorder::PutLe16(&buf[6], r.wValue());
  byteorder::PutLe16(&buf[8], r.wIndex);
  byteorder::PutLe16(&buf[10], r.wLength);
  return buf;
}

std::string RequestTraceText(const TunnelRequest& r) {
  std::string text = "Request: 80 06 ";
  char part[8];
  // Each field takes exactly six characters, so wIndex starts 6 past the prefix, and the mask
  // below relies on that: DataOutWord(1, 2) ends as "22 03 ** ** 02 00 ".
  for (uint16_t v : {r.wValue(), r.wIndex, r.wLength}) {
    std::snprintf(part, sizeof part, "%02X %02X ", v & 0xFF, v >> 8);
    text += part;
  }
  // A data-out push carries its bytes in wIndex: key blocks, headers with
  // the rescue password, templates. The trace keeps the command and the
  // length, never the data.
  if (IsDataOutRequest(r)) text.replace(std::string("Request: 80 06 ").size() + 6, 6, "** ** ");
  return text;
}

// The reset, 0x20, is left out because its wIndex is a constant 0.
bool IsDataOutRequest(const TunnelRequest& r) { return r.command == 0x21 || r.command == 0x22; }

namespace tunnel {

namespace {
TunnelRequest R(uint8_t command, uint16_t wIndex, uint16_t wLength) { return TunnelRequest{command, wIndex, wLength}; }
// The low byte goes first in the request buffer: Pair(0x0A, 0x02) is 0x020A, sent as 0A 02.
uint16_t Pair(uint8_t low, uint8_t high) { return static_cast<uint16_t>(low | high << 8); }
}  // namespace

TunnelRequest Handshake() { return R(0x10, kHandshakeIndex, kHandshakeReply); }
TunnelRequest SessionClose() { return R(0x11, kCloseIndex, 2); }
TunnelRequest DataOutReset() { return R(0x20, 0, 2); }
TunnelRequest DataOutByte(uint8_t b) { return R(0x21, b, 2); }
TunnelRequest DataOutWord(uint8_t first, uint8_t second) { return R(0x22, Pair(first, second), 2); }
TunnelRequest RegisterRead(uint8_t reg, uint8_t index) { return R(0x30, Pair(reg, index), kRegisterReplyBuffer); }
TunnelRequest StatusRead() { return R(0x30, 0, 2); }
TunnelRequest PageRead(uint8_t page) { return R(0x40, page, kPageSize); }
TunnelRequest PageWrite(uint8_t page) { return R(0x41, page, 2); }
// A sector address needs two requests of 16 bits each: 0x00012345 goes as 0x2345 here and as
// 0x0001 in SectorAddressHigh.
TunnelRequest SectorAddressLow(uint32_t lba) { return R(0x50, static_cast<uint16_t>(lba), 4); }
TunnelRequest SectorAddressHigh(uint32_t lba) { return R(0x51, static_cast<uint16_t>(lba >> 16), 4); }
TunnelRequest SectorRead() { return R(0x52, 0, kSectorSize); }
TunnelRequest SectorWrite() { return R(0x53, 0, 4); }
TunnelRequest KeyCommand(uint8_t code, uint8_t op) { return R(0x60, Pair(code, op), 2); }
TunnelRequest Lock(uint8_t code, uint8_t v) { return R(0x61, Pair(code, v), 2); }
TunnelRequest SetByteValue(uint8_t v) { return R(0x70, v, 2); }
TunnelRequest ReadByteValue() { return R(0x71, 0, 2); }
TunnelRequest SetSecondByteValue(uint8_t v) { return R(0x72, v, 2); }
TunnelRequest SensorSelect(uint8_t type) { return R(0x80, type, 2); }
TunnelRequest SensorParameter() { return R(0x81, 0, 2); }
TunnelRequest SensorConfigBlock() { return R(0x82, 0x020A, 2); }
TunnelRequest SensorControl() { return R(0x82, 0x0101, 2); }
TunnelRequest SensorStatus() { return R(0x83, 0, 2); }
TunnelRequest SensorBank(uint8_t bank, uint16_t size) { return R(0x84, bank, size); }
TunnelRequest SensorStart(uint8_t type) { return R(0x86, type, 2); }
TunnelRequest SensorPower(uint8_t on) { return R(0x87, on, 2); }
TunnelRequest Flb6000Status() { return R(0x88, 0, 4); }
TunnelRequest Flb6000Write(uint8_t reg, uint8_t value) { return R(0x89, Pair(reg, value), 2); }
TunnelRequest AuthenTecInit() { return R(0x8A, 0, 2); }
TunnelRequest AuthenTecRelease() { return R(0x8A, 1, 2); }
TunnelRequest AuthenTecTable(uint8_t n) { return R(0x8A, Pair(2, n), 2); }
TunnelRequest AuthenTecImageBank() { return R(0x8A, 5, 2048); }
// Same command and page as PageRead(2), but it asks for 1024 bytes instead of 512.
TunnelRequest RecoveryPageRead() { return R(0x40, 2, 1024); }

std::vector<TunnelRequest> PushRequests(const uint8_t* data, uint16_t len) {
  std::vector<TunnelRequest> out;
  out.reserve(1 + (len + 1) / 2);
  out.push_back(DataOutReset());
  // i is 32 bits wide because a 16-bit counter would wrap from 65534 to 0 at len 65535 and never
  // finish. Bytes 1, 2, 3 give the words 0x0201 and 0x0003; len 0 gives the reset alone.
  for (uint32_t i = 0; i < len; i += 2) out.push_back(DataOutWord(data[i], i + 1 < len ? data[i + 1] : 0));
  return out;
}

}  // namespace tunnel
}  // namespace vqdev
