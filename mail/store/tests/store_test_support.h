// A scratch program folder for store tests, and whole-file helpers.
#pragma once

#include "../../codec/tests/scratch_folder.h"
#include "host_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>

namespace vqmail::store_test {

namespace fs = std::filesystem;

class ScratchFolder : public test::ScratchFolder {
 public:
  ScratchFolder() : test::ScratchFolder("mailstore-") {}
  std::wstring Wide() const { return FromHostPath(Root()); }
};

using test::ReadAll;
using test::WriteAll;

// Every path under `root`, relative, recursively.
inline std::set<std::string> Tree(const fs::path& root) {
  std::set<std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    out.insert(fs::relative(it->path(), root).generic_string());
  }
  return out;
}

}  // namespace vqmail::store_test
