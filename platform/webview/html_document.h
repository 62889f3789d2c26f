// The web view's reading of a page: HTML text to a document of blocks
// (paragraphs, headings, list items, rules, preformatted text, simple
// tables) holding styled inline text, line breaks and pictures. Scripts,
// styles, frames, objects and other active content are dropped with their
// content; nothing in a page is ever run or fetched by this code.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace vqweb {

struct Style {
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool link = false;  // inside <a href>: shown as a link
  bool mono = false;  // <pre>, <tt>, <code>
  int heading = 0;    // 1 to 6 inside <hN>, else 0
  bool operator==(const Style& o) const {
    return bold == o.bold && italic == o.italic && underline == o.underline && link == o.link && mono == o.mono &&
           heading == o.heading;
  }
};

struct Inline {
  enum Kind { kText, kBreak, kImage };
  Kind kind = kText;
  std::wstring text;  // kText
  Style style;
  std::wstring src;  // kImage: the reference as written
  std::wstring alt;
  int width = 0;  // kImage: from the tag, 0 when not given
  int height = 0;
  std::wstring href;  // a link's target, shown only
};

struct Block;
using Cell = std::vector<Block>;
using Row = std::vector<Cell>;

struct Block {
  enum Kind { kParagraph, kHeading, kListItem, kRule, kPre, kTable };
  Kind kind = kParagraph;
  std::vector<Inline> inlines;
  int indent = 0;       // list and quotation nesting
  std::wstring marker;  // list item: bullet or number
  int heading = 0;
  std::vector<Row> rows;  // kTable
  bool border = false;    // kTable
};

struct Document {
  std::wstring title;
  std::vector<Block> blocks;
};

// Parses decoded page text.
Document ParseHtml(const std::wstring& text);

// The character set a page's bytes declare: a byte order mark, then
// <meta charset=...> or <meta http-equiv=content-type content="...;
// charset=..."> in the first 2048 bytes; lower case, "" when none.
std::string SniffCharset(const std::string& bytes);
// Windows code page for a character set name; 0 for unknown names (the
// caller then uses the system's ANSI code page).
unsigned CodePageForCharset(const std::string& charset);

// Replaces character references (&amp; &#233; &#xE9; and the named
// entities of HTML 4) in `text`; unknown references stay as written.
std::wstring DecodeEntities(const std::wstring& text);

}  // namespace vqweb
