// A small run of the accuracy evaluation on fingers the matcher was not
// tuned on: enrolment as the enrolment dialog does it, verification swipes
// against the three stored templates of every enrolled finger.
#include <gtest/gtest.h>

#include <cstdio>

#include "accuracy.h"

namespace {

TEST(Accuracy, SyntheticFingersThroughSensorAndCapture) {
  fptest::AccuracyOptions o;
  o.firstFinger = 301;
  o.fingers = 16;
  o.probesPerFinger = 3;
  const fptest::AccuracyResult r = fptest::RunAccuracy(o);

  int enrolled = 0, acquired = 0;
  for (const auto& e : r.enrolments) enrolled += e.done;
  for (const auto& p : r.probes) acquired += p.acquired;
  EXPECT_EQ(enrolled, o.fingers);
  EXPECT_GE(acquired, 40) << "of " << r.probes.size() << " verification swipes passed the gate";
  ASSERT_FALSE(r.genuine.empty());
  ASSERT_FALSE(r.impostor.empty());

  std::printf("%zu genuine, %zu impostor attempts\n%6s %8s %8s\n", r.genuine.size(), r.impostor.size(), "level",
              "FRR %", "FAR %");
  for (int level : {2, 5, 7, 9}) {
    std::printf("%6d %8.2f %8.3f\n", level, 100 * fptest::FalseRejectRate(r.genuine, level),
                100 * fptest::FalseAcceptRate(r.impostor, level));
  }
  const double eer = fptest::EqualErrorRate(r.genuine, r.impostor);
  std::printf("EER %.2f %%\n", 100 * eer);

  // Goals: false accepts below 1 % at level 5 and 0.1 % at level 7 (here,
  // with some 700 impostor attempts, none at all), false rejects below 3 %
  // at level 7 (a small sample: no more than 4 of some 45).
  EXPECT_LT(fptest::FalseAcceptRate(r.impostor, 5), 0.01);
  EXPECT_EQ(fptest::FalseAcceptRate(r.impostor, 7), 0.0);
  EXPECT_LE(fptest::FalseRejectRate(r.genuine, 7) * r.genuine.size(), 4.0);
  // Higher levels never accept more.
  for (int level = 2; level < 12; ++level) {
    EXPECT_LE(fptest::FalseAcceptRate(r.impostor, level + 1), fptest::FalseAcceptRate(r.impostor, level));
    EXPECT_GE(fptest::FalseRejectRate(r.genuine, level + 1), fptest::FalseRejectRate(r.genuine, level));
  }
  EXPECT_LT(eer, 0.03);
}

}  // namespace
