// The renderer's pages in the web view under Wine, one message of each
// kind: the client's own layout, a foreign HTML message with a picture by
// Content-ID, and a quoted-printable single part. The picture must come
// from the part file the renderer wrote; screenshots go to the artefacts.
#include "render_mail_body.h"
#include "web_view.h"

#include "mail_fixtures.h"
#include "program_driver.h"

#include <gtest/gtest.h>
#include <objbase.h>

#include <filesystem>

namespace vqmail {
namespace {

namespace fs = std::filesystem;

using vqtest::Base64Lines;

// A 32 x 24 green BMP.
std::string GreenBmp() { return vqtest::SolidBmp(32, 24, 0, 200, 0); }

// Shows rendered pages in a web view inside a visible host window and reads the result from the
// view's layout, not from pixels; the screenshots are only kept for people to look at.
class RenderedPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A thread in a single-threaded apartment has to pump messages, which Show does while it
    // waits. CoUninitialize in TearDown balances this call.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    // The process id separates parallel runs. TearDown removes the parent folder, so both levels
    // go.
    scratch_ = fs::path(temp) / ("rendered-" + std::to_string(GetCurrentProcessId())) / "TempFolder";
    fs::create_directories(scratch_);
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "RenderedPageHost";
    // The class stays registered for the life of the process, so for later tests in it this call
    // fails and the first registration is used; the result is therefore not checked.
    RegisterClassA(&wc);
    host_ = CreateWindowA("RenderedPageHost", "Receive Mail", WS_OVERLAPPED | WS_CAPTION | WS_VISIBLE, 20, 20, 700, 380,
                          nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    RECT rc;
    // The caption and frame take part of the 700 x 380 window, so the view is sized from the
    // client area.
    GetClientRect(host_, &rc);
    view_ = vqweb::CreateWebView(host_, 0, 0, rc.right, rc.bottom, 1);
  }
  void TearDown() override {
    // The window goes first, so its destroy messages are handled while COM is still up on this
    // thread.
    DestroyWindow(host_);
    fs::remove_all(scratch_.parent_path());
    CoUninitialize();
  }
  // Renders the body, opens the page and waits for its layout. The result refers to what
  // WebViewLayout points to and is no copy; tests read it before TearDown destroys the window.
  const vqweb::PageLayout& Show(const std::wstring& body, const char* shot) {
    const RenderedBody r = RenderMailBody(body, scratch_.wstring());
    EXPECT_TRUE(r.pageShown);
    vqweb::WebViewNavigate(view_, (scratch_ / "show.html").wstring());
    vqtest::WaitFor(
        [&] {
          // The view lives on this thread, so its messages have to be dispatched here or the
          // layout would not progress during the wait.
          MSG m;
          while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
          return vqweb::WebViewLayout(view_) != nullptr;
        },
        5000);
    vqtest::SaveScreenshot(host_, shot);
    // Static because a reference to it is returned. A page with no layout then fails on the
    // expected text instead of on a null pointer.
    static const vqweb::PageLayout empty;
    return vqweb::WebViewLayout(view_) ? *vqweb::WebViewLayout(view_) : empty;
  }
  // Adds a blank after each text item, then squeezes runs of blanks into one. The result thus ends
  // in a blank, and punctuation after a styled word stands apart, as in "italic , see".
  std::wstring AllText(const vqweb::PageLayout& page) {
    std::wstring s;
    for (const auto& i : page.items) {
      if (i.kind == vqweb::DrawItem::kText) s += i.text + L" ";
    }
    // Items end where the style changes: one blank between words.
    std::wstring out;
    for (wchar_t c : s) {
      if (c != L' ' || out.empty() || out.back() != L' ') out += c;
    }
    return out;
  }

