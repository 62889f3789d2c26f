/*
 * Enumerates the devices, closes them again and reports whether any were found.
 */
#include "swipe_capture.h"
#include "vqdll.h"

int IsSensorDevicePresent() {
  const int found = VQDLL_EnumerateDevices();
  VQDLL_CloseDevices();
  return found > 0 ? 1 : kSensorNotFound;
}
