// A scratch folder of its own for one test, removed with everything in it
// afterwards, and whole-file reads and writes: shared by the mail tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace vqmail::test {

namespace fs = std::filesystem;

class ScratchFolder {
 public:
  // A new folder in the temporary folder, named `prefix` and a random number.
  explicit ScratchFolder(const std::string& prefix) {
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
      fs::path p = fs::temp_directory_path() / (prefix + std::to_string(rd()));
      std::error_code ec;
      if (fs::create_directory(p, ec)) {
        root_ = p;
        return;
      }
    }
    ADD_FAILURE() << "no scratch folder";
  }
  ~ScratchFolder() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const fs::path& Root() const { return root_; }
  fs::path Path(const std::string& name) const { return root_ / name; }

 private:
  fs::path root_;
};

inline std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteAll(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace vqmail::test
