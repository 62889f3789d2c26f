// The production frame source: one batch read of the open sensor.
#pragma once

#include <cstdint>

// VQDLL_FPGetImage on device 0 into `rawBatch` (vqcap::kRawBatchBytes).
int ReadSensorBatch(uint8_t* rawBatch);
