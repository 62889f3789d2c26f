// How a ridge pressed on glass or silicon turns into grey: shared by the
// master print and its impressions.
#pragma once

#include <algorithm>
#include <cstdint>

namespace emu::fingers_detail {

// Darkness of skin in contact, 0 (white) .. 1 (black), from the ridge height
// (-1 valley .. +1 crest). The threshold sets the ridge width: lower means
// wider, wetter ridges; higher means thin, broken, dry ones.
inline double RidgeInk(double height, double threshold, double contrast) {
  constexpr double kSoftness = 0.45;
  double t = (height - threshold + kSoftness) / (2 * kSoftness);
  t = std::clamp(t, 0.0, 1.0);
  const double profile = t * t * (3.0 - 2.0 * t);
  constexpr double kValley = 0.07;  // valleys still read as skin nearby
  return kValley + (0.92 * contrast - kValley) * profile;
}

inline double RidgeHeight(uint8_t stored) { return (stored - 128.0) / 127.0; }

inline uint8_t GreyOf(double darkness) {
  const double g = 255.0 * (1.0 - std::clamp(darkness, 0.0, 1.0));
  return static_cast<uint8_t>(g + 0.5);
}

}  // namespace emu::fingers_detail
