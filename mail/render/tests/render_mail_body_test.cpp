/*
 * Feeds hand-built mail bodies to RenderMailBody and checks both the returned RenderedBody and the
 * files left on disk. The fixture gives each test a new work folder with the scratch folder
 * inside; OwnBody, ImagePart and ForeignBody build the input, and Page and Tree read back what was
 * written. Expected pages are compared byte for byte in most tests, so a changed line end in a
 * builder changes the expected text too. The last test checks the file name rule IsUsablePartName
 * directly, without the fixture.
 */
#include "render_mail_body.h"

#include "host_path.h"
#include "module2.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>

namespace vqmail {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps CR LF as it is on Windows, which the byte-for-byte page checks need. A file
// that cannot be opened reads as an empty string, not as an error.
std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Paths come back relative to root with forward slashes, so expected sets read the same on every
// host. Folders are entries too: Tree(work_) holds "TempFolder" itself. A missing root gives an
// empty set.
std::set<std::string> Tree(const fs::path& root) {
  std::set<std::string> out;
  std::error_code ec;
  // The error_code forms end the walk at the first error instead of throwing out of the test.
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    out.insert(fs::relative(it->path(), root).generic_string());
  }
  return out;
}

// A work folder with the scratch folder inside it, so a test sees anything
// written beside the scratch folder too.
class RenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    // The random number keeps test processes that run at the same time out of each other's
    // folders.
    work_ = fs::temp_directory_path() / ("mailrender-" + std::to_string(rd()));
    fs::create_directories(work_ / "TempFolder");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(work_, ec);
  }
  // Repeated calls within one test share the folder, so a second render finds the first one's page
  // there.
  RenderedBody Render(const std::wstring& body) { return RenderMailBody(body, FromHostPath(Scratch())); }
  fs::path Scratch() const { return work_ / "TempFolder"; }
  std::string Page() const { return ReadAll(Scratch() / "show.html"); }
  std::wstring Prefix() const { return FromHostPath(Scratch()) + static_cast<wchar_t>(fs::path::preferred_separator); }

  fs::path work_;
};

// Base64 of `bytes` in lines of 76 characters joined by CR LF.
std::wstring Base64Lines(const std::string& bytes) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string flat;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // Bytes go through unsigned char because a negative char would set the upper bits of n and
    // spoil the neighbouring digits. For "x" (0x78), n is 0x780000, the digits are 30 and 0, and
    // two "=" fill up: "eA==".
    const uint32_t n = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) << 8 : 0) |
                       (i + 2 < bytes.size() ? static_cast<unsigned char>(bytes[i + 2]) : 0);
    flat += kAlphabet[(n >> 18) & 63];
    flat += kAlphabet[(n >> 12) & 63];
    flat += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
    flat += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
  }
  std::wstring out;
  // The last line gets no CR LF, so callers add their own. 200 bytes make 268 characters: three
  // lines of 76 and one of 40.
  for (size_t i = 0; i < flat.size(); i += 76) {
    if (i) out += L"\r\n";
    const std::string line = flat.substr(i, 76);
    out += std::wstring(line.begin(), line.end());
  }
  return out;
}

// Two dashes followed by kMimeBoundary of the sender; the two texts have to stay equal for these
// bodies to stand for the client's own.
const std::wstring kOwnDelimiter = L"------=_NextPart_000_000C_01C21C67F3F2CCA0";

// The body of a message as the client's own sender lays it out, as the
// receive side stores it (the empty line before the end-of-data line kept).
std::wstring OwnBody(const std::wstring& text, const std::wstring& name = L"", const std::wstring& b64 = L"") {
  // Follows BuildMessageText line by line, including the blank after the tab and the unquoted
  // value in "Name=". Own attachments are cut at fixed offsets, so an extra or missing character
  // here shifts the result. An empty name leaves the attachment part out.
  std::wstring b = L"This is a multi-part message in MIME format.\r\n\r\n" + kOwnDelimiter +
                   L"\r\nContent-Type: text/plain;\r\n\tcharset=\"iso-8859-1\"\r\n"
                   L"Content-Transfer-Encoding: 7bit\r\n\r\n" +
                   text + L"\r\n\r\n";
  if (!name.empty()) {
    b += kOwnDelimiter + L"\r\nContent-Type: application/octet-stream;\r\n\t Name=" + name +
         L"\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment;\r\n\tfilename=\"" + name +
         L"\"\r\n\r\n" + b64 + L"\r\n";
  }
  return b + L"\r\n" + kOwnClosingLine + L"\r\n\r\n";
}