  fs::path scratch_;
  HWND host_ = nullptr, view_ = nullptr;
};

TEST_F(RenderedPageTest, OwnMessageShowsItsTextPart) {
  const std::wstring d = L"------=_NextPart_000_000C_01C21C67F3F2CCA0";
  const auto& page = Show(L"This is a multi-part message in MIME format.\r\n\r\n" + d +
                              L"\r\nContent-Type: text/plain;\r\n\tcharset=\"iso-8859-1\"\r\n"
                              L"Content-Transfer-Encoding: 7bit\r\n\r\nHello from KXMail.\r\nSecond line.\r\n\r\n" +
                              d +
                              L"\r\nContent-Type: application/octet-stream;\r\n\t Name=notes.txt\r\n"
                              L"Content-Transfer-Encoding: base64\r\nContent-Disposition: attachment;\r\n"
                              L"\tfilename=\"notes.txt\"\r\n\r\nbm90ZXM=\r\n\r\n" +
                              d + L"--\r\n\r\n",
                          "viewer_page_own");
  // The whole text is compared, so a part header or the attachment's Base64 text on the page would
  // fail the test.
  EXPECT_EQ(AllText(page), L"Hello from KXMail. Second line. ");
}

TEST_F(RenderedPageTest, ForeignHtmlShowsItsInlinePicture) {
  const std::wstring outer = L"------=_NextPart_000_0001_01C2AAAA.BBBBBBBB";
  const std::wstring inner = L"------=_NextPart_001_0002_01C2AAAA.BBBBBBBB";
  const std::wstring body =
      L"This is a multi-part message in MIME format.\r\n\r\n" + outer +
      L"\r\nContent-Type: "
      L"multipart/alternative;\r\n\tboundary=\"----=_NextPart_001_0002_01C2AAAA.BBBBBBBB\"\r\n\r\n\r\n" +
      inner +
      L"\r\nContent-Type: text/plain;\r\n\tcharset=\"iso-8859-1\"\r\nContent-Transfer-Encoding: "
      L"quoted-printable\r\n\r\n"
      L"Hello\r\n\r\n" +
      inner +
      L"\r\nContent-Type: text/html;\r\n\tcharset=\"iso-8859-1\"\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
      L"<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\r\n<HTML><HEAD><TITLE>t</TITLE></HEAD>"
      L"<BODY>\r\n<H2>Caf=E9 news</H2><P>Hello <B>bold</B> and <I>italic</I>, see the <A href=3D\"http://examp=\r\n"
      L"le.com/\">site</A>.</P><UL><LI>one<LI>two</UL><P><IMG "
      L"src=3D\"cid:image001.bmp@01C2\"></P></BODY></HTML>\r\n\r\n" +
      inner + L"--\r\n\r\n" + outer +
      L"\r\nContent-Type: image/bmp;\r\n\tname=\"green.bmp\"\r\n"
      L"Content-Transfer-Encoding: base64\r\nContent-ID: <image001.bmp@01C2>\r\n\r\n" +
      Base64Lines(GreenBmp()) + L"\r\n\r\n" + outer + L"--\r\n\r\n";
  const auto& page = Show(body, "viewer_page_foreign");
  // The title "t" is not part of the page's text. The list items and the heading are separated
  // only by the blanks AllText adds.
  EXPECT_EQ(AllText(page), L"Caf\u00e9 news Hello bold and italic , see the site . one two ");
  const vqweb::DrawItem* picture = nullptr;
  for (const auto& i : page.items) {
    if (i.kind == vqweb::DrawItem::kImage) picture = &i;
  }
  ASSERT_NE(picture, nullptr);
  EXPECT_FALSE(picture->src.empty());  // read from the part file
  // The IMG tag gives no size, so 32 x 24 can only come from the decoded bitmap.
  EXPECT_EQ(picture->box.w, 32);
  EXPECT_EQ(picture->box.h, 24);
}

TEST_F(RenderedPageTest, QuotedPrintableSinglePartReadsAsOneParagraph) {
  // The soft break joins "M=FCnchen," and "ein" without a blank, while the real line end after
  // "Satz." shows as one.
  const auto& page = Show(L"Gr=FC=DFe aus M=FCnchen,=\r\nein Satz.\r\nZweite Zeile.\r\n", "viewer_page_single");
  EXPECT_EQ(AllText(page), L"Gr\u00fc\u00dfe aus M\u00fcnchen,ein Satz. Zweite Zeile. ");
}

}  // namespace
}  // namespace vqmail
