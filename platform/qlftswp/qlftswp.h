// The outside swipe-sensor driver qlftSWP.dll: image quality and template
// extraction. Imported by ordinal (1, 2, 3); callee-pops.
#pragma once

#if defined(_WIN32)
#define QLFTSWP_CALL __stdcall
#else
#define QLFTSWP_CALL
#endif

extern "C" {
// Ordinal 1. Prepares the driver; callers do not look at the result.
int QLFTSWP_CALL SwipeInit();
// Ordinal 2. Quality score of an 8-bit grey image (rows x columns, white
// 255, ridges dark): higher is better; the suite's gates are 5 (verify,
// practice) and 6 (enrol).
int QLFTSWP_CALL SwipeImageQuality(const unsigned char* image, int rows, int columns);
// Ordinal 3. Template of the image into `templ` (at most 5120 bytes), its
// length in 20-byte units into `lengthUnits`; 1 = made, 0 = none (length 0).
int QLFTSWP_CALL SwipeExtractTemplate(const unsigned char* image, unsigned char* templ, int* lengthUnits, int rows,
                                      int columns);
}

constexpr int kSwipeTemplateMaxBytes = 5120;
