// BASE64.dll as the compose window binds it: by name, two ANSI paths.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

using EncoderFn = int(__stdcall*)(const char*, const char*);

TEST(Base64Dll, ExportsEncoderByItsPlainNameAndEncodesFileToFile) {
  HMODULE dll = LoadLibraryA("BASE64.dll");
  ASSERT_NE(dll, nullptr);
  // In 32-bit builds a __stdcall export is by default decorated, as in _Encoder@8; this lookup
  // succeeds only if the plain name is exported.
  auto encoder = reinterpret_cast<EncoderFn>(reinterpret_cast<void*>(GetProcAddress(dll, "Encoder")));
  ASSERT_NE(encoder, nullptr);
  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  const std::string source = std::string(temp) + "b64 source with blanks.bin";
  const std::string target = std::string(temp) + "b64_out.txt";
  // The bytes run from 255 down to 56. 200 is three lines of 57 plus 29, so the expected text has
  // three full lines and a last one of 40 characters ending in a single "=".
  std::string bytes(200, '\0');
  for (int i = 0; i < 200; ++i) bytes[i] = static_cast<char>(255 - i);
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // encoder opens it.
  std::ofstream(source, std::ios::binary) << bytes;
  EXPECT_EQ(encoder(source.c_str(), target.c_str()), 1);
  std::ifstream in(target, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const std::string expected =
      "//79/Pv6+fj39vX08/Lx8O/u7ezr6uno5+bl5OPi4eDf3t3c29rZ2NfW1dTT0tHQz87NzMvKycjH\r\n"
      "xsXEw8LBwL++vby7urm4t7a1tLOysbCvrq2sq6qpqKempaSjoqGgn56dnJuamZiXlpWUk5KRkI+O\r\n"
      "jYyLiomIh4aFhIOCgYB/fn18e3p5eHd2dXRzcnFwb25tbGtqaWhnZmVkY2JhYF9eXVxbWllYV1ZV\r\n"
      "VFNSUVBPTk1MS0pJSEdGRURDQkFAPz49PDs6OTg=";
  EXPECT_EQ(text.str(), expected);
  EXPECT_EQ(encoder((std::string(temp) + "missing.bin").c_str(), target.c_str()), 0);
  DeleteFileA(source.c_str());
  DeleteFileA(target.c_str());
  FreeLibrary(dll);
}

}  // namespace
