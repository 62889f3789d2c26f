/*
 * Lets a Windows test feed and inspect mail servers through the files in their shared folder, and
 * keeps the test's own windows alive while it waits. Paths are built from the environment variable
 * VQ_MAILSERVERS at each call. Messages go in as Maildir files and come back, like the parsed
 * reports, sorted by delivery time; the scripted server and the SMTP dialogue are followed through
 * logs, which ClearLogs empties between steps. PutMessage's counter is the only state kept in
 * memory.
 */
#include "mailservers_client.h"

#include <windows.h>
#include <wincrypt.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <tuple>

namespace vqtesting {

std::string MailServersDir() {
  const char* dir = std::getenv("VQ_MAILSERVERS");
  if (!dir || !*dir) return "";
  // "/tmp/ms" becomes "Z:\tmp\ms".
  std::string path = std::string("Z:") + dir;
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

std::string Maildir() { return MailServersDir() + "\\mail\\" + kMailUser + "\\Maildir"; }

std::string ReadFile(const std::string& path) {
  // Binary mode keeps CR LF as stored, which byte comparisons and hashes depend on. A file that
  // cannot be opened reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

namespace {
std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA found;
  HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    // Skipping directories also drops "." and "..".
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(found.cFileName);
  } while (FindNextFileA(h, &found));
  FindClose(h);
  return names;
}

// Maildir names start with the delivery time; ours are zero-padded counters.
// The mail server's names go on with ".M" and the microseconds, not
// zero-padded: two deliveries in one second at .099999 and .100000 sort the
// wrong way round by name, so the parts are compared as numbers (of a path
// or a bare name; the parsed reports are named after the messages).
std::tuple<unsigned long long, unsigned long long, std::string> DeliveryOrder(const std::string& path) {
  const std::string name = path.substr(path.rfind('\\') + 1);  // npos + 1: the whole name
  const unsigned long long seconds = std::strtoull(name.c_str(), nullptr, 10);
  size_t rest = std::min(name.find('.'), name.size());
  if (rest < name.size()) ++rest;
  unsigned long long micros = 0;
  // "1700000000.M99999P12.host" gives 1700000000, 99999 and "P12.host", so it sorts before the
  // same second with M100000. PutMessage's names have a P after the dot: their microseconds stay 0
  // and the rest of the name decides.
  if (rest < name.size() && name[rest] == 'M') {
    char* end = nullptr;
    micros = std::strtoull(name.c_str() + rest + 1, &end, 10);
    rest = static_cast<size_t>(end - name.c_str());
  }
  return {seconds, micros, name.substr(rest)};
}

std::vector<std::string> SortedMessages() {
  std::vector<std::string> paths;
  // Mail servers move messages from new to cur once they have seen them, so both folders together
  // make up the maildrop.
  for (const char* sub : {"\\cur", "\\new"})
    for (auto& name : FilesIn(Maildir() + sub)) paths.push_back(Maildir() + sub + "\\" + name);
  std::sort(paths.begin(), paths.end(),
            [](const std::string& a, const std::string& b) { return DeliveryOrder(a) < DeliveryOrder(b); });
  return paths;
}
// Keeps names unique and in order when several messages are put within one second.
int put_counter = 0;
}  // namespace

std::vector<std::string> ParsedReports() {
  const std::string dir = MailServersDir() + "\\smtp-parsed";
  std::vector<std::string> names = FilesIn(dir);
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return DeliveryOrder(a) < DeliveryOrder(b); });
  std::vector<std::string> reports;
  for (auto& name : names)
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0)
      reports.push_back(ReadFile(dir + "\\" + name));
  return reports;
}

void ClearMaildrop() {
  for (auto& name : FilesIn(MailServersDir() + "\\smtp-parsed"))
    DeleteFileA((MailServersDir() + "\\smtp-parsed\\" + name).c_str());
  for (auto& path : SortedMessages()) DeleteFileA(path.c_str());
  // Dovecot's own index of the folder goes too: a fresh maildrop.
  for (auto& name : FilesIn(Maildir()))
    if (name.rfind("dovecot", 0) == 0) DeleteFileA((Maildir() + "\\" + name).c_str());
}

