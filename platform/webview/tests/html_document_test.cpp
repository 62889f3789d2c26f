/*
 * Checks parsing, character set detection and layout against expected values. Parser tests mostly
 * flatten the document with Flat, which uses Plain for inlines and itself for cells, and compare
 * one string, then look into the blocks for styles and kinds. Layout tests feed parsed pages to
 * LayOut with FixedMeasurer, so positions follow from counting characters; they therefore depend
 * on the parser as well.
 */
#include "html_document.h"
#include "page_layout.h"

#include <gtest/gtest.h>

#include <map>

namespace vqweb {
namespace {

// Text of a block's inlines, breaks as "\n".
std::wstring Plain(const Block& b) {
  std::wstring s;
  for (const Inline& in : b.inlines) {
    if (in.kind == Inline::kText) s += in.text;
    if (in.kind == Inline::kBreak) s += L"\n";
    if (in.kind == Inline::kImage) s += L"[img " + in.src + L"]";
  }
  return s;
}

// Every text of the document, blocks joined by "|".
std::wstring Flat(const std::vector<Block>& blocks) {
  std::wstring s;
  for (const Block& b : blocks) {
    if (!s.empty()) s += L"|";
    // Nested tables show as nested braces: {([a][b])([c])} is a row of two cells and a row of one.
    if (b.kind == Block::kTable) {
      s += L"{";
      for (const Row& r : b.rows) {
        s += L"(";
        for (const Cell& c : r) s += L"[" + Flat(c) + L"]";
        s += L")";
      }
      s += L"}";
    } else if (b.kind == Block::kRule) {
      s += L"--";
    } else {
      s += b.marker + Plain(b);
    }
  }
  return s;
}

TEST(ParseHtml, ParagraphsBreaksAndCollapsedBlanks) {
  // Text outside a paragraph, before or after, forms its own block, and the line break between one
  // and two collapses to one blank.
  const Document d = ParseHtml(L"<html><body>\n  one\n  two  <p>three<br>four</p><div>five</div>six</body></html>");
  EXPECT_EQ(Flat(d.blocks), L"one two|three\nfour|five|six");
}

TEST(ParseHtml, PlainTextLosesItsLineBreaks) {
  EXPECT_EQ(Flat(ParseHtml(L"line one\r\nline two\r\n\r\n").blocks), L"line one line two");
}

TEST(ParseHtml, InlineStylesAndLinks) {
  const Document d =
      ParseHtml(L"<p>a <b>bold <i>both</i></b> <u>under</u> <a href=\"http://x/\">link</a> <tt>m</tt></p>");
  ASSERT_EQ(d.blocks.size(), 1u);
  const auto& in = d.blocks[0].inlines;
  std::map<std::wstring, Style> styles;
  std::map<std::wstring, std::wstring> hrefs;
  for (const Inline& i : in) {
    // Runs are keyed by text, so equal texts overwrite each other. Looking up a text that no run
    // has creates a default Style: the EXPECT_TRUE checks would catch that, the EXPECT_FALSE ones
    // would not.
    styles[i.text] = i.style;
    hrefs[i.text] = i.href;
  }
  EXPECT_TRUE(styles[L"bold "].bold);
  EXPECT_FALSE(styles[L"bold "].italic);
  EXPECT_TRUE(styles[L"both"].bold && styles[L"both"].italic);
  EXPECT_TRUE(styles[L"under"].underline);
  EXPECT_TRUE(styles[L"link"].link);
  EXPECT_EQ(hrefs[L"link"], L"http://x/");
  EXPECT_TRUE(styles[L"m"].mono);
  EXPECT_FALSE(styles[L"a "].bold);
}

TEST(ParseHtml, HeadingsListsRulesAndPre) {
  const Document d =
      ParseHtml(L"<h1>Title</h1><ul><li>a<li>b<ol start=3><li>c</li><li>d</li></ol></ul><hr><pre>x  y\n  z</pre>");
  // A list item without an end tag is ended by the next item or list, and start=3 sets the first
  // number. The pre block keeps both blanks and its line break.
  EXPECT_EQ(Flat(d.blocks), L"Title|\u2022a|\u2022b|3.c|4.d|--|x  y\n  z");
  EXPECT_EQ(d.blocks[0].kind, Block::kHeading);
  EXPECT_EQ(d.blocks[0].heading, 1);
  EXPECT_TRUE(d.blocks[0].inlines[0].style.bold);
  EXPECT_EQ(d.blocks[1].indent, 1);
  EXPECT_EQ(d.blocks[3].indent, 2);
  EXPECT_TRUE(d.blocks.back().inlines[0].style.mono);
}

TEST(ParseHtml, EntitiesInTextAndAttributes) {
  const Document d = ParseHtml(
      L"<p title=x>&lt;a&gt; &amp; &eacute;&#233;&#xE9; &euro; &nbsp;&bogus; &amp</p>"
      L"<img src=\"a&amp;b.png\">");
  ASSERT_EQ(d.blocks.size(), 2u);
  // An unknown name stays as written, while the last amp is decoded even without its semicolon.
  EXPECT_EQ(Plain(d.blocks[0]), L"<a> & \u00e9\u00e9\u00e9 \u20ac \u00a0&bogus; &");
  EXPECT_EQ(Plain(d.blocks[1]), L"[img a&b.png]");
  // Zero, a value above 0x10FFFF and the surrogate 55296 (0xD800) are not characters, so each
  // becomes U+FFFD.
  EXPECT_EQ(DecodeEntities(L"&#0;&#x110000;&#55296;"), L"\uFFFD\uFFFD\uFFFD");
}

TEST(ParseHtml, ScriptsStylesAndActiveContentAreDroppedWithTheirContent) {
  const Document d = ParseHtml(
      L"<head><title>T &amp; t</title><style>p{}</style><script>alert('x')</script></head>"
      L"<body onload=\"evil()\">a<script type=text/javascript>document.write('<p>no</p>')</script>b"
      L"<object data=x><p>fallback</p></object><iframe src=http://x/>in</iframe>"
      L"<applet code=x>ap</applet><embed src=x.swf><SCRIPT>never</SCRIPT >c<noscript>shown</noscript></body>");
  EXPECT_EQ(d.title, L"T & t");
  // a, b and c join in one paragraph: dropped elements, even one holding a paragraph, start no
  // block. An upper case name or a blank in the end tag still closes a script, and noscript
  // content is kept.
  EXPECT_EQ(Flat(d.blocks), L"abc|shown");
}

TEST(ParseHtml, SimpleTablesWithHeaderCellsAndNesting) {
  const Document d = ParseHtml(
      L"<table border=1><tr><th>H1</th><th>H2</th></tr><tr><td>a</td><td><table>"
      L"<tr><td>in</td></tr></table></td></tr></table>after");
  EXPECT_EQ(Flat(d.blocks), L"{([H1][H2])([a][{([in])}])}|after");
  ASSERT_EQ(d.blocks[0].kind, Block::kTable);
  EXPECT_TRUE(d.blocks[0].border);
  EXPECT_TRUE(d.blocks[0].rows[0][0][0].inlines[0].style.bold);
  EXPECT_FALSE(d.blocks[0].rows[1][0][0].inlines[0].style.bold);
}

TEST(ParseHtml, BrokenMarkupStillReads) {
  EXPECT_EQ(Flat(ParseHtml(L"a < b <b>bold").blocks), L"a < b bold");
  EXPECT_EQ(Flat(ParseHtml(L"<p>x<!-- hidden <p>y --> z").blocks), L"x z");
  EXPECT_EQ(Flat(ParseHtml(L"<td>cell</td></tr></table><li>item").blocks), L"cell|\u2022item");
  EXPECT_EQ(Flat(ParseHtml(L"<script>unterminated").blocks), L"");
  EXPECT_EQ(Flat(ParseHtml(L"<img src=\"x").blocks), L"[img x]");
  // Deep nesting does not recurse without bound.
  std::wstring deep;
  // The check asks only that the text survives 5000 open tables, not at which level it ends up.
  for (int i = 0; i < 5000; ++i) deep += L"<table><tr><td>";
  deep += L"core";
  const Document d = ParseHtml(deep);
  EXPECT_NE(Flat(d.blocks).find(L"core"), std::wstring::npos);
}

TEST(Charset, FromByteOrderMarkOrMeta) {
  EXPECT_EQ(SniffCharset("\xEF\xBB\xBF<p>x"), "utf-8");
  EXPECT_EQ(SniffCharset("<META http-equiv=Content-Type content=\"text/html; charset=KOI8-R\">"), "koi8-r");
  EXPECT_EQ(SniffCharset("<meta charset='UTF-8'>"), "utf-8");
  EXPECT_EQ(SniffCharset("<p>charset=utf-8</p>"), "");
  EXPECT_EQ(CodePageForCharset("iso-8859-1"), 28591u);
  EXPECT_EQ(CodePageForCharset("shift_jis"), 932u);
  EXPECT_EQ(CodePageForCharset("no-such"), 0u);
}

// Every character 8 pixels wide; lines 16 high, 12 above the baseline.
class FixedMeasurer : public Measurer {
 public:
  // Headings are larger: 12 wide, and 24 high with 18 above the baseline.
  int TextWidth(const std::wstring& t, const Style& s) override {
    return static_cast<int>(t.size()) * (s.heading ? 12 : 8);
  }
  int LineHeight(const Style& s) override { return s.heading ? 24 : 16; }
  int Ascent(const Style& s) override { return s.heading ? 18 : 12; }
  bool ImageSize(const std::wstring& src, int& w, int& h) override {
    // A source not in images is a picture that cannot be shown; a test fills the map before
    // calling LayOut.
    auto it = images.find(src);
    if (it == images.end()) return false;
    w = it->second.first;
    h = it->second.second;
    return true;
  }
  std::map<std::wstring, std::pair<int, int>> images;
};

TEST(LayOut, WrapsWordsAtTheWidth) {
  FixedMeasurer m;
  // 96 pixels inside the margins: 12 characters a line.
  const PageLayout page = LayOut(ParseHtml(L"<p>aaaa bbbb cccc dddd</p><p>e</p>"), 96 + 2 * kPageMargin, m);
  ASSERT_EQ(page.items.size(), 3u);
  // aaaa bbbb is 72 wide; the blank and cccc would make 112, over 96, so the line ends there and
  // its trailing blank is dropped.
  EXPECT_EQ(page.items[0].text, L"aaaa bbbb");
  EXPECT_EQ(page.items[0].box.y, kPageMargin);
  EXPECT_EQ(page.items[1].text, L"cccc dddd");
  EXPECT_EQ(page.items[1].box.y, kPageMargin + 16);
  EXPECT_EQ(page.items[2].box.y, kPageMargin + 32 + 8);  // the paragraph gap
  // Three lines of 16 and one gap of 8 lie between the two margins.
  EXPECT_EQ(page.height, kPageMargin + 48 + 8 + kPageMargin);
}

TEST(LayOut, LongWordsAreCutAndPicturesScaledToTheWidth) {
  FixedMeasurer m;
  m.images[L"big.png"] = {400, 200};
  m.images[L"small.png"] = {10, 20};
  const PageLayout page = LayOut(ParseHtml(L"<p>" + std::wstring(30, L'x') +
                                           L"</p><img src=big.png><img src=small.png width=20>"
                                           L"<img src=missing.png alt=gone>"),
                                 80 + 2 * kPageMargin, m);
  std::vector<const DrawItem*> images, texts;
  for (const auto& i : page.items) (i.kind == DrawItem::kImage ? images : texts).push_back(&i);
  // 30 characters at 10 a line make three pieces; each is on its own line, so they are not merged.
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0]->text, std::wstring(10, L'x'));
  ASSERT_EQ(images.size(), 3u);
  // 400 by 200 is scaled to the 80 available, so it is 200 * 80 / 400 = 40 high.
  EXPECT_EQ(images[0]->box.w, 80);
  EXPECT_EQ(images[0]->box.h, 40);
  EXPECT_EQ(images[1]->box.w, 20);
  EXPECT_EQ(images[1]->box.h, 40);
  EXPECT_TRUE(images[2]->src.empty());
  EXPECT_EQ(images[2]->text, L"gone");
}

