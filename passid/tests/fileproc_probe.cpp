// Started by the file-routine tests: reports where it runs from.
//   fileproc_probe moduledir <out file>   writes "<length>|<folder>"
//   fileproc_probe cwd <out file>         writes the working folder
#include "file_process.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string what = argv[1];
  std::string text;
  if (what == "moduledir") {
    char buffer[MAX_PATH] = {};
    const int n = GetModuleDir(nullptr, buffer, sizeof buffer);
    text = std::to_string(n) + "|" + buffer;
  } else if (what == "cwd") {
    char buffer[MAX_PATH] = {};
    GetCurrentDirectoryA(sizeof buffer, buffer);
    text = buffer;
  } else {
    return 2;
  }
  FILE* f = std::fopen(argv[2], "wb");
  if (!f) return 3;
  std::fputs(text.c_str(), f);
  std::fclose(f);
  return 0;
}
