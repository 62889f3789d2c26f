// The template's byte form: what is written is read back, and damaged or
// foreign bytes are refused.
#include <gtest/gtest.h>

#include "fake_finger.h"
#include "fp_template.h"

namespace {

using vqfp::DecodeStatus;

std::vector<uint8_t> Encoded(uint32_t seed = 1) {
  return vqfp::EncodeTemplate(fptest::FakeSwipe(fptest::MakeFakeFinger(seed), {}));
}

// Puts the checksum right after an edit, to reach the checks behind it.
void Reseal(std::vector<uint8_t>& b) {
  // The checksum covers the whole buffer with its own four bytes taken as zero, so they are
  // cleared before it is computed.
  for (int k = 16; k < 20; ++k) b[k] = 0;
  const uint32_t crc = vqfp::Crc32(b.data(), b.size());
  // Low byte first: 0x11223344 is stored as 44 33 22 11.
  for (int k = 0; k < 4; ++k) b[16 + k] = static_cast<uint8_t>(crc >> (8 * k));
}

TEST(Template, ReadsBackWhatWasWritten) {
  const vqfp::TemplateData t = fptest::FakeSwipe(fptest::MakeFakeFinger(1), {3, 2, 1, 10, 390, 0, 0, 0, 1});
  const std::vector<uint8_t> b = vqfp::EncodeTemplate(t);
  // Four bytes per minutia and two per cell, after the fixed header.
  EXPECT_EQ(b.size(), vqfp::kTemplateHeaderBytes + 4 * t.minutiae.size() + 2 * t.cellOrientation.size());
  vqfp::TemplateData r;
  ASSERT_EQ(vqfp::DecodeTemplate(b.data(), static_cast<int>(b.size()), &r), DecodeStatus::kOk);
  EXPECT_EQ(r.width, t.width);
  EXPECT_EQ(r.height, t.height);
  EXPECT_EQ(r.cellOrientation, t.cellOrientation);
  EXPECT_EQ(r.cellPeriod, t.cellPeriod);
  ASSERT_EQ(r.minutiae.size(), t.minutiae.size());
  for (size_t i = 0; i < t.minutiae.size(); ++i) {
    EXPECT_EQ(r.minutiae[i].x, t.minutiae[i].x);
    EXPECT_EQ(r.minutiae[i].y, t.minutiae[i].y);
    EXPECT_EQ(r.minutiae[i].kind, t.minutiae[i].kind);
    // Directions and qualities come back rounded, so they are compared within half a step: pi /
    // 256 is half of 2 * pi / 256, with a little room for float error, and 1 / 62 is half of 1 /
    // 31.
    EXPECT_LT(vqfp::DirectionGap(r.minutiae[i].direction, t.minutiae[i].direction), vqfp::kPi / 256 + 1e-4f);
    EXPECT_NEAR(r.minutiae[i].quality, t.minutiae[i].quality, 1.0f / 62);
  }
}

TEST(Template, TheLargestFitsTheRecordedLength) {
  // The largest image the analysis takes, full of ridges and minutiae.
  vqfp::Features f;
  vqfp::RidgeField& field = f.field;
  field.width = vqfp::kMaxWidth;
  field.height = vqfp::kMaxHeight;
  field.cols = field.width / vqfp::kBlock;
  field.rows = field.height / vqfp::kBlock;
  const size_t blocks = static_cast<size_t>(field.cols) * field.rows;
  field.orientation.assign(blocks, 1.0f);
  field.period.assign(blocks, 9.0f);
  field.mask.assign(blocks, 1);
  // More minutiae than a template may hold, at distinct places, so that the last one read back
  // tells which were kept.
  for (int i = 0; i < 150; ++i) {
    vqfp::Minutia m;
    m.x = static_cast<float>(i * 3 % 511);
    m.y = static_cast<float>(511 - i);
    f.minutiae.push_back(m);
  }
  const std::vector<uint8_t> b = vqfp::EncodeTemplate(vqfp::MakeTemplate(f));
  EXPECT_LE(vqfp::UnitsFor(static_cast<int>(b.size())), vqfp::kMaxTemplateUnits);
  vqfp::TemplateData r;
  ASSERT_EQ(vqfp::DecodeTemplate(b.data(), static_cast<int>(b.size()), &r), DecodeStatus::kOk);
  EXPECT_EQ(r.minutiae.size(), static_cast<size_t>(vqfp::kMaxMinutiae));
  // x = 297 and y = 412 belong to i = 99 (3 * 99 and 511 - 99): the first 100 of the 150 must
  // survive, in the order they were added.
  EXPECT_EQ(r.minutiae.back().x, 297.0f);
  EXPECT_EQ(r.minutiae.back().y, 412.0f);
}

TEST(Template, AnyChangedByteIsNoticed) {
  const std::vector<uint8_t> good = Encoded();
  vqfp::TemplateData r;
  for (size_t i = 0; i < good.size(); ++i) {
    for (uint8_t flip : {0x01, 0x80, 0x5A}) {
      std::vector<uint8_t> b = good;
      b[i] ^= flip;
      // Any refusal will do, because the status depends on which byte was hit: a changed marker or
      // count can be refused for a reason other than the checksum.
      EXPECT_NE(vqfp::DecodeTemplate(b.data(), static_cast<int>(b.size()), &r), DecodeStatus::kOk)
          << "byte " << i << " ^ " << int{flip};
    }
  }
}

TEST(Template, PaddingIsIgnoredAndACutTemplateRefused) {
  std::vector<uint8_t> b = Encoded();
  const int length = static_cast<int>(b.size());
  // Zeros up to a whole number of units and 40 more: the decoder has to find the real length from
  // the template itself, not from the size it is given.
  b.resize(vqfp::UnitsFor(length) * vqfp::kTemplateUnit + 40, 0);
  vqfp::TemplateData r;
  EXPECT_EQ(vqfp::DecodeTemplate(b.data(), static_cast<int>(b.size()), &r), DecodeStatus::kOk);
  EXPECT_EQ(vqfp::DecodeTemplate(b.data(), length, &r), DecodeStatus::kOk);
  EXPECT_EQ(vqfp::DecodeTemplate(b.data(), length - 1, &r), DecodeStatus::kBadLength);
  // The checksum ends at byte 19, so 19 bytes cannot hold even the fixed fields. A null pointer
  // has to give the same answer whatever length comes with it.
  EXPECT_EQ(vqfp::DecodeTemplate(b.data(), 19, &r), DecodeStatus::kTooShort);
  EXPECT_EQ(vqfp::DecodeTemplate(nullptr, 100, &r), DecodeStatus::kTooShort);
}

TEST(Template, ContentThatCannotBeIsRefusedEvenWhenSealed) {
  struct Case {
    const char* what;
    void (*edit)(std::vector<uint8_t>&);
    DecodeStatus expected;
  };
  // Each edit touches one field and names the check that must refuse it. In the last case the
  // cells start after 20 header bytes and 4 per minutia, so with 25 minutiae the edited byte is 20
  // + 100 + 30 = 150.
  const Case cases[] = {
      {"other marker", [](std::vector<uint8_t>& b) { b[0] = 'X'; }, DecodeStatus::kBadMarker},
      {"other version", [](std::vector<uint8_t>& b) { b[2] = 2; }, DecodeStatus::kBadMarker},
      {"one minutia more than stored", [](std::vector<uint8_t>& b) { ++b[10]; }, DecodeStatus::kBadLength},
      {"cell grid of another size", [](std::vector<uint8_t>& b) { ++b[12]; }, DecodeStatus::kBadContent},
      {"image too wide", [](std::vector<uint8_t>& b) { b[7] = 0x09; }, DecodeStatus::kBadContent},
      {"minutia outside the image",
       [](std::vector<uint8_t>& b) {
         // The first minutia follows the checksum. Its x has nine bits, the ninth being the lowest
         // bit of the next byte: 255 + 256 = 511. The OR leaves that byte's other bits alone.
         b[20] = 0xFF;
         b[21] |= 0x01;  // x = 511
       },
       DecodeStatus::kBadContent},
      {"cell direction of 200 degrees", [](std::vector<uint8_t>& b) { b[20 + 4 * b[10] + 30] = 201; },
       DecodeStatus::kBadContent},
  };
  for (const Case& c : cases) {
    // A fresh template per case, so that edits do not add up.
    std::vector<uint8_t> b = Encoded(7);
    c.edit(b);
    Reseal(b);
    vqfp::TemplateData r;
    EXPECT_EQ(vqfp::DecodeTemplate(b.data(), static_cast<int>(b.size()), &r), c.expected) << c.what;
  }
}

}  // namespace