const std::wstring kOuter = L"------=_NextPart_000_0001_01C2AAAA.BBBBBBBB";
const std::wstring kInner = L"------=_NextPart_001_0002_01C2AAAA.BBBBBBBB";

std::wstring ImagePart(const std::wstring& name, const std::wstring& cid, const std::wstring& b64) {
  return kOuter + L"\r\nContent-Type: image/gif;\r\n\tname=\"" + name +
         L"\"\r\nContent-Transfer-Encoding: base64\r\nContent-ID: <" + cid + L">\r\n\r\n" + b64 + L"\r\n\r\n";
}

// multipart/mixed of a multipart/alternative (text, HTML) and image parts,
// laid out as a common mail program writes it.
std::wstring ForeignBody(const std::wstring& html, const std::vector<std::wstring>& imageParts,
                         const std::wstring& htmlEncoding = L"quoted-printable") {
  // The alternative part is closed by its own inner line before the image parts begin, so a body
  // holds two closing lines, the inner one first. The boundary value in the header is kInner
  // without its first two dashes.
  std::wstring b = L"This is a multi-part message in MIME format.\r\n\r\n" + kOuter +
                   L"\r\nContent-Type: "
                   L"multipart/alternative;\r\n\tboundary=\"----=_NextPart_001_0002_01C2AAAA.BBBBBBBB\"\r\n\r\n\r\n" +
                   kInner +
                   L"\r\nContent-Type: text/plain;\r\n\tcharset=\"iso-8859-1\"\r\n"
                   L"Content-Transfer-Encoding: quoted-printable\r\n\r\nplain text\r\n\r\n" +
                   kInner + L"\r\nContent-Type: text/html;\r\n\tcharset=\"iso-8859-1\"\r\nContent-Transfer-Encoding: " +
                   htmlEncoding + L"\r\n\r\n" + html + L"\r\n\r\n" + kInner + L"--\r\n\r\n";
  for (const auto& part : imageParts) b += part;
  return b + kOuter + L"--\r\n\r\n";
}

TEST_F(RenderTest, SinglePartQuotedPrintablePageByteForByte) {
  // The cid link turns into a path in the scratch folder although no part x.png exists. The page
  // gets a CR LF after each stored line, the empty fourth one included, hence the two at its end;
  // the soft break joins the first two lines.
  const auto r = Render(L"Caf=E9 au lait, soft=\r\nbreak\r\n<img src=\"cid:x.png\">\r\n");
  EXPECT_EQ(r.kind, MessageKind::kSingle);
  EXPECT_TRUE(r.pageShown);
  EXPECT_TRUE(r.list1.empty());
  EXPECT_TRUE(r.list3.empty());
  EXPECT_EQ(r.bodyLines.size(), 4u);  // the text after the last CR LF too
  EXPECT_EQ(Page(), "Caf\xe9 au lait, softbreak\r\n<img src=\"" + (Scratch() / "x.png").string() + "\">\r\n\r\n");
}

TEST_F(RenderTest, OnlyOpeningDelimitersOrAnUnendedLastLineIsSinglePart) {
  auto r = Render(L"a\r\n------=_x\r\nb\r\n");
  EXPECT_EQ(r.kind, MessageKind::kSingle);
  EXPECT_EQ(r.list1, std::vector<std::wstring>{L"------=_x"});
  // Without a CR LF after it the closing line is not recognised as one: list2 stays empty and the
  // line is shown as page text.
  r = Render(L"a\r\n------=_x--");
  EXPECT_EQ(r.kind, MessageKind::kSingle);
  EXPECT_TRUE(r.list2.empty());
  EXPECT_EQ(Page(), "a\r\n------=_x--\r\n");
}

