// Lays a document out for a given width: positioned text runs, pictures,
// list markers, rules and table borders, in page pixels from the top left.
// Measuring goes through an interface, so the layout is the same code on
// the screen and in tests.
#pragma once

#include "html_document.h"

#include <string>
#include <vector>

namespace vqweb {

class Measurer {
 public:
  virtual ~Measurer() = default;
  virtual int TextWidth(const std::wstring& text, const Style& style) = 0;
  // Height of one line of text in this style, and the part above the baseline.
  virtual int LineHeight(const Style& style) = 0;
  virtual int Ascent(const Style& style) = 0;
  // The picture's own size; false when it cannot be shown (missing file,
  // not a picture, not allowed).
  virtual bool ImageSize(const std::wstring& src, int& width, int& height) = 0;
};

struct Box {
  int x = 0, y = 0, w = 0, h = 0;
};

struct DrawItem {
  enum Kind { kText, kImage, kRule, kFrame, kMarker };
  Kind kind = kText;
  Box box;
  std::wstring text;  // kText, kMarker; kImage: the alt text when no picture
  Style style;
  std::wstring src;  // kImage: empty when no picture can be shown
  std::wstring href;
};

struct PageLayout {
  std::vector<DrawItem> items;
  int width = 0;
  int height = 0;
};

constexpr int kPageMargin = 8;
constexpr int kIndentStep = 28;

PageLayout LayOut(const Document& doc, int width, Measurer& measurer);

}  // namespace vqweb
