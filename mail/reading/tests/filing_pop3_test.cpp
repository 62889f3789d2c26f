// Received messages filed end to end: the main window's POP3 session
// fetches them from Dovecot on the loopback, then they are filed by the
// Remove Mail button and by a drop on the tree, without and with the
// deletion on the server, and a filed message is listed and read back.
#include "kxmail_reading.h"

#include "ansi_code_page.h"
#include "client_files.h"
#include "kxmail_app.h"
#include "kxmail_forms.h"
#include "mailservers_client.h"
#include "message_arrays.h"
#include "program_driver.h"
#include "web_view.h"

#include <winsock2.h>

#include <gtest/gtest.h>
#include <objbase.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace kxmail {
namespace {

namespace fs = std::filesystem;
using forms::Event;
using forms::EventArgs;
using namespace std::chrono_literals;

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Message(const std::string& subject, const std::string& body) {
  return "From: Ann Sender <ann@example.org>\r\nTo: tester@example.org\r\nSubject: " + subject + "\r\nMessage-ID: <" +
         body + "@test>\r\n\r\n" + body + "\r\n";
}

// The message count the POP3 server on `host`:110 reports for the test user
// (a short dialogue of its own); -1 when it cannot be asked.
int ServedCount(const char* host) {
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return -1;
  int count = -1;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(110);
  a.sin_addr.s_addr = inet_addr(host);
  DWORD timeout = 5000;
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
  const auto reply = [&]() -> std::string {
    std::string r;
    char c;
    while (recv(s, &c, 1, 0) == 1) {
      r += c;
      if (c == '\n') break;
    }
    return r;
  };
  const auto say = [&](const std::string& line) {
    const std::string l = line + "\r\n";
    send(s, l.data(), static_cast<int>(l.size()), 0);
    return reply();
  };
  if (s != INVALID_SOCKET && connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      reply().rfind("+OK", 0) == 0 && say(std::string("USER ") + vqtesting::kMailUser).rfind("+OK", 0) == 0 &&
      say(std::string("PASS ") + vqtesting::kMailPassword).rfind("+OK", 0) == 0) {
    const std::string stat = say("STAT");
    if (stat.rfind("+OK ", 0) == 0) count = std::atoi(stat.c_str() + 4);
    say("QUIT");
  }
  if (s != INVALID_SOCKET) closesocket(s);
  WSACleanup();
  return count;
}

class FilingPop3 : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(vqtesting::MailServersDir().empty()) << "started without the mail servers";
    vqtesting::ClearMaildrop();
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    program_ = fs::path(temp) / ("kxmail-filing-" + std::to_string(GetCurrentProcessId()));
    fs::remove_all(program_);
    fs::create_directories(program_ / "MailTemp" / "DefaultMail");
    for (const char* folder : {"A", "B", "C"}) fs::create_directories(program_ / "MailTemp" / folder);
    SetProgramFolderForTesting(program_.wstring());
    AttachFeatures();
    ASSERT_TRUE(form3().Create());
    form3().Show();
    // VQ_POP3_HOST: servers started on another loopback address by hand.
    char host[64] = {};
    if (!GetEnvironmentVariableA("VQ_POP3_HOST", host, sizeof host)) lstrcpyA(host, vqtesting::kMailHost);
    const std::wstring h = vqmail::FromAnsi(host);
    vqmail::MailAccount[0] = {h, h, L"tester", L"kx-pop-secret", L"Loopback"};
    form3().RefillAccounts();
    form3().SetListIndex("Combo1", 0);
    host_ = vqmail::ToAnsi(h);
  }
  // The loopback ports belong to the machine: when the server there is not
  // the one this test filled, the test cannot run (and must touch nothing).
  bool ServesOurMaildrop() {
    const int served = ServedCount(host_.c_str());
    return served == static_cast<int>(vqtesting::StoredMessages().size());
  }
  std::string host_;
  void TearDown() override { fs::remove_all(program_); }

  int NodeOf(const std::wstring& text) {
    for (size_t i = 0; i < Tree().nodes().size(); ++i) {
      if (Tree().nodes()[i].text == text) return static_cast<int>(i) + 1;
    }
    return 0;
  }
  void SelectLine(int line) {
    Form3& f = form3();
    for (int i = 0; i < f.ListCount("lstMessages"); ++i) f.SetSelected("lstMessages", i, false);
    f.SetListIndex("lstMessages", line);
    f.SetSelected("lstMessages", line, true);
  }
  void DropOnNode(int node) {
    Form3& f = form3();
    ClickNode(node);
    RECT lr, tr;
    GetWindowRect(f.Control("lstMessages"), &lr);
    GetWindowRect(f.Control("TreeView1"), &tr);
    EventArgs up;
    up.button = 1;
    up.x = MulDiv((tr.left + 30) - lr.left, 1440, f.dpi());
    up.y = MulDiv(30, 1440, f.dpi());
    f.Raise("lstMessages", Event::MouseUp, up);
  }
  fs::path program_;
};

