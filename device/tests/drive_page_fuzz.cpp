// Pages and INQUIRY records come from the drive: whatever bytes it answers
// with, the field readers stay inside their buffers and keep their results
// terminated and within size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config_pages.h"
#include "storage_id.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t page[512] = {};
  std::memcpy(page, data, size < sizeof page ? size : sizeof page);

  char serial[17];
  vqdev::IdentitySerial(page, serial);
  if (std::strlen(serial) > 16) std::abort();
  const int luns = vqdev::LunCountFromIdentity(page);
  if (luns < 1 || luns > 3) std::abort();

  for (int lun = 0; lun < 3; ++lun) {
    char id[vqdev::kStorageIdSize];
    const int n = vqdev::BuildStorageId(vqdev::IdentityInquiry(page, lun), id);
    if (n < 1 || n > vqdev::kStorageIdSize || std::strlen(id) + 1 > static_cast<size_t>(n)) std::abort();
    const std::string me = vqdev::WinMeScsiId(id, serial, lun);
    const std::string w98 = vqdev::Win98ScsiId(serial, lun);
    if (me.empty() || w98.empty()) std::abort();
  }

  for (int index = -1; index <= 128; ++index) (void)vqdev::CapacityValue(page, index);

  // The rest of the input as an identity record from a caller.
  vqdev::IdentityRecord id{};
  if (size > sizeof page)
    std::memcpy(&id, data + sizeof page, size - sizeof page < sizeof id ? size - sizeof page : sizeof id);
  vqdev::ApplyIdentity(page, id);
  uint8_t name[32];
  for (int slot = 0; slot < 9; ++slot) vqdev::ReadNameSlot(page, slot, name);
  return 0;
}
