// One impression of a synthetic finger: the master print as it lies on the
// sensor this time (placement, elastic skin, pressure, noise, contact).
#pragma once

#include "finger.h"
#include "swipe.h"

namespace emu {

// How the finger was put down. Drawn from (finger, impression) and the
// swipe's pressure; positions in impression pixels.
struct ImpressionPose {
  double shiftX = 0;      // finger centre moved right, pixels
  double shiftY = 0;      // ... and down
  double rotation = 0;    // radians, turning the print clockwise on screen
  double stretch = 0;     // extra vertical scale (swipe slower or faster than assumed)
  double distortion = 0;  // largest elastic displacement away from the pressed centre, pixels
  double pressure = 1;    // effective pressure: ridge width, contrast and contact size
  double dryness = 0;     // 0 .. 1: dry patches with thin, broken ridges
  int cutSide = 0;        // partial contact: -1 no contact left of cutColumn, +1 right of it
  double cutColumn = 0;
  // Skin condition: most impressions have neither; one in five is wet in
  // patches (neighbouring ridges run together, leaving specks between) and
  // as many are dry in patches (ridges broken into short pieces). The value
  // sets how much of the contact the patches cover, 0 .. 1.
  double smear = 0;
  double breaks = 0;
  double give = 0;    // largest local give of the skin after the overall placement, pixels
  uint64_t seed = 0;  // elastic field, dry patches and grain of this impression
};

ImpressionPose DrawImpressionPose(const SwipeSpec& spec);

// Skin neither wet nor dry, as most impressions' is.
inline bool CleanSkin(const ImpressionPose& pose) { return pose.smear == 0 && pose.breaks == 0; }
// The spec with its impression moved on to the first (from its own) whose
// skin is clean: for tests that need a good swipe of a finger.
SwipeSpec WithCleanSkin(SwipeSpec spec);

class Impression {
 public:
  // Pose drawn from the spec (DrawImpressionPose).
  explicit Impression(const SwipeSpec& spec);

  // kPrintWidth x kPrintHeight; 255 where nothing touches.
  const GreyImage& image() const { return image_; }
  const ImpressionPose& pose() const { return pose_; }

  // Where an impression point comes from on the master print, and back.
  // Continuous pixel coordinates: pixel (x, y) spans [x, x + 1) x [y, y + 1).
  PrintPoint ToMaster(PrintPoint p) const;
  PrintPoint FromMaster(PrintPoint q) const;

 private:
  void BuildMap();
  void Draw(const MasterFinger& master, const SwipeSpec& spec);

  ImpressionPose pose_;
  GreyImage image_;
  // Impression-to-master map sampled every kMapStep pixels (one cell of
  // margin around the image), bilinear between samples.
  static constexpr int kMapStep = 8;
  static constexpr int kMapColumns = kPrintWidth / kMapStep + 3;
  static constexpr int kMapRows = kPrintHeight / kMapStep + 3;
  // Each node also carries smooth fields of this impression: dry patches
  // and the unevenness of the contact's edge.
  struct Node {
    float masterX, masterY;
    float edgeX, edgeY;
    float dry;
  };
  std::vector<Node> nodes_;
  Node At(double x, double y) const;  // bilinear between nodes
};

// The grey image a swipe is rendered from (all white for a swipe without a
// finger or without pressure).
GreyImage ImpressionImage(const SwipeSpec& spec);

}  // namespace emu
