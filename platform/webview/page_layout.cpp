/*
 * Turns blocks into positioned draw items by walking down the page with a running y that each step
 * takes and returns. Blocks spaces the blocks and hands each to OneBlock, which indents it and,
 * unless it is a rule, passes its content to Inlines or Table; Table calls Blocks again for each
 * cell, so nesting is plain recursion. Inlines measures atoms, then fills lines with them. All
 * append to one shared vector, whose order matters because text is merged into its last item.
 */
#include "page_layout.h"

#include <algorithm>

namespace vqweb {
namespace {

constexpr int kCellPadding = 3;
constexpr int kCellSpacing = 2;
constexpr int kMinCellWidth = 16;

struct Atom {
  enum Kind { kWord, kSpace, kImage, kBreak };
  Kind kind = kWord;
  std::wstring text;
  Style style;
  std::wstring href;
  std::wstring src;
  std::wstring alt;
  int w = 0, h = 0, ascent = 0;
};

Atom MakeAtom(Atom::Kind kind, const Inline& in) {
  Atom a;
  a.kind = kind;
  a.style = in.style;
  a.href = in.href;
  return a;
}

class Layouter {
 public:
  Layouter(Measurer& m, std::vector<DrawItem>& items) : m_(m), items_(items) {}

  // Returns the y just below the last block. The gap belongs to the lower block and is skipped for
  // the first, so a heading sits 10 below a paragraph, while a cell's content starts right at its
  // padding.
  int Blocks(const std::vector<Block>& blocks, int x, int y, int width) {
    bool first = true;
    for (const Block& b : blocks) {
      const int gap = Gap(b);
      if (!first) y += gap;
      y = OneBlock(b, x, y, width);
      first = false;
    }
    return y;
  }

 private:
  int Gap(const Block& b) {
    switch (b.kind) {
      case Block::kHeading:
        return 10;
      case Block::kListItem:
        return 2;
      case Block::kRule:
        return 6;
      default:
        return 8;
    }
  }

  int OneBlock(const Block& b, int x, int y, int width) {
    // The indent is capped so that 112 pixels stay for content: at width 200, level 5 asks for 140
    // and gets 88. At a width of 112 or less there is no indent.
    const int indent = std::min(b.indent * kIndentStep, std::max(0, width - 4 * kIndentStep));
    x += indent;
    width -= indent;
    switch (b.kind) {
      case Block::kRule: {
        DrawItem rule;
        rule.kind = DrawItem::kRule;
        rule.box = {x, y + 2, std::max(width, 1), 2};
        items_.push_back(rule);
        return y + 6;
      }
      case Block::kTable:
        return Table(b, x, y, width);
      case Block::kListItem: {
        DrawItem marker;
        marker.kind = DrawItem::kMarker;
        marker.text = b.marker;
        Style s;
        if (!b.inlines.empty()) s = b.inlines.front().style;
        s.link = s.underline = false;
        marker.style = s;
        const int mw = m_.TextWidth(b.marker, s);
        marker.box = {std::max(0, x - mw - 6), y, mw, m_.LineHeight(s)};
        items_.push_back(marker);
        // An item without inlines still takes one line, so its marker does not overlap the next
        // block.
        return std::max(y + m_.LineHeight(s), Inlines(b.inlines, x, y, width));
      }
      default:
        return Inlines(b.inlines, x, y, width);
    }
  }