TEST_F(FilingPop3, ReceivedMessagesFiledByButtonAndByDropWithAndWithoutServerDeletion) {
  Form3& f = form3();
  const std::vector<std::string> sent = {Message("Weekly: report", "first"), Message("Weekly: report", "second"),
                                         Message("Keep me", "third"), Message("Delete me", "fourth")};
  for (const auto& m : sent) vqtesting::PutMessage(m);
  ASSERT_EQ(vqtesting::StoredMessages().size(), 4u);
  if (!ServesOurMaildrop()) GTEST_SKIP() << "another checkout's servers hold the loopback ports";
  f.Raise("cmdCheckMailbox", Event::Click);
  ASSERT_TRUE(vqtesting::PumpUntil([&] { return f.Text("Label1") == L"4"; }, 30s))
      << "the POP3 server on 127.0.0.1:110 did not serve this test's maildrop";
  ASSERT_EQ(f.ListCount("lstMessages"), 4);
  // Nothing is deleted from a maildrop that is not this test's (the loopback
  // ports are the machine's): every message must be the one put there.
  for (size_t i = 0; i < sent.size(); ++i) ASSERT_EQ(vqmail::ToAnsi(MailRawText[i]), sent[i]) << i;
  // The folders take nodes 3 to 6 in the listing's order: the button files
  // into node 4, a drop into node 6 (the first index a drop takes).
  ASSERT_GE(Tree().nodes().size(), 6u);
  const int a = 4, c = 6;
  const fs::path A = program_ / "MailTemp" / Tree().Node(a)->text;
  const fs::path C = program_ / "MailTemp" / Tree().Node(c)->text;

  // By button, no deletion: both "Weekly: report" messages share one file.
  for (int line : {0, 1}) {
    ClickNode(a);
    SelectLine(line);
    f.Raise("Image5", Event::Click);
  }
  EXPECT_EQ(ReadAll(A / "Weekly_ report.eml"), sent[0] + "\r\n" + sent[1] + "\r\n");
  // By a drop, no deletion.
  SelectLine(2);
  DropOnNode(c);
  EXPECT_EQ(ReadAll(C / "Keep me.eml"), sent[2] + "\r\n");
  EXPECT_EQ(vqtesting::StoredMessages().size(), 4u);

  // By a drop with the server deletion: the file first, then the message
  // leaves the server and its line the list when the delete session ends.
  f.SetValue("Check1", 1);
  SelectLine(3);
  DropOnNode(c);
  EXPECT_EQ(ReadAll(C / "Delete me.eml"), sent[3] + "\r\n");
  ASSERT_TRUE(vqtesting::PumpUntil([&] { return f.ListCount("lstMessages") == 3; }, 60s));
  const auto left = vqtesting::StoredMessages();
  ASSERT_EQ(left.size(), 3u);
  for (const auto& m : left) EXPECT_EQ(m.find("fourth"), std::string::npos);

  // By button with the server deletion.
  ClickNode(a);
  SelectLine(2);
  f.Raise("Image5", Event::Click);
  ASSERT_TRUE(vqtesting::PumpUntil([&] { return f.ListCount("lstMessages") == 2; }, 60s));
  EXPECT_EQ(vqtesting::StoredMessages().size(), 2u);
  EXPECT_TRUE(fs::exists(A / "Keep me.eml"));
  f.SetValue("Check1", 0);

  // The folder listed and its shared file read: the first message's header,
  // everything after it as the body.
  ClickNode(a);
  f.Raise("TreeView1", Event::DblClick);
  int shared = -1;
  for (int i = 0; i < f.ListCount("lstMessages"); ++i) {
    if (f.ListItem("lstMessages", i) == L"Weekly_ report") shared = i;
  }
  ASSERT_GE(shared, 0);
  SelectLine(shared);
  vqtest::SaveScreenshot(f.hwnd(), "kxmail_filed_listing");
  f.Raise("cmdReadMessage", Event::Click);
  ASSERT_FALSE(OpenViewers().empty());
  Form4* v = OpenViewers().back();
  EXPECT_EQ(v->Text("txtSender"), L"ann@example.org");
  EXPECT_EQ(v->Text("txtSubject"), L"Weekly: report");
  // The page: everything after the first message's header, the second message included.
  HWND view = v->Control("WebBrowser1");
  ASSERT_TRUE(vqtesting::PumpUntil([&] { return vqweb::WebViewLayout(view) != nullptr; }, 5s));
  std::wstring text;
  for (const auto& item : vqweb::WebViewLayout(view)->items) text += item.text + L" ";
  EXPECT_LT(text.find(L"first"), text.find(L"second"));
  EXPECT_NE(text.find(L"second"), std::wstring::npos);
  vqtest::SaveScreenshot(v->hwnd(), "viewer_shared_file");
  v->Raise("Image2", Event::Click);
}

