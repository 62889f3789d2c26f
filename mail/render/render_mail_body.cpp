/*
 * Sorts a mail body by its delimiter lines into one of three layouts, writes the part to display
 * as a page, then collects the attachments. Prepare fills both delimiter lists first, since the
 * choice of layout and the later cuts rest on them. The display step comes next and, for a foreign
 * message, leaves the content position that the attachment step starts from. InStr and Mid do the
 * cutting: an empty optional means an invalid call and 0 means not found, and a 0 used as an end
 * gives Mid a negative length, which it refuses.
 */
#include "render_mail_body.h"

#include "ansi_code_page.h"
#include "byte_file.h"
#include "file_names.h"
#include "host_path.h"
#include "module2.h"
#include "qp.h"

#include <cstdint>
#include <optional>

namespace vqmail {

const wchar_t kOwnClosingLine[] = L"------=_NextPart_000_000C_01C21C67F3F2CCA0--";
const wchar_t kShowPageName[] = L"show.html";

namespace {

using Pos = int64_t;

constexpr wchar_t kDelimiterMarker[] = L"------=_";
constexpr wchar_t kBase64Line[] = L"Content-Transfer-Encoding: base64";
constexpr wchar_t kCrLf[] = L"\r\n";
constexpr wchar_t kSoftBreak[] = L"=\r\n";
constexpr wchar_t kImageReference[] = L"src=\"cid:";
constexpr wchar_t kNameMarker[] = L"name=";
constexpr wchar_t kContentIdMarker[] = L"Content-ID: <";
constexpr Pos kMaxShortPosition = 32767;

// Search for `what` in `text` from position `start` (from 1): the position
// of the first occurrence at or after it, or 0. A start below 1 fails.
std::optional<Pos> InStr(Pos start, const std::wstring& text, const std::wstring& what) {
  if (start < 1) return std::nullopt;
  // Only an empty search text matches just past the end: with 3 characters, start 4 gives 4, and
  // any other text gives 0.
  if (start > static_cast<Pos>(text.size()))
    return what.empty() && start == static_cast<Pos>(text.size()) + 1 ? start : 0;
  const size_t at = text.find(what, static_cast<size_t>(start - 1));
  return at == std::wstring::npos ? 0 : static_cast<Pos>(at) + 1;
}

// `length` characters of `text` from position `start`; fails for a start
// below 1 or a negative length.
std::optional<std::wstring> Mid(const std::wstring& text, Pos start, Pos length) {
  if (start < 1 || length < 0) return std::nullopt;
  if (start > static_cast<Pos>(text.size())) return std::wstring();
  // A length past the end is cut short by substr: start 5, length 10 in "abcdef" gives "ef".
  return text.substr(static_cast<size_t>(start - 1), static_cast<size_t>(length));
}

std::wstring ReplaceAll(std::wstring text, const std::wstring& from, const std::wstring& to) {
  // An empty `from` would match at the same place forever. Inserted text is not searched again.
  if (from.empty()) return text;
  std::wstring out;
  size_t pos = 0;
  for (size_t at; (at = text.find(from, pos)) != std::wstring::npos; pos = at + from.size()) {
    out.append(text, pos, at - pos);
    out += to;
  }
  out.append(text, pos, std::wstring::npos);
  return out;
}

// Gives one piece more than there are matches, so a text ending in `by` yields an empty last
// piece. `by` must not be empty, or the loop would not advance.
std::vector<std::wstring> Split(const std::wstring& text, const std::wstring& by) {
  std::vector<std::wstring> out;
  size_t pos = 0;
  for (size_t at; (at = text.find(by, pos)) != std::wstring::npos; pos = at + by.size()) {
    out.push_back(text.substr(pos, at - pos));
  }
  out.push_back(text.substr(pos));
  return out;
}

bool EndsWith(const std::wstring& s, const std::wstring& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool EqualNoCase(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    wchar_t x = a[i], y = b[i];
    if (x >= L'A' && x <= L'Z') x += 32;
    if (y >= L'A' && y <= L'Z') y += 32;
    if (x != y) return false;
  }
  return true;
}

class Renderer {
 public:
  Renderer(const std::wstring& body, const std::wstring& scratch) : body_(body), scratch_(scratch) {}

  RenderedBody Run() {
    Prepare();
    if (!out_.list2.empty() && out_.list2.front() == kOwnClosingLine) {
      out_.kind = MessageKind::kOwn;
    } else if (!out_.list2.empty()) {
      out_.kind = MessageKind::kForeign;
    } else {
      out_.kind = MessageKind::kSingle;
    }
    switch (out_.kind) {
      case MessageKind::kSingle:
        DisplaySingle();
        break;
      case MessageKind::kForeign:
        DisplayForeign();
        break;
      case MessageKind::kOwn:
        DisplayOwn();
        break;
    }
    out_.pageShown = IsListedFile(PagePath());
    // A second closing line points to a multipart nested in another, with the attachments in the
    // outer one.
    if (out_.kind == MessageKind::kForeign && out_.list2.size() >= 2) AttachmentsForeign();
    if (out_.kind == MessageKind::kOwn && out_.list1.size() >= 2) AttachmentsOwn();
    return std::move(out_);
  }

