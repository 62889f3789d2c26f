// Runs message files through the receive side's header split and the
// viewer's renderer, and prints for each the kind, the attachment list and
// the page's text as the web view reads it. Used to compare the renderer
// with other mail readers on a corpus of real messages.
//   render_corpus <scratch folder> <message file>...
#include "ansi_code_page.h"
#include "html_document.h"
#include "host_path.h"
#include "mail_data.h"
#include "module2.h"
#include "render_mail_body.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

// A message as a POP3 server delivers it: lines ending in CR LF.
std::string WithCrLf(const std::string& bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')) out += '\r';
    out += bytes[i];
  }
  return out;
}

std::string Utf8(const std::wstring& s) { return vqmail::ToHostPath(s).string(); }

void PlainText(const std::vector<vqweb::Block>& blocks, std::wstring& out) {
  for (const auto& b : blocks) {
    if (b.kind == vqweb::Block::kTable) {
      for (const auto& row : b.rows) {
        for (const auto& cell : row) PlainText(cell, out);
      }
      continue;
    }
    for (const auto& in : b.inlines) {
      if (in.kind == vqweb::Inline::kText) out += in.text;
      if (in.kind == vqweb::Inline::kBreak) out += L" ";
    }
    out += L" ";
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: render_corpus <scratch folder> <message file>...\n");
    return 2;
  }
  const std::wstring scratch = vqmail::FromHostPath(argv[1]);
  std::filesystem::create_directories(argv[1]);
  for (int i = 2; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::wstring raw = vqmail::FromAnsi(WithCrLf(bytes));
    const auto split = vqmail::MailData::ParseMailHeader(raw);
    const std::wstring subject = vqmail::Module2::DecodeMimeWord(split[0]);
    const vqmail::RenderedBody r = vqmail::RenderMailBody(split[3], scratch);
    std::ifstream pageIn(vqmail::ToHostPath(scratch + L"/" + vqmail::kShowPageName), std::ios::binary);
    const std::string page((std::istreambuf_iterator<char>(pageIn)), std::istreambuf_iterator<char>());
    std::wstring text;
    PlainText(vqweb::ParseHtml(vqmail::FromAnsi(page)).blocks, text);
    const char* kinds[] = {"single", "foreign", "own"};
    std::printf("=== %s\nkind: %s\nsubject: %s\nattachments:", argv[i], kinds[static_cast<int>(r.kind)],
                Utf8(subject).c_str());
    for (const auto& a : r.list3) std::printf(" [%s]", Utf8(a).c_str());
    std::printf("\nfiles: %zu\npage: %s\n", r.writtenFiles.size(), Utf8(text).c_str());
    for (const auto& f : r.writtenFiles) std::filesystem::remove(vqmail::ToHostPath(f));
  }
  return 0;
}
