// Real-world messages: the MIME test messages of Python's test suite (the
// Debian package libpython3.11-testsuite) through the header split, the
// renderer and the page reading, under the sanitizers. Every file written
// must be the page or a usable part name inside the scratch folder.
#include "ansi_code_page.h"
#include "html_document.h"
#include "host_path.h"
#include "mail_data.h"
#include "module2.h"
#include "render_mail_body.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

namespace vqmail {
namespace {

namespace fs = std::filesystem;

const char kCorpus[] = "/usr/lib/python3.11/test/test_email/data";

TEST(Corpus, PythonTestMessagesRenderWithoutFault) {
  if (!fs::is_directory(kCorpus)) GTEST_SKIP() << "libpython3.11-testsuite is not installed";
  std::random_device rd;
  const fs::path scratch = fs::temp_directory_path() / ("corpus-" + std::to_string(rd())) / "TempFolder";
  fs::create_directories(scratch);
  size_t messages = 0, pages = 0;
  for (const auto& e : fs::directory_iterator(kCorpus)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("msg_", 0) != 0) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string crlf;
    for (size_t i = 0; i < bytes.size(); ++i) {
      if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')) crlf += '\r';
      crlf += bytes[i];
    }
    const auto split = MailData::ParseMailHeader(FromAnsi(crlf));
    Module2::DecodeMimeWord(split[0]);
    const RenderedBody r = RenderMailBody(split[3], FromHostPath(scratch));
    ++messages;
    if (r.pageShown) ++pages;
    for (const auto& f : r.writtenFiles) {
      const fs::path p = ToHostPath(f);
      EXPECT_EQ(p.parent_path(), scratch) << name;
      const std::wstring leaf = FromHostPath(p.filename());
      EXPECT_TRUE(leaf == kShowPageName || IsUsablePartName(leaf)) << name;
    }
    std::ifstream pageIn(scratch / "show.html", std::ios::binary);
    const std::string page((std::istreambuf_iterator<char>(pageIn)), std::istreambuf_iterator<char>());
    vqweb::ParseHtml(FromAnsi(page));
    for (const auto& f : fs::directory_iterator(scratch)) fs::remove(f.path());
  }
  EXPECT_GT(messages, 40u);
  EXPECT_EQ(pages, messages);  // every message gives a page
  fs::remove_all(scratch.parent_path());
}

}  // namespace
}  // namespace vqmail