TEST_F(RenderTest, OwnMessageWithoutAttachment) {
  // The part is declared 7bit, yet "=20" must come out as a blank. The page ends in four line
  // ends: the text's own, the two empty lines before the closing line, and one more that the
  // renderer adds.
  const auto r = Render(OwnBody(L"Hello=20there\r\nline two"));
  EXPECT_EQ(r.kind, MessageKind::kOwn);
  EXPECT_EQ(r.list1, std::vector<std::wstring>{kOwnDelimiter});
  EXPECT_EQ(r.list2, std::vector<std::wstring>{kOwnClosingLine});
  EXPECT_TRUE(r.list3.empty());
  // From the empty line before the text up to the closing line; the text is
  // quoted-printable decoded as every page is.
  EXPECT_EQ(Page(), "\r\nHello there\r\nline two\r\n\r\n\r\n\r\n");
}

TEST_F(RenderTest, OwnMessageWithAttachmentListsItAndKeepsItsBase64) {
  std::string bytes;
  // 7 is odd, so the 200 products cut to a byte are all different; zero and values above 127 occur
  // among them.
  for (int i = 0; i < 200; ++i) bytes += static_cast<char>(i * 7);
  const std::wstring b64 = Base64Lines(bytes);
  const auto r = Render(OwnBody(L"See attached.", L"my file.bin", b64));
  EXPECT_EQ(r.kind, MessageKind::kOwn);
  EXPECT_EQ(r.list1, (std::vector<std::wstring>{kOwnDelimiter, kOwnDelimiter}));
  EXPECT_EQ(Page(), "\r\nSee attached.\r\n\r\n\r\n");
  EXPECT_EQ(r.list3, std::vector<std::wstring>{L"my file.bin"});
  ASSERT_EQ(r.partTexts.size(), 2u);
  // The fixed offset leaves the line end after the Base64 text in place.
  EXPECT_EQ(r.partBodies[1], b64 + L"\r\n");
  EXPECT_EQ(Module2::Base64DecodeBytes(r.partBodies[1]), bytes);
  // Own attachments are not written to the scratch folder.
  EXPECT_EQ(Tree(Scratch()), std::set<std::string>{"show.html"});
}

TEST_F(RenderTest, ForeignHtmlWithInlinePictureByContentId) {
  const std::string gif =
      "GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\x00\x00\x00\x00\x00!\xf9\x04\x01\x00\x00\x00\x00,"
      "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;";
  const std::wstring html =
      L"<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\r\n<HTML><HEAD></HEAD><BODY>\r\n"
      L"<P>Caf=E9 <B>bold</B> and a very long line that is wrapped with a soft break he=\r\nre</P>\r\n"
      L"<IMG src=3D\"cid:image001.gif@01C2\"></BODY></HTML>";
  const auto r = Render(ForeignBody(html, {ImagePart(L"pic.gif", L"image001.gif@01C2", Base64Lines(gif))}));
  EXPECT_EQ(r.kind, MessageKind::kForeign);
  EXPECT_EQ(r.list2, (std::vector<std::wstring>{kInner + L"--", kOuter + L"--"}));
  // Joining an empty name leaves a separator at the end, so the file name can follow directly.
  const std::string dir = (Scratch() / "").string();
  // The page starts at the HTML tag: the DOCTYPE line in front of it is dropped. "=3D" has become
  // "=", and only then does the src attribute read as a plain cid link.
  EXPECT_EQ(Page(),
            "<HTML><HEAD></HEAD><BODY>\r\n<P>Caf\xe9 <B>bold</B> and a very long line that is wrapped with a soft "
            "break here</P>\r\n<IMG src=\"" +
                dir + "image001.gif@01C2\"></BODY></HTML>\r\n\r\n\r\n");
  EXPECT_EQ(r.list3, std::vector<std::wstring>{L"pic.gif"});
  // A foreign part is kept without the line end after its Base64 text, unlike an own attachment.
  EXPECT_EQ(r.partBodies[1], Base64Lines(gif));
  EXPECT_EQ(ReadAll(Scratch() / "image001.gif@01C2"), gif);
  EXPECT_EQ(Tree(Scratch()), (std::set<std::string>{"show.html", "image001.gif@01C2"}));
  // The page counts as a written file along with the picture.
  EXPECT_EQ(r.writtenFiles.size(), 2u);
}

