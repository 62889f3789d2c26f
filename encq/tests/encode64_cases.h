// Cases shared by the direct tests and the tests through the DLL.
#pragma once

#include <string>
#include <vector>

struct Encode64Case {
  const char* name;
  std::vector<unsigned char> input;
  std::string expected;
};

inline std::vector<unsigned char> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Gives byte i the value i * mul + add, cut to eight bits: with mul 7 and add 3, byte 36 is 255
// and byte 37 wraps to 6.
inline std::vector<unsigned char> Sequence(int n, int mul, int add) {
  std::vector<unsigned char> v;
  for (int i = 0; i < n; ++i) v.push_back(static_cast<unsigned char>((i * mul + add) & 0xFF));
  return v;
}

// The long cases sit on the line limit: 57 bytes fill one line, 60 start a second, and 114 fill
// two with a single break between them. The names become gtest names, so they must be unique and
// hold only letters, digits and underscores.
inline std::vector<Encode64Case> Encode64Cases() {
  return {
      {"empty", {}, ""},
      {"one_byte_two_pads", Bytes("a"), "YQ=="},
      {"two_bytes_one_pad", Bytes("ab"), "YWI="},
      {"three_bytes", Bytes("abc"), "YWJj"},
      {"rfc4648_foobar", Bytes("foobar"), "Zm9vYmFy"},
      {"rfc4648_fooba", Bytes("fooba"), "Zm9vYmE="},
      {"high_bits", {0xFF, 0xFE, 0xFD, 0x00}, "//79AA=="},
      {"one_full_line_no_break", Sequence(57, 1, 0),
       "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4"},
      {"line_break_after_76", Sequence(60, 1, 0),
       "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4\r\nOTo7"},
      {"exact_multiple_of_57_no_trailing_break", Sequence(114, 7, 3),
       "AwoRGB8mLTQ7QklQV15lbHN6gYiPlp2kq7K5wMfO1dzj6vH4/wYNFBsiKTA3PkVMU1phaG92fYSL\r\n"
       "kpmgp661vMPK0djf5u30+wIJEBceJSwzOkFIT1ZdZGtyeYCHjpWco6qxuL/GzdTb4unw9/4FDBMa"},
  };
}
