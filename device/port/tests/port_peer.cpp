// One of two processes that share a drive folder: writes its own private
// sector round after round and waits to see the other's rounds.
//
//   port_peer <drive folder> scsi|tunnel <own sector> <peer sector> <rounds>
#include <cstdio>
#include <cstdlib>

#include "port_test_util.h"

namespace {

// Fills a sector with bytes of (id * 31 + round * 7 + i) mod 256, then stamps the id in byte 0 and
// the round in bytes 1 to 4. Side 1 in round 2 has 31 + 14 + 5 = 50 in byte 5.
std::vector<uint8_t> Pattern(int id, uint32_t round) {
  std::vector<uint8_t> s(512);
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<uint8_t>(id * 31 + round * 7 + i);
  s[0] = static_cast<uint8_t>(id);
  std::memcpy(&s[1], &round, 4);
  return s;
}

// The round a sector holds, or -1 when it is not a whole sector of the peer.
long RoundOf(const std::vector<uint8_t>& s, int id) {
  if (s.size() != 512 || s[0] != id) return -1;
  uint32_t round;
  std::memcpy(&round, &s[1], 4);
  // Rebuilding the whole pattern rejects a sector that mixes two rounds, since the stamp alone
  // covers only the first five bytes.
  return Pattern(id, round) == s ? static_cast<long>(round) : -1;
}

class Road {
 public:
  virtual ~Road() = default;
  virtual bool Write(uint32_t lba, const std::vector<uint8_t>& sector) = 0;
  virtual bool Read(uint32_t lba, std::vector<uint8_t>* sector) = 0;
};

// The sector number goes high byte first into bytes 2 to 5, with a count of 1 in byte 7; sector 20
// gives 0, 0, 0, 20.
std::vector<uint8_t> Lba(int sub, uint32_t lba) {
  return porttest::VendorCdb(
      {0xCA, sub, int(lba >> 24), int(lba >> 16 & 255), int(lba >> 8 & 255), int(lba & 255), 0, 1});
}

class ScsiRoad : public Road {
 public:
  explicit ScsiRoad(vqdev::SystemPort& port) : port_(port) {
    volume_ =
        port.Open("\\\\.\\Q:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0);
  }
  ~ScsiRoad() override { port_.Close(volume_); }
  bool Write(uint32_t lba, const std::vector<uint8_t>& sector) override {
    std::vector<uint8_t> data = sector;
    const auto p = porttest::PassThrough(port_, volume_, Lba(0x41, lba), false, data.data(), 512);
    // A refused command still returns ok from the control, so the SCSI status has to be checked as
    // well.
    return p.ok && p.status == 0;
  }
  bool Read(uint32_t lba, std::vector<uint8_t>* sector) override {
    sector->assign(512, 0);
    const auto p = porttest::PassThrough(port_, volume_, Lba(0x40, lba), true, sector->data(), 512);
    return p.ok && p.status == 0;
  }

 private:
  vqdev::SystemPort& port_;
  HANDLE volume_;
};

class TunnelRoad : public Road {
 public:
  explicit TunnelRoad(vqdev::SystemPort& port) : port_(port), found_(porttest::FindDevice(port, 0x178C, 0x2002)) {}
  ~TunnelRoad() override { port_.Close(found_.hub); }
  bool Write(uint32_t lba, const std::vector<uint8_t>& sector) override {
    if (!Address(lba) || !T(0x20, 0, 2)) return false;
    for (size_t i = 0; i < 512; i += 2) {
      // Each request carries two bytes in wIndex, low byte first: 0x12 then 0x34 travels as
      // 0x3412, and 256 requests make up the sector.
      if (!T(0x22, static_cast<uint16_t>(sector[i] | sector[i + 1] << 8), 2)) return false;
    }
    const bool ok = T(0x53, 0, 4);
    // The 0x11 request stands before ok so that it is sent even when 0x53 failed.
    return T(0x11, 0x55AA, 2) && ok;
  }
  bool Read(uint32_t lba, std::vector<uint8_t>* sector) override {
    const bool ok = Address(lba) && porttest::Tunnel(port_, found_, 0x52, 0, 512, sector);
    return T(0x11, 0x55AA, 2) && ok;
  }

 private:
  bool T(uint8_t c, uint16_t i, uint16_t l) { return porttest::Tunnel(port_, found_, c, i, l); }
  bool Address(uint32_t lba) {
    // wIndex holds 16 bits, so the sector number goes in two halves: 0x00012345 is sent as 0x2345,
    // then 0x0001.
    return T(0x10, 0xAA55, 8) && T(0x50, static_cast<uint16_t>(lba), 4) && T(0x51, static_cast<uint16_t>(lba >> 16), 4);
  }
  vqdev::SystemPort& port_;
  porttest::Found found_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: port_peer <drive folder> scsi|tunnel <own sector> <peer sector> <rounds>\n");
    return 2;
  }
  // Declared before the port, and the port before the road, so that destruction runs backwards:
  // the road closes its handle through a live port.
  vqdev::Win32Port win32;
  auto port = vqdev::MakePort(argv[1], win32);
  if (!port) return 3;
  const bool scsi = std::string(argv[2]) == "scsi";
  const uint32_t own = static_cast<uint32_t>(std::atoi(argv[3])), peer = static_cast<uint32_t>(std::atoi(argv[4]));
  const uint32_t rounds = static_cast<uint32_t>(std::atoi(argv[5]));
  const int id = scsi ? 1 : 2, peerId = scsi ? 2 : 1;
  std::unique_ptr<Road> road(scsi ? static_cast<Road*>(new ScsiRoad(*port)) : new TunnelRoad(*port));
  for (uint32_t r = 1; r <= rounds; ++r) {
    if (!road->Write(own, Pattern(id, r))) {
      std::fprintf(stderr, "peer %d: write of round %u failed\n", id, r);
      return 4;
    }
    // Lockstep: the other side's round r (or later) must show up.
    const DWORD start = GetTickCount();
    for (;;) {
      std::vector<uint8_t> s;
      // The peer may already be at r + 1, having seen our round r, so a later round counts too. A
      // failed or mixed read is simply tried again.
      if (road->Read(peer, &s) && RoundOf(s, peerId) >= static_cast<long>(r)) break;
      if (GetTickCount() - start > 60000) {
        std::fprintf(stderr, "peer %d: round %u of the other side never came\n", id, r);
        return 5;
      }
      Sleep(1);
    }
  }
  return 0;
}