 private:
  std::wstring PagePath() const { return JoinPath(scratch_, kShowPageName); }
  std::wstring ScratchPrefix() const { return JoinPath(scratch_, L""); }

  void Prepare() {
    // A page left from an earlier message would otherwise count as shown when this one writes
    // none, as happens in DisplayOwn without an opening line.
    if (IsListedFile(PagePath())) {
      std::error_code ec;
      std::filesystem::remove(ToHostPath(PagePath()), ec);
    }
    out_.bodyLines = Split(body_, kCrLf);
    // The last piece has no CR LF after it and is not examined, so a delimiter there is not
    // listed.
    for (size_t i = 0; i + 1 < out_.bodyLines.size(); ++i) {
      const std::wstring& line = out_.bodyLines[i];
      if (line.find(kDelimiterMarker) == std::wstring::npos) continue;
      (EndsWith(line, L"--") ? out_.list2 : out_.list1).push_back(line);
    }
  }

  std::wstring RedirectImages(const std::wstring& page) const {
    // The rest of the reference stays, so it points to the file that AttachmentsForeign saves
    // under the same Content-ID.
    return ReplaceAll(page, kImageReference, std::wstring(L"src=\"") + ScratchPrefix());
  }

  void WritePage(const std::wstring& page) {
    ByteFile file;
    if (!file.Create(PagePath())) return;
    Remember(PagePath());
    const std::string bytes = ToAnsi(page + kCrLf);
    file.Write(bytes.data(), bytes.size());
    file.Close();
  }

  void Remember(const std::wstring& path) {
    for (const auto& p : out_.writtenFiles) {
      if (p == path) return;
    }
    out_.writtenFiles.push_back(path);
  }

  void DisplaySingle() {
    // Soft breaks go first because they can split a word or tag. Images are redirected only after
    // decoding, since quoted-printable writes "=" as "=3D" and the reference would not match
    // before.
    std::wstring page = ReplaceAll(body_, kSoftBreak, L"");
    page = QP::DecodeQuotedPrintable(page);
    page = RedirectImages(page);
    WritePage(page);
  }

  void DisplayForeign() {
    const std::wstring& first = out_.list2.front();
    // Listed closing lines hold the marker and end in "--", so at least 8 characters remain. The
    // loop below then looks for the second occurrence, the delimiter of the second part.
    const std::wstring inner = first.substr(0, first.size() - 2);
    Pos p = 1;
    for (int i = 0; i < 2; ++i) {
      if (auto at = InStr(p, body_, inner)) p = *at;
      p = p + 1;
    }
    bool base64 = false;
    for (int i = 1; i <= 5; ++i) {
      if (auto at = InStr(p, body_, kCrLf)) p = *at + 2;
      if (i == 3) {
        if (auto m = Mid(body_, p, 33)) base64 = *m == kBase64Line;
      }
    }
    content_start_ = p;
    std::wstring content;
    if (auto e = InStr(1, body_, first)) {
      if (auto c = Mid(body_, p, *e - p)) content = *c;
    }
    if (base64) {
      ByteFile file;
      // Made empty beforehand, so the page is listed whatever the decoder returns; Remember drops
      // the repeat.
      if (file.Create(PagePath())) Remember(PagePath());
      file.Close();
      if (Module2::Base64DecodeToFile(content, PagePath(), true)) Remember(PagePath());
      return;
    }
    std::wstring page = QP::CutBeforeHtml(content);
    page = ReplaceAll(page, kSoftBreak, L"");
    page = QP::DecodeQuotedPrintable(page);
    page = RedirectImages(page);
    WritePage(page);
  }

  void DisplayOwn() {
    if (out_.list1.empty()) return;
    Pos p = 1;
    for (int i = 0; i < 6; ++i) {
      if (auto at = InStr(p, body_, kCrLf)) p = *at + 2;
    }
    // With an attachment the text ends at the next opening delimiter, otherwise at the closing
    // line.
    std::optional<Pos> e =
        out_.list1.size() > 1 ? InStr(p, body_, out_.list1.front()) : InStr(1, body_, out_.list2.front());
    std::wstring page;
    if (e) {
      if (auto c = Mid(body_, p, *e - p)) page = QP::CutBeforeHtml(*c);
    }
    page = ReplaceAll(page, kSoftBreak, L"");
    page = QP::DecodeQuotedPrintable(page);
    WritePage(page);
  }

