// The calls the DLLs forward: what they write, what they refuse.
#include <gtest/gtest.h>

#include <cmath>

#include "fake_finger.h"
#include "fingerprint.h"
#include "fp_template.h"
#include "matcher.h"
#include "patterns.h"

namespace {

// What a template of n minutiae scores against itself: n exact pairs.
int SelfScore(int n) {
  // Rounded to a whole number because the tests compare it for equality with the int that
  // MatchSwipeTemplates returns. It holds only when all n minutiae pair exactly, as with two
  // copies of one template.
  return static_cast<int>(std::lround(vqfp::ScoreOfEvidence(static_cast<float>(n) * fptest::ExactPairEvidence())));
}

// A print of 15 known minutiae in 192 x 400 pixels.
fptest::Picture GridPrint() {
  fptest::PatternSpec spec;
  spec.angleDegrees = 10;
  // The grid is laid out for the spec's own width and height, so a change of size has to come
  // before this line or the minutiae would no longer fit the picture.
  spec.minutiae = fptest::SingularityGrid(spec.width, spec.height);
  return fptest::DrawPattern(spec);
}

TEST(Api, TemplateFillsWholeUnitsAndNothingMore) {
  const fptest::Picture p = GridPrint();
  // 0xEE differs from the zero padding, so the checks below can tell a byte written as zero from
  // one never touched.
  std::vector<uint8_t> out(vqfp::kTemplateRegionBytes, 0xEE);
  const int units = vqfp::ExtractSwipeTemplate(p.pixels.data(), p.height, p.width, out.data());
  ASSERT_GT(units, 0);
  ASSERT_LE(units, vqfp::kMaxTemplateUnits);
  // The template's length in bytes sits in bytes 4 and 5, low byte first: 0x2C and 0x01 give 44 +
  // 256 = 300.
  const int length = out[4] | (out[5] << 8);
  // No unit may be wasted: a result of 3 units has to hold more bytes than 2 units could.
  EXPECT_GT(length, (units - 1) * vqfp::kTemplateUnit);
  for (int i = length; i < units * vqfp::kTemplateUnit; ++i) EXPECT_EQ(out[i], 0) << i;
  for (int i = units * vqfp::kTemplateUnit; i < vqfp::kTemplateRegionBytes; ++i) ASSERT_EQ(out[i], 0xEE) << i;
  vqfp::TemplateData t;
  ASSERT_EQ(vqfp::DecodeTemplate(out.data(), units * vqfp::kTemplateUnit, &t), vqfp::DecodeStatus::kOk);
  EXPECT_EQ(t.minutiae.size(), 15u);
}

TEST(Api, SameImageSameTemplate) {
  const fptest::Picture p = GridPrint();
  // The two buffers start with different contents, 0 and 1, so a byte the extraction forgot to
  // write inside its units would show up as a difference.
  std::vector<uint8_t> a(vqfp::kTemplateRegionBytes), b(vqfp::kTemplateRegionBytes, 1);
  const int ua = vqfp::ExtractSwipeTemplate(p.pixels.data(), p.height, p.width, a.data());
  const int ub = vqfp::ExtractSwipeTemplate(p.pixels.data(), p.height, p.width, b.data());
  ASSERT_GT(ua, 0);
  ASSERT_EQ(ua, ub);
  // Only the units in use are compared; behind them the buffers still hold their different fills.
  EXPECT_TRUE(std::equal(a.begin(), a.begin() + ua * vqfp::kTemplateUnit, b.begin()));
  EXPECT_EQ(vqfp::MatchSwipeTemplates(a.data(), ua, b.data(), ub), SelfScore(15));
}

TEST(Api, BlankAndNoiseGiveLowQualityAndNoTemplate) {
  struct Case {
    const char* what;
    fptest::Picture picture;
  };
  const Case cases[] = {
      {"blank", fptest::Blank(256, 400)}, {"noise", fptest::Noise(256, 400, 5)}, {"noise", fptest::Noise(192, 160, 6)}};
  for (const Case& c : cases) {
    const fptest::Picture& p = c.picture;
    EXPECT_LE(vqfp::SwipeQualityScore(p.pixels.data(), p.height, p.width), 1) << c.what;
    std::vector<uint8_t> out(vqfp::kTemplateRegionBytes, 0xEE);
    EXPECT_EQ(vqfp::ExtractSwipeTemplate(p.pixels.data(), p.height, p.width, out.data()), 0) << c.what;
    // A refused image must leave the caller's buffer exactly as it was, with no half-written
    // header.
    EXPECT_EQ(out, std::vector<uint8_t>(vqfp::kTemplateRegionBytes, 0xEE)) << c.what;
  }
}

TEST(Api, AGoodScorePromisesATemplate) {
  // Clean ridges over the whole image but only three minutiae: clear enough,
  // yet nothing to match on.
  fptest::PatternSpec spec;
  spec.minutiae = {{60, 100, 1}, {120, 200, -1}, {90, 300, 1}};
  const fptest::Picture few = fptest::DrawPattern(spec);
  std::vector<uint8_t> out(vqfp::kTemplateRegionBytes);
  // The score has to stay low although the ridges are clear, because a caller who reads a high
  // score expects the extraction to succeed on the same image.
  EXPECT_EQ(vqfp::SwipeQualityScore(few.pixels.data(), few.height, few.width), 4);
  EXPECT_EQ(vqfp::ExtractSwipeTemplate(few.pixels.data(), few.height, few.width, out.data()), 0);
  // The same print with its 15 minutiae.
  const fptest::Picture full = GridPrint();
  EXPECT_EQ(vqfp::SwipeQualityScore(full.pixels.data(), full.height, full.width), 10);
  EXPECT_GT(vqfp::ExtractSwipeTemplate(full.pixels.data(), full.height, full.width, out.data()), 0);
  // Asked the other way round: the template first, then the score.
  EXPECT_EQ(vqfp::ExtractSwipeTemplate(few.pixels.data(), few.height, few.width, out.data()), 0);
  // Same answer as at the start of the test, so the score may not depend on whether scoring or
  // extraction saw the image first.
  EXPECT_EQ(vqfp::SwipeQualityScore(few.pixels.data(), few.height, few.width), 4);
}

TEST(Api, ABufferFilledAgainIsLookedAtAgain) {
  // The dialogs capture every swipe into the same buffer.
  const fptest::Picture print = GridPrint();
  std::vector<uint8_t> buffer = print.pixels;
  std::vector<uint8_t> out(vqfp::kTemplateRegionBytes);
  ASSERT_EQ(vqfp::SwipeQualityScore(buffer.data(), print.height, print.width), 10);
  // Pointer, rows and columns stay the same while the pixels change, so a result remembered by
  // those three alone would be stale here. Half of 192 x 400 = 76800 bytes is 38400, which blanks
  // rows 200 to 399.
  std::fill(buffer.begin() + buffer.size() / 2, buffer.end(), 0xFF);
  EXPECT_LT(vqfp::SwipeQualityScore(buffer.data(), print.height, print.width), 10);
  std::fill(buffer.begin(), buffer.end(), 0xFF);
  // This time the extraction is the first call to see the changed pixels, so both entry points are
  // checked for noticing a refill.
  EXPECT_EQ(vqfp::ExtractSwipeTemplate(buffer.data(), print.height, print.width, out.data()), 0);
  EXPECT_EQ(vqfp::SwipeQualityScore(buffer.data(), print.height, print.width), 0);
  buffer = print.pixels;
  EXPECT_GT(vqfp::ExtractSwipeTemplate(buffer.data(), print.height, print.width, out.data()), 0);
  // The first rows alone are another, shorter image.
  EXPECT_LT(vqfp::SwipeQualityScore(buffer.data(), 120, print.width), 5);
}

TEST(Api, AFewRowsOfRidgesAreNoSwipe) {
  fptest::PatternSpec spec;
  // Both minutiae lie inside these 40 rows, so the picture does hold ridges and minutiae; what it
  // lacks is length.
  spec.height = 40;
  spec.minutiae = {{60, 20, 1}, {130, 22, -1}};
  const fptest::Picture p = fptest::DrawPattern(spec);
  EXPECT_LT(vqfp::SwipeQualityScore(p.pixels.data(), p.height, p.width), 5);
  std::vector<uint8_t> out(vqfp::kTemplateRegionBytes);
  EXPECT_EQ(vqfp::ExtractSwipeTemplate(p.pixels.data(), p.height, p.width, out.data()), 0);
}

TEST(Api, MissingOrOddImagesAreRefused) {
  const fptest::Picture p = GridPrint();
  std::vector<uint8_t> out(vqfp::kTemplateRegionBytes);
  struct Case {
    const uint8_t* image;
    int rows, columns;
  };
  // Each case breaks one thing: no image, no rows, negative columns, too narrow, too short. The
  // sizes that are merely too small still lie within the 76800 bytes of the picture.
  for (const Case c : {Case{nullptr, 400, 192}, Case{p.pixels.data(), 0, 192}, Case{p.pixels.data(), 400, -1},
                       Case{p.pixels.data(), 400, 8}, Case{p.pixels.data(), 4, 192}}) {
    EXPECT_EQ(vqfp::SwipeQualityScore(c.image, c.rows, c.columns), 0) << c.rows << " x " << c.columns;
    EXPECT_EQ(vqfp::ExtractSwipeTemplate(c.image, c.rows, c.columns, out.data()), 0) << c.rows << " x " << c.columns;
  }
  // The image is good here, so the 0 can only come from the missing output buffer.
  EXPECT_EQ(vqfp::ExtractSwipeTemplate(p.pixels.data(), p.height, p.width, nullptr), 0);
}

TEST(Api, MatchErrorsAreNegative) {
  const fptest::Picture p = GridPrint();
  // Zero-filled over the whole region, so the 256-unit case below finds nothing but zeros behind
  // the template's own units.
  std::vector<uint8_t> t(vqfp::kTemplateRegionBytes);
  const int units = vqfp::ExtractSwipeTemplate(p.pixels.data(), p.height, p.width, t.data());
  // With a single unit, the `units - 1` case below would pass a size of 0 and get kMatchBadSize
  // instead of kMatchBadTemplate.
  ASSERT_GT(units, 1);
  std::vector<uint8_t> garbage(vqfp::kTemplateRegionBytes);
  // A fixed sequence (7, 138, 13, ...) rather than random bytes, so each run refuses the same
  // garbage.
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>(i * 131 + 7);
  std::vector<uint8_t> zeros(vqfp::kTemplateRegionBytes, 0);
  const uint8_t* a = t.data();
  struct Case {
    const uint8_t* a;
    int ua;
    const uint8_t* b;
    int ub;
    int expected;
  };
  // Apart from the last, each case spoils one argument and keeps the other side valid, so the code
  // returned names that fault. Sizes are refused from 257 units up and from 0 down, while 256
  // still passes. Garbage, zeros and a template cut by one unit have acceptable sizes and fail on
  // their contents.
  const Case cases[] = {
      {nullptr, units, a, units, vqfp::kMatchNoTemplate},
      {a, units, nullptr, units, vqfp::kMatchNoTemplate},
      {a, 0, a, units, vqfp::kMatchBadSize},
      {a, units, a, -1, vqfp::kMatchBadSize},
      {a, 257, a, units, vqfp::kMatchBadSize},
      {a, units, a, -128, vqfp::kMatchBadSize},
      {garbage.data(), units, a, units, vqfp::kMatchBadTemplate},
      {a, units, zeros.data(), 10, vqfp::kMatchBadTemplate},
      {a, units - 1, a, units, vqfp::kMatchBadTemplate},
      {a, 256, a, units, SelfScore(15)},  // a longer size only adds padding
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vqfp::MatchSwipeTemplates(c.a, c.ua, c.b, c.ub), c.expected) << c.ua << " / " << c.ub;
  }
}

}  // namespace
