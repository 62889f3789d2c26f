/*
 * Turns the text of a page into a Document of blocks holding styled inlines, accepting malformed
 * markup, and works out the character set of a page's raw bytes. Builder scans the text once from
 * left to right: markup goes to StartTag and EndTag, the text between goes through DecodeEntities
 * to Text, and both fill a single open block that Flush hands to out_. Inside a table cell out_
 * points at that cell; EndCell and EndTable set it back. The character set functions share nothing
 * with Builder: SniffCharset reads undecoded bytes and gives a lower-case name, the form
 * CodePageForCharset looks up.
 */
#include "html_document.h"

#include <algorithm>
#include <cstdint>
#include <cwctype>
#include <map>

namespace vqweb {
namespace {

// Changes A to Z only, so matching of tag and attribute names does not depend on the locale.
wchar_t Lower(wchar_t c) { return (c >= L'A' && c <= L'Z') ? c + 32 : c; }

std::wstring LowerAscii(std::wstring s) {
  for (auto& c : s) c = Lower(c);
  return s;
}

bool IsSpace(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\n' || c == L'\r' || c == L'\f'; }

// The table is built on the first call. Names are case-sensitive: dagger and Dagger are different
// characters.
const std::map<std::wstring, uint32_t>& NamedEntities() {
  static const std::map<std::wstring, uint32_t> table = [] {
    std::map<std::wstring, uint32_t> t = {
        {L"quot", 34},     {L"amp", 38},      {L"lt", 60},       {L"gt", 62},       {L"apos", 39},
        {L"OElig", 338},   {L"oelig", 339},   {L"Scaron", 352},  {L"scaron", 353},  {L"Yuml", 376},
        {L"circ", 710},    {L"tilde", 732},   {L"ensp", 8194},   {L"emsp", 8195},   {L"thinsp", 8201},
        {L"zwnj", 8204},   {L"zwj", 8205},    {L"lrm", 8206},    {L"rlm", 8207},    {L"ndash", 8211},
        {L"mdash", 8212},  {L"lsquo", 8216},  {L"rsquo", 8217},  {L"sbquo", 8218},  {L"ldquo", 8220},
        {L"rdquo", 8221},  {L"bdquo", 8222},  {L"dagger", 8224}, {L"Dagger", 8225}, {L"permil", 8240},
        {L"lsaquo", 8249}, {L"rsaquo", 8250}, {L"euro", 8364},   {L"bull", 8226},   {L"hellip", 8230},
        {L"prime", 8242},  {L"Prime", 8243},  {L"trade", 8482},  {L"larr", 8592},   {L"uarr", 8593},
        {L"rarr", 8594},   {L"darr", 8595},   {L"harr", 8596},   {L"fnof", 402},    {L"minus", 8722},
    };
    // The position is the value: nbsp at index 0 becomes 160, copy at 9 becomes 169 and yuml at 95
    // becomes 255. A name moved or left out shifts the ones behind it.
    static const wchar_t* latin1[] = {
        L"nbsp",   L"iexcl",  L"cent",   L"pound",  L"curren", L"yen",    L"brvbar", L"sect",   L"uml",    L"copy",
        L"ordf",   L"laquo",  L"not",    L"shy",    L"reg",    L"macr",   L"deg",    L"plusmn", L"sup2",   L"sup3",
        L"acute",  L"micro",  L"para",   L"middot", L"cedil",  L"sup1",   L"ordm",   L"raquo",  L"frac14", L"frac12",
        L"frac34", L"iquest", L"Agrave", L"Aacute", L"Acirc",  L"Atilde", L"Auml",   L"Aring",  L"AElig",  L"Ccedil",
        L"Egrave", L"Eacute", L"Ecirc",  L"Euml",   L"Igrave", L"Iacute", L"Icirc",  L"Iuml",   L"ETH",    L"Ntilde",
        L"Ograve", L"Oacute", L"Ocirc",  L"Otilde", L"Ouml",   L"times",  L"Oslash", L"Ugrave", L"Uacute", L"Ucirc",
        L"Uuml",   L"Yacute", L"THORN",  L"szlig",  L"agrave", L"aacute", L"acirc",  L"atilde", L"auml",   L"aring",
        L"aelig",  L"ccedil", L"egrave", L"eacute", L"ecirc",  L"euml",   L"igrave", L"iacute", L"icirc",  L"iuml",
        L"eth",    L"ntilde", L"ograve", L"oacute", L"ocirc",  L"otilde", L"ouml",   L"divide", L"oslash", L"ugrave",
        L"uacute", L"ucirc",  L"uuml",   L"yacute", L"thorn",  L"yuml"};
    for (uint32_t i = 0; i < 96; ++i) t[latin1[i]] = 160 + i;
    return t;
  }();
  return table;
}

// Zero, surrogates and values above 0x10FFFF become U+FFFD. Where wchar_t has 16 bits, higher
// characters are split in two: 0x1F600 less 0x10000 is 0xF600, which gives 0xD83D and 0xDE00.
void AppendCodePoint(std::wstring& out, uint32_t c) {
  if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (sizeof(wchar_t) == 2 && c > 0xFFFF) {
    c -= 0x10000;
    out += static_cast<wchar_t>(0xD800 + (c >> 10));
    out += static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
  } else {
    out += static_cast<wchar_t>(c);
  }
}

// The elements whose content is raw text up to their end tag.
bool IsRawText(const std::wstring& tag) {
  return tag == L"script" || tag == L"style" || tag == L"title" || tag == L"textarea" || tag == L"xmp";
}

// Active or foreign content: dropped with everything inside it.
bool IsDropped(const std::wstring& tag) {
  return tag == L"script" || tag == L"style" || tag == L"object" || tag == L"applet" || tag == L"iframe" ||
         tag == L"frame" || tag == L"frameset" || tag == L"template" || tag == L"svg" || tag == L"math" ||
         tag == L"select" || tag == L"head" || tag == L"xml" || tag == L"noembed";
}

bool IsVoid(const std::wstring& tag) {
  return tag == L"br" || tag == L"img" || tag == L"hr" || tag == L"meta" || tag == L"link" || tag == L"input" ||
         tag == L"embed" || tag == L"param" || tag == L"base" || tag == L"area" || tag == L"col" || tag == L"wbr" ||
         tag == L"source" || tag == L"basefont" || tag == L"bgsound" || tag == L"keygen";
}

// The start or end tag of any of these closes the open block. br and img are not listed because
// they are inlines within a block.
bool IsBlockTag(const std::wstring& t) {
  static const wchar_t* kBlocks[] = {
      L"p",    L"div",      L"center",     L"address", L"blockquote", L"pre",    L"ul",    L"ol",
      L"li",   L"dl",       L"dt",         L"dd",      L"h1",         L"h2",     L"h3",    L"h4",
      L"h5",   L"h6",       L"hr",         L"table",   L"tr",         L"td",     L"th",    L"caption",
      L"form", L"fieldset", L"section",    L"article", L"header",     L"footer", L"nav",   L"aside",
      L"main", L"figure",   L"figcaption", L"body",    L"html",       L"tbody",  L"thead", L"tfoot",
      L"menu", L"dir",      L"noscript",   L"legend",  L"details",    L"summary"};
  for (const wchar_t* b : kBlocks) {
    if (t == b) return true;
  }
  return false;
}

Inline BreakInline() {
  Inline in;
  in.kind = Inline::kBreak;
  return in;
}

// Names are stored in lower case, so lookups must use lower case too. Attr gives the same empty
// string for a missing attribute and an empty one; Has tells them apart.
struct Tag {
  std::wstring name;
  bool end = false;
  std::map<std::wstring, std::wstring> attrs;
  std::wstring Attr(const wchar_t* name) const {
    auto it = attrs.find(name);
    return it == attrs.end() ? std::wstring() : it->second;
  }
  bool Has(const wchar_t* name) const { return attrs.count(name) != 0; }
};

// Reads leading digits and ignores what follows: "50%" gives 50, while "-5" and "auto" give 0. The
// cap at 100000 is checked after each digit, so v cannot overflow.
int ToInt(const std::wstring& s) {
  long v = 0;
  size_t i = 0;
  while (i < s.size() && IsSpace(s[i])) ++i;
  for (; i < s.size() && s[i] >= L'0' && s[i] <= L'9'; ++i) {
    v = v * 10 + (s[i] - L'0');
    if (v > 100000) return 100000;
  }
  return static_cast<int>(v);
}

// Limits how deep blocks can nest through cells, and with it the recursion when a document is
// destroyed.
constexpr size_t kMaxTableDepth = 16;

// A table still being read. While a cell is open, out_ points at the cell member, and a nested
// table's outerOut does too, so a context must not move in memory. That is why tables_ holds it by
// unique_ptr.
struct TableContext {
  Block table;
  std::vector<Block>* outerOut = nullptr;
  Cell cell;
  bool inCell = false;
  size_t styleDepth = 0;  // style stack size at the table's start
};

// Good for one page: Build moves the document out at the end. The text is held by pointer and must
// outlive the call.
class Builder {
 public:
  Document Build(const std::wstring& text) {
    text_ = &text;
    out_ = &doc_.blocks;
    size_t i = 0;
    // Every pass moves i forward, as Markup answers at least i + 1, so the loop ends on any input.
    while (i < text.size()) {
      if (text[i] == L'<') {
        i = Markup(i);
      } else {
        size_t end = text.find(L'<', i);
        if (end == std::wstring::npos) end = text.size();
        if (skipDepth_ == 0) Text(DecodeEntities(text.substr(i, end - i)));
        i = end;
      }
    }
    while (!tables_.empty()) EndTable();
    // Comes after the tables, because closing them restores out_ to the document; what is still
    // open then lands at the top level.
    Flush();
    return std::move(doc_);
  }

 private:
  // One piece of markup at `i` ("<"); answers the position after it.
  size_t Markup(size_t i) {
    const std::wstring& t = *text_;
    // A comment that is never closed swallows the rest of the page, and so does an unclosed "<!"
    // or "<?" below.
    if (t.compare(i, 4, L"<!--") == 0) {
      const size_t end = t.find(L"-->", i + 4);
      return end == std::wstring::npos ? t.size() : end + 3;
    }
    if (i + 1 < t.size() && (t[i + 1] == L'!' || t[i + 1] == L'?')) {
      const size_t end = t.find(L'>', i);
      return end == std::wstring::npos ? t.size() : end + 1;
    }
    const bool end = i + 1 < t.size() && t[i + 1] == L'/';
    size_t p = i + (end ? 2 : 1);
    // In "a < b" the sign is followed by a blank, so it is shown as text and reading goes on right
    // behind it.
    if (p >= t.size() || !std::iswalpha(static_cast<wint_t>(t[p]))) {
      // Not a tag: a plain "<".
      if (skipDepth_ == 0) Text(L"<");
      return i + 1;
    }
    Tag tag;
    tag.end = end;
    while (p < t.size() && !IsSpace(t[p]) && t[p] != L'>' && t[p] != L'/') tag.name += Lower(t[p++]);
    p = Attributes(p, tag);
    // The content is passed over as a whole, so a "<" inside a script is not read as a tag. Only
    // title, textarea and xmp leave something in the document.
    if (!tag.end && IsRawText(tag.name)) {
      // Raw text up to the end tag, whatever it holds.
      const std::wstring close = L"</" + tag.name;
      size_t q = p;
      for (;;) {
        q = t.find(L"</", q);
        if (q == std::wstring::npos) break;
        // The page text keeps its own case while close is in lower case, so the piece is lowered
        // before comparing.
        if (LowerAscii(t.substr(q, close.size())) == close) break;
        q += 2;
      }
      const std::wstring raw = t.substr(p, (q == std::wstring::npos ? t.size() : q) - p);
      // Done without looking at skipDepth_, because a title usually stands inside head, whose
      // other content is dropped. The first title that is not blank wins.
      if (tag.name == L"title" && doc_.title.empty()) doc_.title = Collapse(DecodeEntities(raw));
      // Shown as preformatted text by acting out a pre element around it. In xmp an "&amp;" stays
      // as written; in textarea it becomes "&".
      if ((tag.name == L"textarea" || tag.name == L"xmp") && skipDepth_ == 0) {
        Tag pre;
        pre.name = L"pre";
        StartTag(pre);
        Text(tag.name == L"xmp" ? raw : DecodeEntities(raw));
        EndTag(L"pre");
      }
      if (q == std::wstring::npos) return t.size();
      const size_t gt = t.find(L'>', q);
      return gt == std::wstring::npos ? t.size() : gt + 1;
    }
    if (tag.end) {
      EndTag(tag.name);
    } else {
      StartTag(tag);
    }
    return p;
  }

  // Reads from behind the tag name to behind the closing ">", or to the end of the text if there
  // is none. Slashes between attributes are skipped, so "<br/>" has none. A quoted value may
  // contain ">"; an unquoted one ends at a blank or ">" and keeps its slashes, as in href=a/b.
  size_t Attributes(size_t p, Tag& tag) {
    const std::wstring& t = *text_;
    while (p < t.size()) {
      while (p < t.size() && (IsSpace(t[p]) || t[p] == L'/')) ++p;
      if (p >= t.size()) break;
      if (t[p] == L'>') return p + 1;
      std::wstring name;
      while (p < t.size() && !IsSpace(t[p]) && t[p] != L'>' && t[p] != L'=' && t[p] != L'/') name += Lower(t[p++]);
      while (p < t.size() && IsSpace(t[p])) ++p;
      std::wstring value;
      if (p < t.size() && t[p] == L'=') {
        ++p;
        while (p < t.size() && IsSpace(t[p])) ++p;
        if (p < t.size() && (t[p] == L'"' || t[p] == L'\'')) {
          const wchar_t q = t[p++];
          const size_t e = t.find(q, p);
          value = t.substr(p, (e == std::wstring::npos ? t.size() : e) - p);
          p = e == std::wstring::npos ? t.size() : e + 1;
        } else {
          while (p < t.size() && !IsSpace(t[p]) && t[p] != L'>') value += t[p++];
        }
      }
      // The first of several attributes with the same name counts. A stray "=" leaves an empty
      // name, which is dropped together with its value.
      if (!name.empty() && !tag.attrs.count(name)) tag.attrs[name] = DecodeEntities(value);
    }
    return p;
  }

  // Worked out afresh from the open elements, so tags closed in the wrong order do no harm: after
  // "<b><i></b>" only italic is left. Of nested headings the innermost sets the level.
  Style CurrentStyle() const {
    Style s;
    for (const auto& e : styles_) {
      const std::wstring& n = e.first;
      if (n == L"b" || n == L"strong" || n == L"th")
        s.bold = true;
      else if (n == L"i" || n == L"em" || n == L"cite" || n == L"var" || n == L"dfn" || n == L"address")
        s.italic = true;
      else if (n == L"u" || n == L"ins")
        s.underline = true;
      else if (n == L"a")
        s.link = true;
      else if (n == L"tt" || n == L"code" || n == L"kbd" || n == L"samp" || n == L"pre")
        s.mono = true;
      else if (n.size() == 2 && n[0] == L'h')
        s.heading = n[1] - L'0';
    }
    if (s.heading) s.bold = true;
    return s;
  }

  // The innermost link counts. An anchor without href is on the stack as a-name and so leaves a
  // link around it in force.
  std::wstring CurrentHref() const {
    for (auto it = styles_.rbegin(); it != styles_.rend(); ++it) {
      if (it->first == L"a") return it->second;
    }
    return {};
  }

  void PushStyle(const std::wstring& name, const std::wstring& value = {}) { styles_.emplace_back(name, value); }
  // Removes the innermost entry of that name even if others were opened after it. It does not go
  // below the depth at which the current table began, so a stray "</b>" in a cell cannot end bold
  // text set outside the table.
  void PopStyle(const std::wstring& name) {
    const size_t floor = tables_.empty() ? 0 : tables_.back()->styleDepth;
    for (size_t i = styles_.size(); i > floor; --i) {
      if (styles_[i - 1].first == name) {
        styles_.erase(styles_.begin() + static_cast<long>(i - 1));
        return;
      }
    }
  }

  // Headings and pre are listed although StartTag handles them earlier: EndTag relies on this list
  // to pop headings. The anchor is missing because both methods treat it separately.
  bool IsStyleTag(const std::wstring& n) const {
    static const wchar_t* kStyles[] = {L"b",  L"strong", L"i",  L"em",   L"cite", L"var",  L"dfn",
                                       L"u",  L"ins",    L"tt", L"code", L"kbd",  L"samp", L"h1",
                                       L"h2", L"h3",     L"h4", L"h5",   L"h6",   L"pre",  L"address"};
    for (const wchar_t* s : kStyles) {
      if (n == s) return true;
    }
    return false;
  }

  void StartTag(const Tag& tag) {
    const std::wstring& n = tag.name;
    if (skipDepth_ > 0) {
      // Elements of the same name inside a dropped one are counted, so "<object><object></object>"
      // is still being skipped after the first end tag.
      if (n == skipTag_ && !IsVoid(n)) ++skipDepth_;
      return;
    }
    if (IsDropped(n)) {
      if (!IsVoid(n)) {
        skipTag_ = n;
        skipDepth_ = 1;
      }
      return;
    }
    // Must come before the branches below, so that their Open starts a new block and does not
    // change the kind of the previous one.
    if (IsBlockTag(n)) Flush();
    if (n == L"br") {
      Open();
      cur_.inlines.push_back(BreakInline());
      // Blanks that follow a line break are swallowed, as at the start of a block; after an image,
      // below, one is kept.
      space_ = true;
    } else if (n == L"img") {
      Inline img;
      img.kind = Inline::kImage;
      img.src = tag.Attr(L"src");
      img.alt = tag.Attr(L"alt");
      img.width = ToInt(tag.Attr(L"width"));
      img.height = ToInt(tag.Attr(L"height"));
      img.style = CurrentStyle();
      img.href = CurrentHref();
      Open();
      cur_.inlines.push_back(img);
      space_ = false;
    } else if (n == L"hr") {
      Block rule;
      rule.kind = Block::kRule;
      rule.indent = indent_;
      out_->push_back(rule);
    } else if (n == L"a") {
      if (tag.Has(L"href"))
        PushStyle(L"a", tag.Attr(L"href"));
      else
        PushStyle(L"a-name");
    } else if (n == L"ul" || n == L"ol" || n == L"dir" || n == L"menu") {
      // The start attribute counts for ordered lists only: with start="5" the items are marked 5.,
      // 6. and so on.
      lists_.push_back({n == L"ol", n == L"ol" && tag.Has(L"start") ? ToInt(tag.Attr(L"start")) : 1});
      ++indent_;
    } else if (n == L"li") {
      Open();
      cur_.kind = Block::kListItem;
      if (!lists_.empty() && lists_.back().ordered) {
        cur_.marker = std::to_wstring(lists_.back().next++) + L".";
      } else {
        // Odd nesting depths, and items outside any list, get the filled bullet, even depths the
        // hollow one. Ordered lists around it count towards the depth.
        cur_.marker = lists_.size() % 2 == 1 || lists_.empty() ? L"\u2022" : L"\u25E6";
      }
    } else if (n == L"blockquote" || n == L"dd") {
      ++indent_;
      // Remembers which element added the indent, so that an end tag without its start tag cannot
      // take one away.
      indents_.push_back(n);
    } else if (n == L"table") {
      // Tables nest only so deep; a deeper table's cells join the one around it.
      if (tables_.size() >= kMaxTableDepth) return;
      auto ctx = std::make_unique<TableContext>();
      ctx->table.kind = Block::kTable;
      ctx->table.indent = indent_;
      // A bare border attribute counts as a border; only a missing one or the value 0 turns it
      // off.
      ctx->table.border = tag.Has(L"border") && tag.Attr(L"border") != L"0";
      // out_ itself stays unchanged until a cell opens, so a caption or loose text goes to the
      // surrounding blocks, ahead of the table, which is added at its end.
      ctx->outerOut = out_;
      ctx->styleDepth = styles_.size();
      tables_.push_back(std::move(ctx));
    } else if (n == L"tr") {
      if (!tables_.empty()) {
        // Closes a cell whose end tag was left out, before the new row is added; otherwise its
        // content would land in that row.
        EndCell();
        tables_.back()->table.rows.emplace_back();
      }
    } else if (n == L"td" || n == L"th") {
      if (!tables_.empty()) {
        EndCell();
        TableContext& t = *tables_.back();
        // A cell without a "tr" gets a row of its own, since EndCell stores into rows.back().
        if (t.table.rows.empty()) t.table.rows.emplace_back();
        t.inCell = true;
        t.cell.clear();
        out_ = &t.cell;
        if (n == L"th") PushStyle(L"th");
      }
    } else if (n == L"caption") {
      // Shown as a paragraph before the table's rows.
    } else if (n.size() == 2 && n[0] == L'h' && n[1] >= L'1' && n[1] <= L'6') {
      Open();
      cur_.kind = Block::kHeading;
      cur_.heading = n[1] - L'0';
      PushStyle(n);
    } else if (n == L"pre") {
      Open();
      cur_.kind = Block::kPre;
      PushStyle(n);
      ++pre_;
      // A line break straight after the start tag is not shown.
      skipNewline_ = true;
    } else if (IsStyleTag(n)) {
      PushStyle(n);
    }
  }

  void EndTag(const std::wstring& n) {
    if (skipDepth_ > 0) {
      // Only the end tag of the skipped element counts; others inside it are ignored.
      if (n == skipTag_ && --skipDepth_ == 0) skipTag_.clear();
      return;
    }
    if (IsBlockTag(n)) Flush();
    if (n == L"a") {
      PopStyle(L"a");
      PopStyle(L"a-name");
    } else if (n == L"ul" || n == L"ol" || n == L"dir" || n == L"menu") {
      // The indent is lowered only if a list is open. Any list end tag closes the innermost list,
      // whatever its kind.
      if (!lists_.empty()) {
        lists_.pop_back();
        --indent_;
      }
    } else if (n == L"blockquote" || n == L"dd") {
      for (size_t i = indents_.size(); i > 0; --i) {
        if (indents_[i - 1] == n) {
          indents_.erase(indents_.begin() + static_cast<long>(i - 1));
          --indent_;
          break;
        }
      }
    } else if (n == L"table") {
      if (!tables_.empty()) EndTable();
    } else if (n == L"td" || n == L"th") {
      EndCell();
    } else if (n == L"pre") {
      PopStyle(n);
      if (pre_ > 0) --pre_;
    } else if (IsStyleTag(n)) {
      PopStyle(n);
    }
  }

  // The order matters: Flush must run while out_ still points at the cell, the cell then moves
  // into its row, and only then does out_ go back outside. Styles left open in the cell are cut
  // off. Without an open cell nothing happens.
  void EndCell() {
    if (tables_.empty()) return;
    TableContext& t = *tables_.back();
    if (!t.inCell) return;
    Flush();
    t.table.rows.back().push_back(std::move(t.cell));
    t.cell.clear();
    t.inCell = false;
    out_ = t.outerOut;
    styles_.resize(std::min(styles_.size(), t.styleDepth));
  }

  // Needs an open table. Once the last cell is closed, the second Flush sends loose text outside
  // the cells to the surrounding blocks, so it stands before the table.
  void EndTable() {
    EndCell();
    Flush();
    std::unique_ptr<TableContext> t = std::move(tables_.back());
    tables_.pop_back();
    out_ = t->outerOut;
    styles_.resize(std::min(styles_.size(), t->styleDepth));
    // Rows without cells are dropped.
    auto& rows = t->table.rows;
    // A table left without rows adds no block at all.
    rows.erase(std::remove_if(rows.begin(), rows.end(), [](const Row& r) { return r.empty(); }), rows.end());
    if (!rows.empty()) out_->push_back(std::move(t->table));
  }

  // Does nothing if a block is already open, so callers may call it freely. A block takes its
  // indent when it opens, and one opened inside pre is preformatted even after another block tag
  // split the text.
  void Open() {
    if (open_) return;
    cur_ = Block();
    cur_.indent = indent_;
    if (pre_ > 0) cur_.kind = Block::kPre;
    open_ = true;
  }

  // Trims backwards over text inlines until one has something left, and stops at a break or an
  // image. Preformatted text keeps its blanks. An empty block is dropped unless it is a list item,
  // whose marker still has to show.
  void Flush() {
    if (!open_) return;
    // Trailing blanks of the block go.
    while (!cur_.inlines.empty() && cur_.inlines.back().kind == Inline::kText) {
      std::wstring& s = cur_.inlines.back().text;
      if (cur_.kind != Block::kPre) {
        while (!s.empty() && s.back() == L' ') s.pop_back();
      }
      if (!s.empty()) break;
      cur_.inlines.pop_back();
    }
    if (!cur_.inlines.empty() || cur_.kind == Block::kListItem) out_->push_back(std::move(cur_));
    cur_ = Block();
    open_ = false;
    space_ = true;
  }

  // Starts as if a blank came before, so leading blanks vanish too: "  My \n page " becomes "My
  // page".
  static std::wstring Collapse(const std::wstring& s) {
    std::wstring out;
    bool space = true;
    for (wchar_t c : s) {
      if (IsSpace(c)) {
        if (!space) out += L' ';
        space = true;
      } else {
        out += c;
        space = false;
      }
    }
    while (!out.empty() && out.back() == L' ') out.pop_back();
    return out;
  }

  // Collapses blanks across calls, because space_ outlives the call: "a <b> b</b>" gives "a " and
  // then "b", with one blank between them.
  void Text(const std::wstring& s) {
    if (s.empty()) return;
    if (pre_ > 0) {
      Open();
      for (wchar_t c : s) {
        // Dropped so that \r\n makes one line break.
        if (c == L'\r') continue;
        if (c == L'\n') {
          if (skipNewline_) {
            skipNewline_ = false;
            continue;
          }
          cur_.inlines.push_back(BreakInline());
          continue;
        }
        skipNewline_ = false;
        Append(std::wstring(1, c == L'\t' ? L' ' : c));
      }
      return;
    }
    std::wstring collapsed;
    for (wchar_t c : s) {
      if (IsSpace(c)) {
        if (!space_ && (open_ || !collapsed.empty())) collapsed += L' ';
        space_ = true;
      } else {
        collapsed += c;
        space_ = false;
      }
    }
    // A lone blank between inlines is kept if a block is open, but does not open one. Line breaks
    // between block tags therefore make no empty paragraphs.
    if (collapsed.empty() || collapsed == L" ") {
      if (collapsed == L" " && open_) Append(collapsed);
      return;
    }
    Open();
    Append(collapsed);
  }

  // Needs an open block. Text with the same style and link as the last inline is joined to it, so
  // the single characters coming from pre do not become an inline each.
  void Append(const std::wstring& s) {
    const Style style = CurrentStyle();
    const std::wstring href = CurrentHref();
    if (!cur_.inlines.empty() && cur_.inlines.back().kind == Inline::kText && cur_.inlines.back().style == style &&
        cur_.inlines.back().href == href) {
      cur_.inlines.back().text += s;
      return;
    }
    Inline in;
    in.text = s;
    in.style = style;
    in.href = href;
    cur_.inlines.push_back(in);
  }

  struct ListState {
    bool ordered;
    int next;
  };

  const std::wstring* text_ = nullptr;
  Document doc_;
  // Where finished blocks go: the document, or the open cell of a table.
  std::vector<Block>* out_ = nullptr;
  Block cur_;
  bool open_ = false;
  // True at the start of a block or behind a blank, when a further blank would be dropped.
  bool space_ = true;
  // Open inline elements, outermost first; the second value is the address of a link.
  std::vector<std::pair<std::wstring, std::wstring>> styles_;
  std::vector<ListState> lists_;
  std::vector<std::wstring> indents_;
  // Equals the number of open lists plus the entries in indents_; every change to either adjusts
  // it, so it cannot go below zero.
  int indent_ = 0;
  int pre_ = 0;
  bool skipNewline_ = false;
  std::vector<std::unique_ptr<TableContext>> tables_;
  std::wstring skipTag_;
  // Counts open elements named skipTag_; zero means that content is being kept.
  int skipDepth_ = 0;
};

}  // namespace

std::wstring DecodeEntities(const std::wstring& text) {
  if (text.find(L'&') == std::wstring::npos) return text;
  std::wstring out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (text[i] != L'&') {
      out += text[i++];
      continue;
    }
    size_t j = i + 1;
    if (j < text.size() && text[j] == L'#') {
      ++j;
      const bool hex = j < text.size() && (text[j] == L'x' || text[j] == L'X');
      if (hex) ++j;
      uint32_t v = 0;
      size_t digits = 0;
      while (j < text.size()) {
        const wchar_t c = text[j];
        int d = -1;
        if (c >= L'0' && c <= L'9')
          d = c - L'0';
        else if (hex && c >= L'a' && c <= L'f')
          d = c - L'a' + 10;
        else if (hex && c >= L'A' && c <= L'F')
          d = c - L'A' + 10;
        if (d < 0) break;
        // Held at 0x110000, just above the last valid character, so a long number cannot wrap
        // round to a valid one and ends as U+FFFD.
        v = std::min<uint32_t>(v * (hex ? 16 : 10) + d, 0x110000);
        ++digits;
        ++j;
      }
      // With no digits, as in "&#;", only the "&" is copied and the rest is read again as plain
      // text.
      if (digits == 0) {
        out += text[i++];
        continue;
      }
      // The semicolon may be missing: "&#65 B" gives "A B".
      if (j < text.size() && text[j] == L';') ++j;
      AppendCodePoint(out, v);
      i = j;
      continue;
    }
    std::wstring name;
    while (j < text.size() && name.size() < 10 && std::iswalnum(static_cast<wint_t>(text[j]))) name += text[j++];
    const auto& table = NamedEntities();
    auto it = table.find(name);
    // The whole run of letters and digits must be a known name, so "&copy 2" is decoded while
    // "&copy2" stays as written.
    if (!name.empty() && it != table.end()) {
      if (j < text.size() && text[j] == L';') ++j;
      AppendCodePoint(out, it->second);
      i = j;
    } else {
      out += text[i++];
    }
  }
  return out;
}

Document ParseHtml(const std::wstring& text) { return Builder().Build(text); }

// A byte order mark wins over any meta tag, which is looked for in the first 2048 bytes only.
std::string SniffCharset(const std::string& bytes) {
  if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) return "utf-8";
  if (bytes.compare(0, 2, "\xFF\xFE") == 0) return "utf-16le";
  if (bytes.compare(0, 2, "\xFE\xFF") == 0) return "utf-16be";
  std::string head = bytes.substr(0, 2048);
  for (auto& c : head) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  for (size_t m = head.find("<meta"); m != std::string::npos; m = head.find("<meta", m + 5)) {
    const size_t end = head.find('>', m);
    const std::string tag = head.substr(m, end == std::string::npos ? std::string::npos : end - m);
    size_t c = tag.find("charset");
    if (c == std::string::npos) continue;
    // Steps over the seven letters of "charset", then blanks, "=" and quotes. That covers both
    // charset="utf-8" and content="text/html; charset=utf-8".
    c += 7;
    while (c < tag.size() && (tag[c] == ' ' || tag[c] == '=' || tag[c] == '"' || tag[c] == '\'')) ++c;
    std::string name;
    while (c < tag.size() && (std::isalnum(static_cast<unsigned char>(tag[c])) || tag[c] == '-' || tag[c] == '_' ||
                              tag[c] == ':' || tag[c] == '.')) {
      name += tag[c++];
    }
    // Without a usable name the search goes on to the next meta tag.
    if (!name.empty()) return name;
  }
  return "";
}