  // The name or Content-ID cut last; a part whose name cannot be cut lists it again.
  void AttachmentsForeign() {
    // Nested parts close first, so the last closing line belongs to the outermost multipart.
    const std::wstring& last = out_.list2.back();
    const std::wstring outer = last.substr(0, last.size() - 2);
    Pos close = 0, start = 0;
    if (auto c = InStr(1, body_, last)) close = *c;
    if (auto s = InStr(1, body_, outer)) start = *s + 43;
    std::wstring window;
    // The length is counted from `start` but applied from content_start_. With start 100, content
    // at 400 and close 2000 it is 1855, so the window ends 255 characters past the closing line's
    // start.
    if (auto w = Mid(body_, content_start_, close - start - 45)) window = *w;
    out_.partTexts = Split(window, outer);
    const Pos pieces = static_cast<Pos>(out_.partTexts.size());
    // Piece 0 begins with the displayed content and the last piece is the tail, so neither is
    // listed. Four pieces give k = 1 and 2.
    for (Pos k = 1; k <= pieces - 2; ++k) {
      const std::wstring& piece = out_.partTexts[static_cast<size_t>(k)];
      CutName(piece);
      out_.list3.push_back(Module2::DecodeMimeWord(cut_));
      Pos ds = 0;
      if (auto d = InStr(1, piece, L"\r\n\r\n")) ds = *d + 4;
      if (k <= 50) {
        // Without an empty line ds is 0, Mid refuses it and the entry stays empty. Otherwise the
        // last four characters are left off: size 100 and ds 41 take positions 41 to 96.
        if (auto b = Mid(piece, ds, static_cast<Pos>(piece.size()) - ds - 3))
          out_.partBodies[static_cast<size_t>(k)] = *b;
      }
      const Pos c = *InStr(1, piece, kContentIdMarker);
      if (c > 0) {
        const auto end = InStr(c + 13, piece, L">");
        // The name is already listed, so cut_ can now take the Content-ID. With no ">" it keeps
        // the name, which then names the file.
        if (end && *end <= kMaxShortPosition) {
          if (auto cid = Mid(piece, c + 13, *end - (c + 13))) cut_ = *cid;
        }
        if (IsUsablePartName(cut_) && k <= 50) {
          const std::wstring path = JoinPath(scratch_, cut_);
          if (Module2::Base64DecodeToFile(out_.partBodies[static_cast<size_t>(k)], path, true)) Remember(path);
        }
      }
    }
  }

  void CutName(const std::wstring& piece) {
    // Skips the 5 characters of the marker and the opening quote: a marker at 20 puts the name at
    // 26.
    const Pos ns = *InStr(1, piece, kNameMarker) + 6;
    const auto ne = InStr(ns, piece, L"\"");
    if (!ne || *ne > kMaxShortPosition) return;
    if (auto name = Mid(piece, ns, *ne - ns)) cut_ = *name;
  }

  void AttachmentsOwn() {
    Pos q = 1;
    for (int i = 0; i < 2; ++i) {
      if (auto at = InStr(q, body_, out_.list1.front())) q = *at;
      q = q + 2;
    }
    std::wstring seg;
    // Leaves off the last 46 characters of the body, the length of the client's 44-character
    // closing line and its CR LF.
    if (auto s = Mid(body_, q, static_cast<Pos>(body_.size()) - q - 45)) seg = *s;
    out_.partTexts = {std::wstring(), seg};
    const Pos ns = *InStr(1, seg, kNameMarker) + 6;
    const auto ne = InStr(ns, seg, L"\"");
    if (!ne || *ne == 0) return;
    std::wstring name;
    // Unlike in CutName, a quote too far along leaves an empty name, and the attachment is still
    // listed.
    if (*ne <= kMaxShortPosition) {
      if (auto n = Mid(seg, ns, *ne - ns)) name = *n;
    }
    out_.list3.push_back(Module2::DecodeMimeWord(name));
    Pos ds = 0;
    if (auto d = InStr(1, seg, L"\r\n\r\n")) ds = *d + 4;
    if (auto b = Mid(seg, ds, static_cast<Pos>(seg.size()) - ds - 3)) out_.partBodies[1] = *b;
  }

  const std::wstring& body_;
  const std::wstring scratch_;
  RenderedBody out_;
  Pos content_start_ = 1;
  // Carried from one part to the next; a new Renderer for each message starts it empty.
  std::wstring cut_;
};

}  // namespace

bool IsUsablePartName(const std::wstring& cid) {
  // Compared without case because Windows would open "SHOW.HTML" as the page file, and a part
  // would overwrite it.
  if (!IsSafeLeafName(cid) || EqualNoCase(cid, kShowPageName)) return false;
  for (wchar_t c : cid) {
    // Printable ASCII only, and no "~": Windows reaches a long name through
    // its short alias ("SHOW~1.HTM").
    if (c <= 0x20 || c >= 0x7F || c == L'~') return false;
  }
  return true;
}

RenderedBody RenderMailBody(const std::wstring& body, const std::wstring& scratchFolder) {
  return Renderer(body, scratchFolder).Run();
}

}  // namespace vqmail
