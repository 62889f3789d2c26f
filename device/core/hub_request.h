// The drive's vendor command set as hub tunnel requests: string-descriptor
// requests whose descriptor index is the command and whose language field is
// a 16-bit parameter, with data to the device pushed two bytes at a time.
// Portable: the request fields and the request buffer, without a hub.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vendor_cdb.h"

namespace vqdev {

struct TunnelRequest {
  uint8_t command;
  uint16_t wIndex;
  uint16_t wLength;
  uint16_t wValue() const { return static_cast<uint16_t>(0x0300 + command); }
  bool operator==(const TunnelRequest& o) const {
    return command == o.command && wIndex == o.wIndex && wLength == o.wLength;
  }
};

// The USB_DESCRIPTOR_REQUEST as sent: ConnectionIndex (4), the setup packet
// (bmRequest, bRequest, wValue, wIndex, wLength; 8), then the data area.
constexpr uint32_t kDescriptorRequestHeader = 12;
constexpr uint32_t kMinDescriptorData = 255;
uint32_t DescriptorRequestSize(uint16_t wLength);  // 12 + max(wLength, 255)
std::vector<uint8_t> BuildDescriptorRequest(uint32_t port, const TunnelRequest& r);

// "Request: 80 06 " and wValue, wIndex, wLength, each as low byte then high
// byte ("%02X %02X "); the data bytes of a push show as "** ".
std::string RequestTraceText(const TunnelRequest& r);
// A request that carries data to the device in its wIndex.
bool IsDataOutRequest(const TunnelRequest& r);

namespace tunnel {

constexpr uint16_t kHandshakeIndex = 0xAA55;
constexpr uint16_t kCloseIndex = 0x55AA;
constexpr uint16_t kHandshakeReply = 8;
constexpr uint16_t kRegisterReplyBuffer = 8;

TunnelRequest Handshake();
TunnelRequest SessionClose();
TunnelRequest DataOutReset();
TunnelRequest DataOutByte(uint8_t b);
TunnelRequest DataOutWord(uint8_t first, uint8_t second);
TunnelRequest RegisterRead(uint8_t reg, uint8_t index);
TunnelRequest StatusRead();
TunnelRequest PageRead(uint8_t page);
TunnelRequest PageWrite(uint8_t page);
TunnelRequest SectorAddressLow(uint32_t lba);
TunnelRequest SectorAddressHigh(uint32_t lba);
TunnelRequest SectorRead();
TunnelRequest SectorWrite();
TunnelRequest KeyCommand(uint8_t code, uint8_t op);
TunnelRequest Lock(uint8_t code, uint8_t v);
TunnelRequest SetByteValue(uint8_t v);
TunnelRequest ReadByteValue();
TunnelRequest SetSecondByteValue(uint8_t v);
TunnelRequest SensorSelect(uint8_t type);
TunnelRequest SensorParameter();
TunnelRequest SensorConfigBlock();
TunnelRequest SensorControl();
TunnelRequest SensorStatus();
TunnelRequest SensorBank(uint8_t bank, uint16_t size);
TunnelRequest SensorStart(uint8_t type);
TunnelRequest SensorPower(uint8_t on);
TunnelRequest Flb6000Status();
TunnelRequest Flb6000Write(uint8_t reg, uint8_t value);
TunnelRequest AuthenTecInit();
TunnelRequest AuthenTecRelease();
TunnelRequest AuthenTecTable(uint8_t n);
TunnelRequest AuthenTecImageBank();
// The recovery read after a handshake that did not answer.
TunnelRequest RecoveryPageRead();

// A push: a data-out reset, then one word command per two bytes, first byte
// low. An odd last byte travels as the low byte of a word with a 0 high byte.
std::vector<TunnelRequest> PushRequests(const uint8_t* data, uint16_t len);

}  // namespace tunnel

// Requests per private sector inside a session: address low, address high,
// then the read; or the address, the 512-byte push and the write.
constexpr int kRequestsPerSectorRead = 3;
constexpr int kRequestsPerSectorWrite = 2 + 1 + 256 + 1;

}  // namespace vqdev
