// Tunnel requests: the descriptor request buffer and each command's fields.
#include <gtest/gtest.h>

#include <vector>

#include "byte_order.h"
#include "hub_request.h"

namespace vqdev {
namespace {

using byteorder::GetLe16;

// The buffer starts with the connection index in four bytes, low byte first, then the eight bytes
// of a USB setup packet, then room for the reply. Fields therefore sit at fixed offsets: wValue at
// 6, wIndex at 8, wLength at 10, data from 12.
TEST(DescriptorRequest, BufferSizesAndFields) {
  const std::vector<uint8_t> small = BuildDescriptorRequest(2, tunnel::Handshake());
  // 12 header bytes plus 255 of data, although the handshake asks for only 8: the data area never
  // goes below 255 in these cases.
  EXPECT_EQ(small.size(), 267u);
  EXPECT_EQ(small[0], 2);
  EXPECT_EQ(small[1] | small[2] | small[3], 0);
  EXPECT_EQ(small[4], 0);  // bmRequest: the hub driver issues 80 06 itself
  EXPECT_EQ(small[5], 0);
  EXPECT_EQ(GetLe16(&small[6]), 0x0310);
  EXPECT_EQ(GetLe16(&small[8]), 0xAA55);
  EXPECT_EQ(GetLe16(&small[10]), 8);
  for (size_t i = 12; i < small.size(); ++i) ASSERT_EQ(small[i], 0) << i;

  EXPECT_EQ(BuildDescriptorRequest(1, tunnel::SectorRead()).size(), 524u);
  EXPECT_EQ(BuildDescriptorRequest(1, tunnel::AuthenTecImageBank()).size(), 2060u);
  // The step from the minimum to the real length: 255 still gives 12 + 255 = 267, while 256 gives
  // 12 + 256 = 268.
  EXPECT_EQ(BuildDescriptorRequest(1, TunnelRequest{0x84, 2, 255}).size(), 267u);
  EXPECT_EQ(BuildDescriptorRequest(1, TunnelRequest{0x84, 2, 256}).size(), 268u);
  // Four different bytes in the index show its order, which the small value 2 above could not.
  const auto wide = BuildDescriptorRequest(0x01020304, tunnel::PageRead(2));
  EXPECT_EQ(wide[0], 0x04);
  EXPECT_EQ(wide[3], 0x01);
}

// The text lists the setup bytes in wire order, so each 16-bit field shows its low byte first:
// wIndex 0xAA55 prints as 55 AA and a length of 512 as 00 02. The blank at the end belongs to the
// text.
TEST(DescriptorRequest, TraceText) {
  EXPECT_EQ(RequestTraceText(tunnel::Handshake()), "Request: 80 06 10 03 55 AA 08 00 ");
  EXPECT_EQ(RequestTraceText(tunnel::SectorRead()), "Request: 80 06 52 03 00 00 00 02 ");
  EXPECT_EQ(RequestTraceText(tunnel::KeyCommand(18, 3)), "Request: 80 06 60 03 12 03 02 00 ");
}

TEST(DescriptorRequest, TraceTextKeepsNoPushedByte) {
  // Every byte value in every position of a push: the text shows the
  // command and the length only, the same for all of them.
  const std::string word = "Request: 80 06 22 03 ** ** 02 00 ";
  for (int b = 0; b < 256; ++b) {
    EXPECT_EQ(RequestTraceText(tunnel::DataOutWord(static_cast<uint8_t>(b), 0x5A)), word) << b;
    EXPECT_EQ(RequestTraceText(tunnel::DataOutWord(0x5A, static_cast<uint8_t>(b))), word) << b;
    EXPECT_EQ(RequestTraceText(tunnel::DataOutByte(static_cast<uint8_t>(b))), "Request: 80 06 21 03 ** ** 02 00 ") << b;
  }
  // The digits 9, 4, 6, 0 are the bytes 39 34 36 30. Pushed as words, low byte first, they would
  // show up as the pairs searched for below if the trace printed wIndex.
  const uint8_t key[32] = {'9', '4', '6', '0'};
  for (const TunnelRequest& r : tunnel::PushRequests(key, sizeof key)) {
    const std::string text = RequestTraceText(r);
    EXPECT_EQ(text.find("39 34"), std::string::npos) << text;
    EXPECT_EQ(text.find("36 30"), std::string::npos) << text;
  }
  // A reset carries no data, so its zero wIndex is printed and not masked.
  EXPECT_EQ(RequestTraceText(tunnel::DataOutReset()), "Request: 80 06 20 03 00 00 02 00 ");
}

// One expected request. There is no column for wValue because it follows from the command.
struct Row {
  const char* name;
  TunnelRequest request;
  uint8_t command;
  uint16_t wIndex;
  uint16_t wLength;
};

class TunnelCommands : public ::testing::TestWithParam<Row> {};

TEST_P(TunnelCommands, Fields) {
  const Row& r = GetParam();
  EXPECT_EQ(r.request.command, r.command);
  // Requests 80 06 with 3 in the high byte of wValue ask for a USB string descriptor, so the
  // command travels as the string index: command 0x22 gives 0x0322.
  EXPECT_EQ(r.request.wValue(), 0x0300 + r.command);
  EXPECT_EQ(r.request.wIndex, r.wIndex);
  EXPECT_EQ(r.request.wLength, r.wLength);
}

using namespace tunnel;
const uint8_t kParams[3] = {1, 2, 3};
// Where a builder takes two bytes, the first lands in the low half of wIndex and the second in the
// high half: RegisterRead(0x20, 18) gives 0x1220. A sector address is split over two requests, so
// 0x00ABCDEF goes as 0xCDEF and 0x00AB. The names become test names and must stay unique.
INSTANTIATE_TEST_SUITE_P(
    Table, TunnelCommands,
    ::testing::Values(
        Row{"handshake", Handshake(), 0x10, 0xAA55, 8}, Row{"close", SessionClose(), 0x11, 0x55AA, 2},
        Row{"reset", DataOutReset(), 0x20, 0, 2}, Row{"byte", DataOutByte(0x7E), 0x21, 0x7E, 2},
        Row{"word", DataOutWord(0x34, 0x12), 0x22, 0x1234, 2}, Row{"register", RegisterRead(0x20, 18), 0x30, 0x1220, 8},
        Row{"ready", RegisterRead(0x90, 0), 0x30, 0x0090, 8}, Row{"status", StatusRead(), 0x30, 0, 2},
        Row{"pageRead", PageRead(2), 0x40, 2, 512}, Row{"pageWrite", PageWrite(4), 0x41, 4, 2},
        Row{"lbaLow", SectorAddressLow(0x00ABCDEF), 0x50, 0xCDEF, 4},
        Row{"lbaHigh", SectorAddressHigh(0x00ABCDEF), 0x51, 0x00AB, 4}, Row{"sectorRead", SectorRead(), 0x52, 0, 512},
        Row{"sectorWrite", SectorWrite(), 0x53, 0, 4}, Row{"unlock", KeyCommand(19, 3), 0x60, 0x0313, 2},
        Row{"change", KeyCommand(18, 4), 0x60, 0x0412, 2}, Row{"lock", Lock(18, 1), 0x61, 0x0112, 2},
        Row{"setByte", SetByteValue(9), 0x70, 9, 2}, Row{"readByte", ReadByteValue(), 0x71, 0, 2},
        Row{"setSecondByte", SetSecondByteValue(0xFE), 0x72, 0xFE, 2}, Row{"select", SensorSelect(6), 0x80, 6, 2},
        Row{"parameter", SensorParameter(), 0x81, 0, 2}, Row{"configBlock", SensorConfigBlock(), 0x82, 0x020A, 2},
        Row{"control", SensorControl(), 0x82, 0x0101, 2}, Row{"sensorStatus", SensorStatus(), 0x83, 0, 2},
        Row{"bank", SensorBank(2, 1024), 0x84, 2, 1024}, Row{"start", SensorStart(5), 0x86, 5, 2},
        Row{"powerOn", SensorPower(1), 0x87, 1, 2}, Row{"powerOff", SensorPower(0), 0x87, 0, 2},
        Row{"flbStatus", Flb6000Status(), 0x88, 0, 4}, Row{"flbWrite", Flb6000Write(0x2C, 0x07), 0x89, 0x072C, 2},
        Row{"atInit", AuthenTecInit(), 0x8A, 0, 2}, Row{"atRelease", AuthenTecRelease(), 0x8A, 1, 2},
        Row{"atTable", AuthenTecTable(52), 0x8A, 0x3402, 2}, Row{"atImage", AuthenTecImageBank(), 0x8A, 5, 2048},
        Row{"recovery", RecoveryPageRead(), 0x40, 2, 1024}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

TEST(Push, ParameterBlockGoesAsResetAndTwoWords) {
  // The fourth byte pads the three parameters to whole words: 1 and 2 become 0x0201, 3 and 0
  // become 0x0003.
  const uint8_t block[4] = {kParams[0], kParams[1], kParams[2], 0};
  const std::vector<TunnelRequest> pushes = PushRequests(block, 4);
  const std::vector<TunnelRequest> expected = {{0x20, 0, 2}, {0x22, 0x0201, 2}, {0x22, 0x0003, 2}};
  EXPECT_EQ(pushes, expected);
}

TEST(Push, SectorIsAResetAnd256Words) {
  std::vector<uint8_t> sector(512);
  // Neighbouring bytes differ by 3, so a word with its halves swapped or taken from the wrong
  // place fails the comparison.
  for (size_t i = 0; i < sector.size(); ++i) sector[i] = static_cast<uint8_t>(i * 3);
  const std::vector<TunnelRequest> pushes = PushRequests(sector.data(), 512);
  ASSERT_EQ(pushes.size(), 257u);
  EXPECT_EQ(pushes[0], DataOutReset());
  for (int w = 0; w < 256; ++w) ASSERT_EQ(pushes[1 + w], DataOutWord(sector[2 * w], sector[2 * w + 1])) << w;
  // One sector costs 2 + 257 + 1 = 260 requests, so the constant has to follow if the push
  // sequence changes.
  EXPECT_EQ(kRequestsPerSectorWrite, 2 + static_cast<int>(pushes.size()) + 1);
}

TEST(Push, OddLengthKeepsItsLastByte) {
  const uint8_t three[3] = {0xA1, 0xB2, 0xC3};
  const std::vector<TunnelRequest> pushes = PushRequests(three, 3);
  ASSERT_EQ(pushes.size(), 3u);
  // The first two bytes fill one word; the leftover goes alone with a zero high half. Only wIndex
  // is compared, so the command used for it is left open.
  EXPECT_EQ(pushes[2].wIndex, 0x00C3);
}

}  // namespace
}  // namespace vqdev
