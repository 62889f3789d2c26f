/*
 * Turns synthetic swipes into stitched images, images into driver templates, and three templates
 * into an enrolled finger on a test drive. Rendered frames reach the capture code through a
 * callback, and MakeTemplate hands the resulting image to driver functions found by ordinal.
 * EnrollSynthetic reads the header sector first, changes it in memory while it writes the template
 * regions, and writes it back last, so a failure before that step returns without having written
 * the header.
 */
#include "enrolled_fingers.h"

#include "controller.h"
#include "swipe_capture_core.h"

#include <cstring>

#ifdef _WIN32
#include <windows.h>

#include "enroll_header.h"
#include "test_drive.h"
#endif

namespace vqtest {

SwipeImage CaptureSynthetic(const emu::SwipeSpec& spec) {
  const std::vector<emu::SensorFrame> frames = emu::RenderSwipe(spec);
  size_t next = 0;
  // The sensor shows no finger once the swipe is over.
  const vqcap::FrameSource source = [&](uint8_t* raw) {
    // One read fills 32 slots of 1536 bytes. With 40 rendered frames the first read takes 0 to 31,
    // the second takes 32 to 39 and then 24 blank ones. A packed frame must fit its slot.
    for (int i = 0; i < 32; ++i) {
      emu::SensorFrame frame{};
      if (next < frames.size()) frame = frames[next++];
      const emu::PackedFrame packed = emu::PackFrame(frame);
      std::memcpy(raw + 1536 * i, packed.data(), packed.size());
    }
    return 1;
  };
  // The swipe's frames run out after a bounded number of reads: stop there.
  int reads = 0;
  vqcap::SwipeCapture capture;
  const vqcap::MessagePump pump = [&] {
    // The 65th call cancels; the capture then has to end with something other than kCaptureDone,
    // which yields an image of width 0.
    if (++reads > 64) capture.Cancel();
  };
  SwipeImage image;
  // The capture writes through a bare pointer, so the buffer has its full size beforehand and is
  // cut to width * height once those are known.
  image.pixels.assign(vqcap::kImageBytes, 0xFF);
  int width = 0, height = 0;
  if (capture.Capture(source, pump, image.pixels.data(), &width, &height) != vqcap::kCaptureDone) return {};
  image.width = width;
  image.height = height;
  image.pixels.resize(static_cast<size_t>(width) * height);
  return image;
}

#ifdef _WIN32

namespace {

using QualityFn = int(__stdcall*)(const unsigned char*, int, int);
using ExtractFn = int(__stdcall*)(const unsigned char*, unsigned char*, int*, int, int);

HMODULE Driver() {
  // The library is loaded on the first call and the handle is kept for the life of the process.
  static HMODULE module = LoadLibraryA("qlftSWP.dll");
  return module;
}

template <class Fn>
Fn Ordinal(int ordinal) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(Driver(), MAKEINTRESOURCEA(ordinal))));
}

bool Fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

}  // namespace

bool MakeTemplate(const SwipeImage& image, std::vector<uint8_t>* templ, int* units, int* quality) {
  auto score = Ordinal<QualityFn>(2);
  auto extract = Ordinal<ExtractFn>(3);
  if (!score || !extract || image.width == 0) return false;
  // Both driver functions take the height before the width. The score is only passed on and does
  // not decide the result.
  if (quality) *quality = score(image.pixels.data(), image.height, image.width);
  templ->assign(5120, 0);
  *units = 0;
  return extract(image.pixels.data(), templ->data(), units, image.height, image.width) == 1 && *units > 0;
}

bool EnrollSynthetic(TestDrive& drive, int spot, int finger, int level, std::string* error) {
  std::vector<uint8_t> sector = drive.ReadPrivate(0, 1);
  if (sector.size() != 512) return Fail(error, "cannot read the header");
  kit::EnrollHeader header = kit::EnrollHeader::FromSector(sector.data());
  if (!header.SetupDone()) {
    header.SetSetupDone(true);
    for (int i = 0; i < kit::EnrollHeader::kMenuOptionCount; ++i) header.SetMenuOption(i, true);
    header.SetDeviceIdentifier("Tq7Rw2Kp9Zx4");
  }
  const kit::TemplateSlot slots[] = {kit::TemplateSlot::A, kit::TemplateSlot::B, kit::TemplateSlot::C};
  for (int i = 0; i < 3; ++i) {
    emu::SwipeSpec spec;
    spec.finger = finger;
    spec.impression = 1000 + i;
    const SwipeImage image = CaptureSynthetic(spec);
    std::vector<uint8_t> templ;
    int units = 0;
    if (!MakeTemplate(image, &templ, &units)) return Fail(error, "no template of impression " + std::to_string(i));
    if (!drive.WritePrivate(kit::TemplateRegionSector(spot, slots[i]), templ)) {
      return Fail(error, "cannot write a template region");
    }
    header.SetTemplateLength(spot, slots[i], static_cast<int8_t>(units));
  }
  header.SetFingerLevel(spot, static_cast<int8_t>(level));
  header.SetFingerEnrolled(spot, true);
  if (!drive.WritePrivate(0, std::vector<uint8_t>(header.bytes().begin(), header.bytes().end()))) {
    return Fail(error, "cannot write the header");
  }
  return true;
}

#endif

}  // namespace vqtest