  std::vector<Atom> Atoms(const std::vector<Inline>& inlines, int width) {
    std::vector<Atom> atoms;
    for (const Inline& in : inlines) {
      if (in.kind == Inline::kBreak) {
        atoms.push_back(MakeAtom(Atom::kBreak, in));
        continue;
      }
      if (in.kind == Inline::kImage) {
        Atom a = MakeAtom(Atom::kImage, in);
        a.alt = in.alt;
        int w = 0, h = 0;
        if (m_.ImageSize(in.src, w, h) && w > 0 && h > 0) {
          a.src = in.src;
          if (in.width > 0 && in.height > 0) {
            w = in.width, h = in.height;
          } else if (in.width > 0) {
            // One given side scales the other by the picture's own ratio: 10 by 20 with width 20
            // becomes 20 by 40. The product is taken in long long so it cannot overflow int, and
            // the old w is read before it is replaced.
            h = std::max(1, static_cast<int>(static_cast<long long>(h) * in.width / w)), w = in.width;
          } else if (in.height > 0) {
            w = std::max(1, static_cast<int>(static_cast<long long>(w) * in.height / h)), h = in.height;
          }
        } else {
          // No picture: a frame with the alternative text.
          const std::wstring label = in.alt.empty() ? std::wstring(L"[image]") : in.alt;
          a.alt = label;
          w = in.width > 0 ? in.width : m_.TextWidth(label, in.style) + 8;
          h = in.height > 0 ? in.height : m_.LineHeight(in.style) + 4;
        }
        if (w > width && width > 0) {  // a wide picture is shown at the page's width
          h = std::max(1, static_cast<int>(static_cast<long long>(h) * width / w));
          w = width;
        }
        a.w = w;
        a.h = h;
        a.ascent = h;
        atoms.push_back(a);
        continue;
      }
      const std::wstring& t = in.text;
      size_t i = 0;
      while (i < t.size()) {
        if (t[i] == L' ') {
          Atom s = MakeAtom(Atom::kSpace, in);
          s.text = L" ";
          atoms.push_back(s);
          ++i;
          continue;
        }
        // Only a plain blank ends a word, so a no-break space glues its neighbours into one. t[i]
        // is not a blank here, so j is past i and the loop advances.
        size_t j = t.find(L' ', i);
        if (j == std::wstring::npos) j = t.size();
        Atom w = MakeAtom(Atom::kWord, in);
        w.text = t.substr(i, j - i);
        atoms.push_back(w);
        i = j;
      }
    }
    for (Atom& a : atoms) {
      if (a.kind == Atom::kWord || a.kind == Atom::kSpace) {
        a.w = m_.TextWidth(a.text, a.style);
        a.h = m_.LineHeight(a.style);
        a.ascent = m_.Ascent(a.style);
      }
    }
    return atoms;
  }

  int Inlines(const std::vector<Inline>& inlines, int x, int y, int width) {
    std::vector<Atom> atoms = Atoms(inlines, width);
    std::vector<Atom> line;
    int used = 0;
    Style last;
    if (!inlines.empty()) last = inlines.back().style;
    // Emits the collected line at y and moves y below it. Only a forced call adds height for an
    // empty line: the first of two breaks after text ends that line, the second leaves a blank
    // one.
    const auto finish = [&](bool forced) {
      // Blanks at the line's end take no room.
      while (!line.empty() && line.back().kind == Atom::kSpace) line.pop_back();
      if (line.empty()) {
        if (forced) y += m_.LineHeight(last);
        used = 0;
        return;
      }
      // Atoms align on the baseline: a picture 40 high, whose ascent is its height, beside text 16
      // high with ascent 12 gives 40 + 4, and the text box starts 28 below y.
      int ascent = 0, descent = 0;
      for (const Atom& a : line) {
        ascent = std::max(ascent, a.ascent);
        descent = std::max(descent, a.h - a.ascent);
      }
      int cx = x;
      for (const Atom& a : line) {
        DrawItem item;
        item.style = a.style;
        item.href = a.href;
        item.box = {cx, y + ascent - a.ascent, a.w, a.h};
        if (a.kind == Atom::kImage) {
          item.kind = DrawItem::kImage;
          item.src = a.src;
          item.text = a.src.empty() ? a.alt : std::wstring();
          items_.push_back(item);
        } else {
          // Runs of one style on one line become one text item.
          DrawItem* prev = items_.empty() ? nullptr : &items_.back();
          if (prev && prev->kind == DrawItem::kText && prev->style == a.style && prev->href == a.href &&
              prev->box.y == item.box.y && prev->box.x + prev->box.w == cx && &a != &line.front()) {
            prev->text += a.text;
            prev->box.w += a.w;
          } else {
            item.kind = DrawItem::kText;
            item.text = a.text;
            items_.push_back(item);
          }
        }
        cx += a.w;
      }
      y += ascent + descent;
      line.clear();
      used = 0;
    };
    for (size_t k = 0; k < atoms.size(); ++k) {
      Atom a = atoms[k];
      if (a.kind == Atom::kBreak) {
        finish(true);
        continue;
      }
      if (a.kind == Atom::kSpace && line.empty()) continue;
      if (used + a.w > width && !line.empty()) finish(false);
      if (a.kind == Atom::kSpace && line.empty()) continue;
      if (a.kind == Atom::kWord && a.w > width) {
        // A word wider than the line is cut where the line ends.
        std::wstring rest = a.text;
        while (!rest.empty()) {
          // The line is empty at the start of each pass, as the overflow check above has ended any
          // earlier one. Taking at least one character guarantees progress even when width is
          // smaller than a character; the last piece stays open for following words.
          size_t n = 1;
          while (n < rest.size() && m_.TextWidth(rest.substr(0, n + 1), a.style) <= width - used) ++n;
          Atom part = a;
          part.text = rest.substr(0, n);
          part.w = m_.TextWidth(part.text, a.style);
          line.push_back(part);
          used += part.w;
          rest.erase(0, n);
          if (!rest.empty()) finish(false);
        }
        continue;
      }
      line.push_back(a);
      used += a.w;
    }
    finish(false);
    return y;
  }