// Expects lower case and an exact match; an unknown name gives 0, which callers must tell apart
// from a real code page.
unsigned CodePageForCharset(const std::string& charset) {
  static const std::map<std::string, unsigned> table = {
      {"utf-8", 65001},       {"utf8", 65001},         {"us-ascii", 20127},
      {"ascii", 20127},       {"iso-8859-1", 28591},   {"latin1", 28591},
      {"iso-8859-2", 28592},  {"iso-8859-3", 28593},   {"iso-8859-4", 28594},
      {"iso-8859-5", 28595},  {"iso-8859-6", 28596},   {"iso-8859-7", 28597},
      {"iso-8859-8", 28598},  {"iso-8859-9", 28599},   {"iso-8859-13", 28603},
      {"iso-8859-15", 28605}, {"windows-1250", 1250},  {"windows-1251", 1251},
      {"windows-1252", 1252}, {"windows-1253", 1253},  {"windows-1254", 1254},
      {"windows-1255", 1255}, {"windows-1256", 1256},  {"windows-1257", 1257},
      {"windows-1258", 1258}, {"koi8-r", 20866},       {"koi8-u", 21866},
      {"shift_jis", 932},     {"shift-jis", 932},      {"x-sjis", 932},
      {"euc-jp", 20932},      {"iso-2022-jp", 50220},  {"gb2312", 936},
      {"gbk", 936},           {"gb18030", 54936},      {"big5", 950},
      {"euc-kr", 949},        {"ks_c_5601-1987", 949}, {"utf-16le", 1200},
      {"utf-16", 1200},       {"utf-16be", 1201},      {"tis-620", 874},
      {"windows-874", 874},   {"cp1252", 1252},
  };
  auto it = table.find(charset);
  return it == table.end() ? 0 : it->second;
}

}  // namespace vqweb
