#include "encode64.h"
#include "encode64_cases.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class Encode64Table : public ::testing::TestWithParam<Encode64Case> {};

TEST_P(Encode64Table, EncodesExactly) {
  const Encode64Case& c = GetParam();
  // A guard zone after the computed length catches writes past it.
  std::string out(encq::Encode64Length(c.input.size()) + 8, '#');
  const int n = Encode64(c.input.data(), static_cast<uint32_t>(c.input.size()), out.data());
  EXPECT_EQ(std::string(out.data(), n), c.expected);
  EXPECT_EQ(static_cast<size_t>(n), encq::Encode64Length(c.input.size()));
  EXPECT_EQ(out.substr(n), std::string(8, '#'));
}

INSTANTIATE_TEST_SUITE_P(Cases, Encode64Table, ::testing::ValuesIn(Encode64Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Line layout over many lengths: every line but the last is 76 characters,
// lines are joined by CR LF, and the length formula holds.
TEST(Encode64, LineLayoutHoldsForEveryLength) {
  for (size_t len = 1; len <= 600; ++len) {
    auto in = Sequence(static_cast<int>(len), 31, 5);
    std::string out(encq::Encode64Length(len), '\0');
    const int n = Encode64(in.data(), static_cast<uint32_t>(len), out.data());
    ASSERT_EQ(static_cast<size_t>(n), out.size()) << len;
    size_t start = 0;
    while (true) {
      size_t brk = out.find("\r\n", start);
      if (brk == std::string::npos) {
        EXPECT_GE(out.size() - start, 1u) << len;
        EXPECT_LE(out.size() - start, 76u) << len;
        break;
      }
      EXPECT_EQ(brk - start, 76u) << len;
      start = brk + 2;
    }
    EXPECT_EQ(out.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=\r\n"),
              std::string::npos);
  }
}

}  // namespace
