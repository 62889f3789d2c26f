#include "swipe_source.h"

#include "swipe_capture_core.h"
#include "swipe_fixture.h"

namespace fptest {

CapturedSwipe CaptureSwipe(const emu::SwipeSpec& spec, int liftAfter) {
  const std::vector<emu::SensorFrame> rendered = emu::RenderSwipe(spec);
  const std::vector<emu::FramePlace> layout = emu::SwipeLayout(spec);
  std::vector<captest::Samples> frames;
  frames.reserve(rendered.size());
  int touching = 0;
  for (size_t k = 0; k < rendered.size(); ++k) {
    if (k < layout.size() && layout[k].touching && liftAfter >= 0 && touching++ >= liftAfter) {
      frames.push_back(captest::EmptyFrame());
      continue;
    }
    frames.emplace_back(rendered[k].begin(), rendered[k].end());
  }
  captest::ScriptedSensor sensor;
  sensor.Add(captest::PackBatches(frames));
  sensor.AddFailure();  // the swipe is over: a capture still waiting for a finger fails

  CapturedSwipe out;
  out.image.assign(vqcap::kImageBytes, 0);
  vqcap::SwipeCapture capture;
  out.status = capture.Capture(sensor.Source(), {}, out.image.data(), &out.width, &out.height);
  if (out.status != vqcap::kCaptureDone) {
    out.width = out.height = 0;
    out.image.clear();
    return out;
  }
  out.image.resize(static_cast<size_t>(out.width) * out.height);
  return out;
}

}  // namespace fptest