  int Table(const Block& b, int x, int y, int width) {
    size_t cols = 0;
    for (const Row& r : b.rows) cols = std::max(cols, r.size());
    if (cols == 0) return y;
    // Columns are equal, whatever their content: width 200 with two columns gives (200 - 6) / 2 =
    // 97. The minimum can push a table with many columns past width.
    const int cellWidth =
        std::max(kMinCellWidth, (width - kCellSpacing * static_cast<int>(cols + 1)) / static_cast<int>(cols));
    const int top = y;
    y += kCellSpacing;
    for (const Row& r : b.rows) {
      int bottom = y;
      const size_t firstItem = items_.size();
      std::vector<size_t> frames;
      for (size_t c = 0; c < r.size(); ++c) {
        const int cx = x + kCellSpacing + static_cast<int>(c) * (cellWidth + kCellSpacing);
        const int end = Blocks(r[c], cx + kCellPadding, y + kCellPadding, cellWidth - 2 * kCellPadding);
        bottom = std::max(bottom, end + kCellPadding);
        if (b.border) {
          DrawItem frame;
          frame.kind = DrawItem::kFrame;
          frame.box = {cx, y, cellWidth, 0};
          // The row's height is known only after its last cell, so frames are kept by index and
          // filled in below; pointers would break when items_ grows.
          frames.push_back(items_.size());
          items_.push_back(frame);
        }
      }
      (void)firstItem;
      for (size_t f : frames) items_[f].box.h = bottom - y;
      y = bottom + kCellSpacing;
    }
    if (b.border) {
      DrawItem outer;
      outer.kind = DrawItem::kFrame;
      outer.box = {x, top, kCellSpacing + static_cast<int>(cols) * (cellWidth + kCellSpacing), y - top};
      items_.push_back(outer);
    }
    return y;
  }

  Measurer& m_;
  std::vector<DrawItem>& items_;
};

}  // namespace

PageLayout LayOut(const Document& doc, int width, Measurer& measurer) {
  PageLayout page;
  page.width = width;
  const int inner = std::max(40, width - 2 * kPageMargin);
  Layouter l(measurer, page.items);
  page.height = l.Blocks(doc.blocks, kPageMargin, kPageMargin, inner) + kPageMargin;
  // Minimum cell widths can place items beyond the requested width; page.width then grows to hold
  // them.
  for (const DrawItem& item : page.items) page.width = std::max(page.width, item.box.x + item.box.w + kPageMargin);
  return page;
}

}  // namespace vqweb