// Real-world messages (Python's test suite, libpython3.11-testsuite) through
// the receive path: served by Dovecot, fetched by the main window's session,
// each opened in the viewer and closed.
TEST_F(FilingPop3, PythonTestMessagesThroughTheReceivePathAndTheViewer) {
  const fs::path corpus = "Z:\\usr\\lib\\python3.11\\test\\test_email\\data";
  if (!fs::is_directory(corpus)) GTEST_SKIP() << "libpython3.11-testsuite is not installed";
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(corpus)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("msg_", 0) != 0) continue;
    std::string bytes = ReadAll(e.path()), crlf;
    for (size_t i = 0; i < bytes.size(); ++i) {
      if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')) crlf += '\r';
      crlf += bytes[i];
    }
    vqtesting::PutMessage(crlf);
    names.push_back(name);
  }
  Form3& f = form3();
  if (!ServesOurMaildrop()) GTEST_SKIP() << "another checkout's servers hold the loopback ports";
  f.Raise("cmdCheckMailbox", Event::Click);
  const std::wstring count = std::to_wstring(names.size());
  ASSERT_TRUE(vqtesting::PumpUntil([&] { return f.Text("Label1") == count; }, 60s));
  ASSERT_EQ(f.ListCount("lstMessages"), static_cast<int>(names.size()));
  for (int i = 0; i < f.ListCount("lstMessages"); ++i) {
    SelectLine(i);
    f.Raise("cmdReadMessage", Event::Click);
    ASSERT_FALSE(OpenViewers().empty()) << names[static_cast<size_t>(i)];
    Form4* v = OpenViewers().back();
    HWND view = v->Control("WebBrowser1");
    EXPECT_TRUE(vqtesting::PumpUntil([&] { return vqweb::WebViewLayout(view) != nullptr; }, 5s)) << i;
    v->Raise("Image2", Event::Click);
  }
  EXPECT_EQ(vqtesting::StoredMessages().size(), names.size());
}

}  // namespace
}  // namespace kxmail