TEST_F(RenderTest, Base64DisplayPartIsDecodedIntoThePageOnlyWithTheExactMarker) {
  const std::string html = "<html><body>decoded</body></html>";
  auto r = Render(ForeignBody(Base64Lines(html), {}, L"base64"));
  EXPECT_EQ(Page(), html);
  // With a capital B the part is taken as quoted-printable: "=41" is the byte 0x41, so "x=41"
  // shows as "xA". The decoded Base64 page above has no line ends added, while this one ends in
  // three.
  r = Render(ForeignBody(L"<html>x=41</html>", {}, L"Base64"));
  EXPECT_EQ(Page(), "<html>xA</html>\r\n\r\n\r\n");
}

TEST_F(RenderTest, MixedOfTextAndAttachmentShowsTheSecondPartAndListsNothing) {
  const std::wstring body = L"preamble\r\n\r\n" + kOuter +
                            L"\r\nContent-Type: text/plain;\r\n\tcharset=x\r\n"
                            L"Content-Transfer-Encoding: 7bit\r\n\r\nthe text\r\n\r\n" +
                            kOuter +
                            L"\r\nContent-Type: application/zip;\r\n\tname=\"a.zip\"\r\n"
                            L"Content-Transfer-Encoding: 7bit\r\n\r\nZIPDATA\r\n\r\n" +
                            kOuter + L"--\r\n";
  // As in ForeignBody, the part after the text/plain one becomes the page; here that is the zip
  // part, and list3 stays empty.
  const auto r = Render(body);
  EXPECT_EQ(r.kind, MessageKind::kForeign);
  EXPECT_EQ(Page(), "ZIPDATA\r\n\r\n\r\n");
  EXPECT_TRUE(r.list3.empty());
}

TEST_F(RenderTest, HostileContentIdsWriteNothingOutsideAndNothingUnsafeInside) {
  const std::wstring b64 = Base64Lines("PAYLOAD");
  // Steps out of the folder, drive and stream colons, device names, the page's own name in other
  // spellings, a trailing dot, an overlong name, an encoded word, and blanks or tabs.
  const std::vector<std::wstring> cids = {
      L"..",
      L".",
      L"../escape",
      L"..\\escape",
      L"c:\\windows\\evil.dll",
      L"a:b",
      L"CON",
      L"nul.gif",
      L"show.html",
      L"SHOW.HTML",
      L"SHOW~1.HTM",
      L"x.",
      std::wstring(300, L'n'),
      L"=?utf-8?B?Li4vZXZpbA==?=",
      L"tab\there",
      L"sp ace",
  };
  std::vector<std::wstring> parts;
  for (size_t i = 0; i < cids.size(); ++i) parts.push_back(ImagePart(L"n" + std::to_wstring(i), cids[i], b64));
  // One usable Content-ID among the rest; without it, a renderer that wrote no parts at all would
  // pass.
  parts.push_back(ImagePart(L"good.gif", L"good@x", b64));
  // Taken over the whole work folder, so a file from "../escape" would show up as "escape" beside
  // TempFolder.
  const auto before = Tree(work_);
  const auto r = Render(ForeignBody(L"<html><img src=\"cid:../escape\"></html>", parts));
  ASSERT_EQ(r.list3.size(), cids.size() + 1);
  // list3 counts from 0 but partBodies from 1 for the same parts: n1 is list3[1], and its text is
  // partBodies[2].
  EXPECT_EQ(r.list3[1], L"n1");
  // Only the page and the one well-formed part exist, inside the scratch folder.
  auto after = Tree(work_);
  for (const auto& p : before) after.erase(p);
  EXPECT_EQ(after, (std::set<std::string>{"TempFolder/show.html", "TempFolder/good@x"}));
  EXPECT_NE(Page().find("<html>"), std::string::npos);
  // Every part is still kept for Save File.
  for (size_t k = 1; k <= cids.size(); ++k) EXPECT_EQ(r.partBodies[k], b64) << k;
}

TEST_F(RenderTest, AContentIdWithABackslashIsListedAndStoredButNotWritten) {
  // A backslash separates folders on Windows but is an ordinary character in POSIX names; the part
  // must stay unwritten on both.
  const std::wstring b64 = Base64Lines("x");
  const auto r = Render(ForeignBody(L"<html></html>", {ImagePart(L"p.gif", L"a\\b", b64)}));
  EXPECT_EQ(r.list3, std::vector<std::wstring>{L"p.gif"});
  EXPECT_EQ(r.partBodies[1], b64);
  EXPECT_EQ(Tree(Scratch()), std::set<std::string>{"show.html"});
}

