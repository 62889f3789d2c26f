// The client's own messages as the SMTP side writes them (its message
// builder), stored and fetched as a POP3 server hands them back, through
// the header split and the renderer: the page file and the attachment's
// Base64 text byte for byte.
#include "render_mail_body.h"

#include "ansi_code_page.h"
#include "host_path.h"
#include "mail_data.h"
#include "module2.h"
#include "base64_text.h"
#include "smtp_message.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

namespace vqmail {
namespace {

namespace fs = std::filesystem;

class OwnLayout : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    scratch_ = fs::temp_directory_path() / ("ownlayout-" + std::to_string(rd())) / "TempFolder";
    fs::create_directories(scratch_);
  }
  void TearDown() override { fs::remove_all(scratch_.parent_path()); }
  // The message as the receive side stores it: what DATA carried up to the
  // end-of-data line, dot-stuffing undone by the server.
  RenderedBody Receive(const OutgoingMessage& m) {
    const std::string raw = BuildMessageText(m) + "\r\n";
    body_ = MailData::ParseMailHeader(FromAnsi(raw))[3];
    return RenderMailBody(body_, FromHostPath(scratch_));
  }
  std::string Page() const {
    std::ifstream in(scratch_ / "show.html", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  fs::path scratch_;
  std::wstring body_;
};

OutgoingMessage Message(const std::string& body) {
  OutgoingMessage m;
  m.from = "me@smtp.example";
  m.to = "you@example.org";
  m.subject = "Own layout";
  m.date = "Thu, 17 Dec 2026 14:00:00 +0000";
  m.body = body;
  return m;
}

TEST_F(OwnLayout, WithoutAttachmentThePageIsTheTextPart) {
  const RenderedBody r = Receive(Message("Hello,\r\nthe plan=20stands.\r\n.leading dot"));
  EXPECT_EQ(r.kind, MessageKind::kOwn);
  EXPECT_EQ(r.list1.size(), 1u);
  EXPECT_TRUE(r.list3.empty());
  // From the empty line before the text to the closing line, decoded as
  // quoted-printable as every page is ("=20" becomes a blank).
  EXPECT_EQ(Page(), "\r\nHello,\r\nthe plan stands.\r\n.leading dot\r\n\r\n\r\n\r\n");
}

TEST_F(OwnLayout, WithAttachmentTheListHoldsItsNameAndTheBase64Text) {
  std::string bytes;
  for (int i = 0; i < 300; ++i) bytes += static_cast<char>((i * 37) & 0xFF);
  const std::wstring encoded = [&] {
    std::string out;
    AppendBase64Text(bytes, out);  // 72-character lines joined by LF
    std::string joined;
    for (char c : out) {
      if (c != '\n') joined += c;
    }
    std::string lines;
    for (size_t i = 0; i < joined.size(); i += 76) lines += (i ? "\r\n" : "") + joined.substr(i, 76);
    return FromAnsi(lines);
  }();
  OutgoingMessage m = Message("See the file.");
  m.attachment_path = "C:\\My Files\\report 2026.bin";
  m.attachment_base64 = ToAnsi(encoded);
  const RenderedBody r = Receive(m);
  EXPECT_EQ(r.kind, MessageKind::kOwn);
  EXPECT_EQ(r.list1.size(), 2u);
  EXPECT_EQ(Page(), "\r\nSee the file.\r\n\r\n\r\n");
  ASSERT_EQ(r.list3, std::vector<std::wstring>{L"report 2026.bin"});
  EXPECT_EQ(r.partBodies[1], encoded + L"\r\n");
  EXPECT_EQ(Module2::Base64DecodeBytes(r.partBodies[1]), bytes);
}

}  // namespace
}  // namespace vqmail
