// Any page text through the page reading and the layout: nothing may crash
// or run without bound, and every item must lie inside the laid-out page.
#include "html_document.h"
#include "page_layout.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

class Fixed : public vqweb::Measurer {
 public:
  int TextWidth(const std::wstring& t, const vqweb::Style& s) override {
    return static_cast<int>(t.size()) * (s.heading ? 11 : 7);
  }
  int LineHeight(const vqweb::Style& s) override { return s.heading ? 22 : 15; }
  int Ascent(const vqweb::Style& s) override { return s.heading ? 17 : 11; }
  bool ImageSize(const std::wstring& src, int& w, int& h) override {
    if (src.empty() || src.size() > 40) return false;
    w = static_cast<int>(src.size()) * 37 % 2000 + 1;
    h = static_cast<int>(src[0]) % 900 + 1;
    return true;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The first byte picks the page width; the rest is the page as Latin-1.
  const int width = 40 + data[0] * 4;
  std::wstring text(data + 1, data + size);
  const vqweb::Document doc = vqweb::ParseHtml(text);
  Fixed m;
  const vqweb::PageLayout page = vqweb::LayOut(doc, width, m);
  for (const auto& item : page.items) {
    if (item.box.x < 0 || item.box.y < 0 || item.box.w < 0 || item.box.h < 0 || item.box.y + item.box.h > page.height ||
        item.box.x + item.box.w > page.width) {
      std::fprintf(stderr, "item outside the page\n");
      std::abort();
    }
  }
  return 0;
}