TEST_F(RenderTest, PartsBeyondTheFiftiethAreListedButNeitherStoredNorWritten) {
  std::vector<std::wstring> parts;
  // Two parts more than the limit, to pin the border: c50 is still written, c51 is not. The list
  // has no such limit.
  for (int i = 1; i <= 52; ++i) {
    parts.push_back(ImagePart(L"p" + std::to_wstring(i), L"c" + std::to_wstring(i), Base64Lines("x")));
  }
  const auto r = Render(ForeignBody(L"<html></html>", parts));
  ASSERT_EQ(r.list3.size(), 52u);
  EXPECT_EQ(r.list3[51], L"p52");
  EXPECT_TRUE(fs::exists(Scratch() / "c50"));
  EXPECT_FALSE(fs::exists(Scratch() / "c51"));
  EXPECT_FALSE(fs::exists(Scratch() / "c52"));
}

TEST_F(RenderTest, ANameThatCannotBeCutRepeatsTheLastNameOrContentId) {
  const std::wstring b64 = Base64Lines("x");
  std::wstring noName =
      kOuter + L"\r\nContent-Type: image/gif\r\nContent-Transfer-Encoding: base64\r\n\r\n" + b64 + L"\r\n\r\n";
  const auto r = Render(ForeignBody(L"<html></html>", {ImagePart(L"first.gif", L"cid1", b64), noName}));
  ASSERT_EQ(r.list3.size(), 2u);
  EXPECT_EQ(r.list3[0], L"first.gif");
  // The nameless part takes over the value cut last, which is the Content-ID of the part before
  // it, not that part's name.
  EXPECT_EQ(r.list3[1], L"cid1");
}

TEST_F(RenderTest, EncodedWordNamesAreDecodedForTheList) {
  const auto r =
      Render(ForeignBody(L"<html></html>", {ImagePart(L"=?iso-8859-1?B?UmVwb3J0LnBkZg==?=", L"r1", Base64Lines("x"))}));
  EXPECT_EQ(r.list3, std::vector<std::wstring>{L"Report.pdf"});
}

TEST_F(RenderTest, AnOldPageIsRemovedAndAMissingFolderShowsNoPage) {
  // The temporary stream is closed at the end of this statement, so the old page is on disk before
  // the render starts.
  std::ofstream(Scratch() / "show.html") << "old";
  // Ten characters end before any delimiter line, leaving "This is a " as a single part.
  auto r = Render(OwnBody(L"x").substr(0, 10));  // single part
  EXPECT_TRUE(r.pageShown);
  EXPECT_EQ(Page(), "This is a \r\n");
  // The renderer does not create the folder; it reports that no page is shown.
  fs::remove_all(Scratch());
  r = RenderMailBody(L"text", FromHostPath(Scratch()));
  EXPECT_FALSE(r.pageShown);
  EXPECT_FALSE(fs::exists(Scratch()));
}

TEST(UsablePartName, TheRulesTable) {
  for (const wchar_t* ok : {L"image001.png@01D2A3B4.C5D6E7F0", L"part1.06090408.01060107@example.com", L"a+b=c"}) {
    // A narrow stream cannot print a std::wstring, so a failure identifies the entry by its
    // length.
    EXPECT_TRUE(IsUsablePartName(ok)) << std::wstring(ok).size();
  }
  // Windows drops dots and blanks at the end of a name and reserves device names even with an
  // extension, so "x." and "lpt1.gif" would not name the file they seem to.
  for (const wchar_t* bad : {L"", L".", L"..", L"a/b", L"a\\b", L"a:b", L"show.html", L"Show.Html", L"SHOW~1.HTM",
                             L"CON", L"lpt1.gif", L"x.", L"x ", L"a b", L"caf\u00e9", L"a*b", L"a?b"}) {
    EXPECT_FALSE(IsUsablePartName(bad)) << std::wstring(bad).size();
  }
}

}  // namespace
}  // namespace vqmail
