// Any body text through the renderer: nothing may crash, and every file it
// makes must be a plain file right inside the scratch folder, named either
// the page file or a usable part name.
#include "render_mail_body.h"

#include "../../codec/fuzz/fuzz_text.h"
#include "host_path.h"

#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

const fs::path& Work() {
  static const fs::path work = [] {
    fs::path p = fs::temp_directory_path() / ("render-fuzz-" + std::to_string(getpid()));
    fs::create_directories(p / "TempFolder");
    return p;
  }();
  return work;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vqmail;
  const fs::path scratch = Work() / "TempFolder";
  const RenderedBody r = RenderMailBody(fuzz::TextFrom(data, size), FromHostPath(scratch));
  FUZZ_CHECK(r.list3.size() + 2 >= r.partTexts.size() || r.kind != MessageKind::kForeign);
  for (const auto& path : r.writtenFiles) {
    const fs::path p = ToHostPath(path);
    FUZZ_CHECK(p.parent_path() == scratch);
    const std::wstring name = FromHostPath(p.filename());
    FUZZ_CHECK(name == kShowPageName || IsUsablePartName(name));
  }
  // Nothing beside the scratch folder, and only files in it.
  size_t entries = 0;
  for (const auto& e : fs::directory_iterator(Work())) {
    ++entries;
    FUZZ_CHECK(e.path().filename() == "TempFolder");
  }
  FUZZ_CHECK(entries == 1);
  for (const auto& e : fs::directory_iterator(scratch)) {
    FUZZ_CHECK(e.is_regular_file());
    std::error_code ec;
    fs::remove(e.path(), ec);
  }
  return 0;
}
