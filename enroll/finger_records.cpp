/*
 * Changes the enrolment header in sector 0 and the template regions of the drive. Each operation
 * reads a fresh header, alters the copy in memory and writes the whole sector in one call as its
 * last step, so fields it does not touch keep their values. PrepareStart also picks the route by
 * which the program begins.
 */
#include "finger_records.h"

#include <cstring>
#include <vector>

namespace enroll {

namespace {

bool ReadHeader(SectorPort& port, kit::EnrollHeader* header) {
  uint8_t sector[kit::kSectorSize];
  if (!port.Read(0, 1, sector)) return false;  // never written back from an unread buffer
  *header = kit::EnrollHeader::FromSector(sector);
  return true;
}

}  // namespace

StartRoute PrepareStart(SectorPort& port, const std::string& deviceId, kit::EnrollHeader* header) {
  if (!ReadHeader(port, header)) return StartRoute::kNotReady;
  // A header that the suite never writes is neither a new drive nor an
  // unprotected one: only a verified user gets past it.
  if (header->Damaged()) return StartRoute::kVerify;
  if (!header->SetupDone()) {
    // Tested before the header is changed, so an identifier of the wrong length leaves the drive
    // as it was and the next start tries the set-up again.
    if (deviceId.size() != static_cast<size_t>(kit::kDeviceIdentifierLength)) return StartRoute::kNotReady;
    header->SetSetupDone(true);
    for (int i = 0; i < kit::EnrollHeader::kMenuOptionCount; ++i) header->SetMenuOption(i, true);
    header->SetDeviceIdentifier(deviceId);
    if (!port.Write(0, 1, header->data())) return StartRoute::kNotReady;
  }
  if (!header->ProtectionOn()) return StartRoute::kFingerMap;
  if (!header->AnyFingerEnrolled() && !header->RescueRouteOpen()) return StartRoute::kFingerMap;
  return StartRoute::kVerify;
}

bool StoreFinger(SectorPort& port, int finger, int level, const uint8_t* const templates[3], const int lengths[3]) {
  if (finger < 0 || finger >= kit::kFingerCount) return false;
  // All three templates are checked before the first write, so bad input cannot leave a finger
  // half replaced.
  for (int i = 0; i < 3; ++i) {
    if (!templates[i] || lengths[i] <= 0 || lengths[i] > kit::kMaxTemplateUnits) return false;
  }
  const kit::TemplateSlot slots[3] = {kit::TemplateSlot::A, kit::TemplateSlot::B, kit::TemplateSlot::C};
  std::vector<uint8_t> region(kit::kTemplateRegionBytes);
  for (int i = 0; i < 3; ++i) {
    // Clears what the previous template left: after one of 40 units (800 bytes), one of 30 units
    // fills only 600, and the other 200 would go to the drive with it.
    std::fill(region.begin(), region.end(), 0);
    std::memcpy(region.data(), templates[i], static_cast<size_t>(lengths[i]) * kit::kTemplateUnit);
    if (!port.Write(kit::TemplateRegionSector(finger, slots[i]), kit::kTemplateRegionSectors, region.data()))
      return false;
  }
  kit::EnrollHeader header;
  if (!ReadHeader(port, &header)) return false;
  header.SetFingerEnrolled(finger, true);
  header.SetFingerLevel(finger, static_cast<int8_t>(level));
  for (int i = 0; i < 3; ++i) header.SetTemplateLength(finger, slots[i], static_cast<int8_t>(lengths[i]));
  return port.Write(0, 1, header.data());
}

bool DeleteFinger(SectorPort& port, int finger) {
  if (finger < 0 || finger >= kit::kFingerCount) return false;
  kit::EnrollHeader header;
  if (!ReadHeader(port, &header)) return false;
  header.SetFingerEnrolled(finger, false);
  if (!header.AnyFingerEnrolled() && !header.RescuePasswordOn()) header.SetProtectionOn(false);
  return port.Write(0, 1, header.data());
}

SaveResult SaveSettings(SectorPort& port, bool rescueOn, const std::string& password, bool dirty) {
  SaveResult r;
  kit::EnrollHeader header;
  // A failed read returns both members false, so the caller gives no warning about a state it does
  // not know.
  if (!ReadHeader(port, &header)) return r;
  if (rescueOn) {
    header.SetRescuePassword(password);
    header.SetRescuePasswordOn(true);
    header.SetProtectionOn(true);
  } else {
    header.SetRescuePassword("");
    header.SetRescuePasswordOn(false);
    header.SetProtectionOn(header.AnyFingerEnrolled());
    r.protectionOff = !header.AnyFingerEnrolled();
  }
  // Without `dirty` the changed header is dropped, yet protectionOff has already been worked out
  // from it.
  if (dirty) r.written = port.Write(0, 1, header.data());
  return r;
}

}  // namespace enroll
