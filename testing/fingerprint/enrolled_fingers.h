// Test users' fingers on a test drive: swipes of synthetic fingers stitched
// by the capture's own stitcher, templates made by the installed swipe-sensor
// driver, and the records an enrolment leaves on the drive.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "swipe.h"

namespace vqtest {

class TestDrive;

struct SwipeImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;
};

// The image the capture makes of this swipe (width 0 when it found no finger).
SwipeImage CaptureSynthetic(const emu::SwipeSpec& spec);

#ifdef _WIN32
// A template of the image through qlftSWP.dll (ordinals 2 and 3), beside the
// running program; false when the driver refuses the image.
bool MakeTemplate(const SwipeImage& image, std::vector<uint8_t>* templ, int* units, int* quality = nullptr);

// Finger spot `spot` (0..9) of the drive's owner enrolled from synthetic
// finger `finger`: three impressions' templates in its regions, its level and
// length bytes in the header, the enrolled flag set. Other header bytes keep
// their values (a fresh drive gets SetupDone and a device identifier first).
bool EnrollSynthetic(TestDrive& drive, int spot, int finger, int level, std::string* error = nullptr);
#endif

}  // namespace vqtest