void PutMessage(const std::string& bytes) {
  char name[96];
  std::snprintf(name, sizeof name, "%010lu.P%lu_%06d.test", static_cast<unsigned long>(time(nullptr)),
                GetCurrentProcessId(), ++put_counter);
  // The message is written in full under tmp and then moved, so a server looking in new does not
  // find half a message.
  const std::string tmp = Maildir() + "\\tmp\\" + name;
  WriteFile(tmp, bytes);
  MoveFileA(tmp.c_str(), (Maildir() + "\\new\\" + name).c_str());
}

std::vector<std::string> StoredMessages() {
  std::vector<std::string> messages;
  for (auto& path : SortedMessages()) messages.push_back(ReadFile(path));
  return messages;
}

void WriteScript(const std::string& json) { WriteFile(MailServersDir() + "\\pop3-script.json", json); }

std::vector<std::string> ScriptLog() {
  std::istringstream in(ReadFile(MailServersDir() + "\\pop3-script.log"));
  std::vector<std::pair<int, std::string>> all;
  std::string line;
  int last = 0;
  // Each line starts with a connection number. From "1 STAT", "2 LIST" and "2 QUIT" the result is
  // "LIST" and "QUIT", the lines with the highest number.
  while (std::getline(in, line)) {
    const size_t blank = line.find(' ');
    const int number = std::atoi(line.substr(0, blank).c_str());
    last = std::max(last, number);
    all.emplace_back(number, blank == std::string::npos ? "" : line.substr(blank + 1));
  }
  std::vector<std::string> commands;
  for (auto& [number, text] : all)
    if (number == last) commands.push_back(text);
  return commands;
}

void ClearLogs() {
  WriteFile(MailServersDir() + "\\pop3-script.log", "");
  WriteFile(MailServersDir() + "\\smtp.log", "");
}

std::vector<std::string> SmtpDialogue() {
  std::istringstream in(ReadFile(MailServersDir() + "\\smtp.log"));
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

void PumpOnce() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the clock, so one that already holds succeeds even with a limit
  // of zero.
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    // Wakes at once for new input and otherwise after 20 ms, so that a condition that changes
    // without a window message, such as a file appearing, is noticed too.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    PumpOnce();
  }
  return true;
}

std::string JsonField(const std::string& json, const std::string& key, size_t from) {
  // The match needs exactly one blank after the colon. The 4 added below covers two quotes, the
  // colon and that blank: in {"n": 12} the key is found at 1 and the value starts at 6.
  const size_t k = json.find("\"" + key + "\": ", from);
  if (k == std::string::npos) return "<missing " + key + ">";
  size_t v = k + key.size() + 4;
  if (json[v] != '"') return json.substr(v, json.find_first_of(",\n}", v) - v);
  std::string out;
  for (++v; v < json.size() && json[v] != '"'; ++v) {
    if (json[v] != '\\') {
      out += json[v];
      continue;
    }
    ++v;
    switch (json[v]) {
      case 'r':
        out += '\r';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      default:
        // An escaped quote or backslash stands for itself.
        out += json[v];
    }
  }
  return out;
}

std::string Sha256Hex(const std::string& bytes) {
  HCRYPTPROV prov = 0;
  HCRYPTHASH hash = 0;
  std::string hex;
  // CRYPT_VERIFYCONTEXT avoids the need for a stored key container. If a step fails, the chain
  // stops and the result is an empty string.
  if (CryptAcquireContextA(&prov, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT) &&
      CryptCreateHash(prov, CALG_SHA_256, 0, 0, &hash) &&
      CryptHashData(hash, reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()), 0)) {
    BYTE digest[32];
    DWORD n = sizeof digest;
    if (CryptGetHashParam(hash, HP_HASHVAL, digest, &n, 0)) {
      static const char* d = "0123456789abcdef";
      for (DWORD i = 0; i < n; ++i) {
        hex += d[digest[i] >> 4];
        hex += d[digest[i] & 15];
      }
    }
  }
  // The hash belongs to the provider, so it is destroyed first; handles that were never obtained
  // are still 0 and are skipped.
  if (hash) CryptDestroyHash(hash);
  if (prov) CryptReleaseContext(prov, 0);
  return hex;
}

}  // namespace vqtesting