TEST(LayOut, TablesShareTheWidthAndRowsTakeTheTallestCell) {
  FixedMeasurer m;
  const PageLayout page =
      LayOut(ParseHtml(L"<table border=1><tr><td>a</td><td>b<br>c</td></tr><tr><td>d</td></tr></table>"),
             200 + 2 * kPageMargin, m);
  std::vector<const DrawItem*> frames;
  std::map<std::wstring, const DrawItem*> text;
  for (const auto& i : page.items) {
    if (i.kind == DrawItem::kFrame) frames.push_back(&i);
    if (i.kind == DrawItem::kText) text[i.text] = &i;
  }
  ASSERT_EQ(frames.size(), 4u);  // three cells and the table
  EXPECT_EQ(frames[0]->box.h, frames[1]->box.h);
  // The taller cell sets the row: two lines of 16 plus 3 of padding above and below.
  EXPECT_EQ(frames[0]->box.h, 32 + 6);
  // Cells are (200 - 6) / 2 = 97 wide and 2 apart, so columns start 99 apart.
  EXPECT_GT(text[L"b"]->box.x, text[L"a"]->box.x + 90);
  EXPECT_EQ(text[L"d"]->box.x, text[L"a"]->box.x);
  EXPECT_GT(text[L"d"]->box.y, text[L"c"]->box.y);
}

TEST(LayOut, ListMarkersSitLeftOfIndentedItems) {
  FixedMeasurer m;
  const PageLayout page = LayOut(ParseHtml(L"<ol><li>one</li></ol>"), 300, m);
  ASSERT_EQ(page.items.size(), 2u);
  EXPECT_EQ(page.items[0].kind, DrawItem::kMarker);
  EXPECT_EQ(page.items[0].text, L"1.");
  EXPECT_EQ(page.items[1].box.x, kPageMargin + kIndentStep);
  // The marker is 16 wide and ends 6 before the text: it starts at 36 - 16 - 6 = 14 and ends at
  // 30.
  EXPECT_LT(page.items[0].box.x + page.items[0].box.w, page.items[1].box.x);
}

}  // namespace
}  // namespace vqweb
