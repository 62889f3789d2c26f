/*
 * Gives the image read the one-argument form a FrameSource takes.
 */
#include "sensor_batch_source.h"

#include "vqdll.h"

int ReadSensorBatch(uint8_t* rawBatch) { return VQDLL_FPGetImage(0, rawBatch); }
