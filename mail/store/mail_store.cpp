/*
 * Turns folder names, message lines and subjects into paths below the program folder and does the
 * directory and file work on them. The object holds nothing but the program folder, so each call
 * looks at the disk afresh and no cache has to be kept in step. Operations check their names
 * before they touch a path: IsPlainName for names that may already be on disk, IsSafeLeafName for
 * names about to be created, MessageFileName for subjects. File system queries take an error_code,
 * so trouble comes back as false, a shorter list or no value. EnsureFolders has to succeed before
 * DefaultMail can take messages.
 */
#include "mail_store.h"

#include "ansi_code_page.h"
#include "file_names.h"
#include "host_path.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>

namespace vqmail {
namespace fs = std::filesystem;
namespace {

// HasEmlExtension, ListMessages and MessagePath write its length as a plain 4, so a change here
// must be made there too.
constexpr wchar_t kExtension[] = L".eml";

// Folds A to Z only and ignores the locale: "X" equals "x", but "É" and "é" stay different.
wchar_t AsciiLower(wchar_t c) { return (c >= L'A' && c <= L'Z') ? c + (L'a' - L'A') : c; }

bool EqualNoCase(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

// The size test comes first because size() - 4 would wrap on a shorter name. A file called just
// ".eml" passes.
bool HasEmlExtension(const std::wstring& name) {
  return name.size() >= 4 && EqualNoCase(name.substr(name.size() - 4), kExtension);
}

bool IsDirectory(const std::wstring& path) {
  std::error_code ec;
  return fs::is_directory(ToHostPath(path), ec);
}

bool IsRegularFile(const std::wstring& path) {
  std::error_code ec;
  return fs::is_regular_file(ToHostPath(path), ec);
}

// Binary mode keeps the CR LF pairs as they are, and append mode creates a missing file. Closing
// before the last test makes a failed flush count as a failure too.
bool AppendBytes(const std::wstring& path, const std::string& bytes) {
  std::ofstream out(ToHostPath(path), std::ios::binary | std::ios::app);
  if (!out) return false;
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  return !out.fail();
}

}  // namespace

// The backslash and colon are refused on every host, not just where they have a meaning in paths.
bool IsPlainName(const std::wstring& name) {
  if (name.empty() || name == L"." || name == L"..") return false;
  if (name.find_first_of(L"/\\:") != std::wstring::npos) return false;
  if (name.find(L'\0') != std::wstring::npos) return false;
  return !IsDeviceName(name);
}

MailStore::MailStore(std::wstring programFolder) : program_(std::move(programFolder)) {}

std::wstring MailStore::RootPath() const { return JoinPath(program_, kRootName); }

std::wstring MailStore::FolderPath(const std::wstring& folder) const { return JoinPath(RootPath(), folder); }

bool MailStore::EnsureFolders() const {
  std::error_code ec;
  // The root comes first because create_directory makes one level only. Errors are dropped here,
  // since the final check of both folders decides the answer.
  if (!IsDirectory(RootPath())) fs::create_directory(ToHostPath(RootPath()), ec);
  if (!IsDirectory(FolderPath(kDefaultFolder))) fs::create_directory(ToHostPath(FolderPath(kDefaultFolder)), ec);
  return IsDirectory(RootPath()) && IsDirectory(FolderPath(kDefaultFolder));
}

std::vector<std::wstring> MailStore::ListFolders() const {
  std::vector<std::wstring> out;
  std::error_code ec;
  for (fs::directory_iterator it(ToHostPath(RootPath()), ec), end; !ec && it != end; it.increment(ec)) {
    // The entry has its own error code, so one unreadable entry is skipped without ending the
    // loop, which stops on `ec`.
    std::error_code dec;
    if (!it->is_directory(dec)) continue;
    out.push_back(FromHostPath(it->path().filename()));
  }
  return out;
}

bool MailStore::FolderExists(const std::wstring& folder) const {
  return IsPlainName(folder) && IsDirectory(FolderPath(folder));
}

bool MailStore::AddFolder(const std::wstring& folder) const {
  if (!IsSafeLeafName(folder)) return false;
  std::error_code ec;
  if (fs::exists(ToHostPath(FolderPath(folder)), ec)) return false;
  return fs::create_directory(ToHostPath(FolderPath(folder)), ec);
}

bool MailStore::DeleteFolder(const std::wstring& folder) const {
  // The comparison ignores case because "defaultmail" names the same folder on hosts that ignore
  // case.
  if (!IsPlainName(folder) || EqualNoCase(folder, kDefaultFolder)) return false;
  const fs::path dir = ToHostPath(FolderPath(folder));
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return false;
  // The files of the folder ("*.*"); a subfolder someone put there stays,
  // and then so does the folder.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code fec;
    // is_regular_file follows links, so a link whose target is gone needs the second test.
    // Removing a link leaves its target alone. A file that can't be removed shows up below, when
    // the folder fails to go.
    if (it->is_regular_file(fec) || it->is_symlink(fec)) fs::remove(it->path(), fec);
  }
  fs::remove(dir, ec);
  return !fs::exists(dir, ec);
}

bool MailStore::RenameFolder(const std::wstring& from, const std::wstring& to) const {
  // The old name gets the looser check, so a folder already on disk as "a*" can still be renamed
  // to something better.
  if (!IsPlainName(from) || EqualNoCase(from, kDefaultFolder) || !IsSafeLeafName(to)) return false;
  std::error_code ec;
  if (!IsDirectory(FolderPath(from))) return false;
  // Without this test a rename could replace an empty folder of that name on POSIX hosts.
  if (fs::exists(ToHostPath(FolderPath(to)), ec)) return false;
  fs::rename(ToHostPath(FolderPath(from)), ToHostPath(FolderPath(to)), ec);
  return !ec;
}

std::vector<std::wstring> MailStore::ListMessages(const std::wstring& folder) const {
  std::vector<std::wstring> out;
  if (!IsPlainName(folder)) return out;
  std::error_code ec;
  for (fs::directory_iterator it(ToHostPath(FolderPath(folder)), ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code fec;
    if (it->is_directory(fec)) continue;
    const std::wstring name = FromHostPath(it->path().filename());
    if (!HasEmlExtension(name)) continue;
    out.push_back(name.substr(0, name.size() - 4));
  }
  return out;
}

std::wstring MailStore::MessagePathForSubject(const std::wstring& folder, const std::wstring& subject) const {
  // The folder isn't checked here; FileMessage does that before it calls. Subject "a/b" gives
  // "a_b.eml".
  return JoinPath(FolderPath(folder), MessageFileName(subject) + kExtension);
}

bool MailStore::FileMessage(const std::wstring& folder, const std::wstring& subject, const std::wstring& raw) const {
  if (!FolderExists(folder)) return false;
  // `raw` usually ends in CR LF itself, and then the added pair leaves a blank line before the
  // next message in the file.
  return AppendBytes(MessagePathForSubject(folder, subject), ToAnsi(raw) + "\r\n");
}

std::wstring MailStore::MessagePath(const std::wstring& folder, const std::wstring& line) const {
  const std::wstring direct = JoinPath(FolderPath(folder), line + kExtension);
  if (IsRegularFile(direct)) return direct;
  // Hosts whose names keep their case: find "line" with ".eml" in any case.
  std::error_code ec;
  for (fs::directory_iterator it(ToHostPath(FolderPath(folder)), ec), end; !ec && it != end; it.increment(ec)) {
    const std::wstring name = FromHostPath(it->path().filename());
    // The extension test guards size() - 4. The rest must match exactly: line "x" finds "x.EML"
    // but not "X.EML".
    if (HasEmlExtension(name) && name.compare(0, name.size() - 4, line) == 0 && name.size() == line.size() + 4) {
      return JoinPath(FolderPath(folder), name);
    }
  }
  // Nothing matched, so the path may not exist; callers test it with IsRegularFile.
  return direct;
}

std::optional<std::wstring> MailStore::ReadMessage(const std::wstring& folder, const std::wstring& line) const {
  // The check sees the whole file name, so an empty line passes as ".eml" while a separator in the
  // line is still refused.
  if (!IsPlainName(folder) || !IsPlainName(line + kExtension)) return std::nullopt;
  const std::wstring path = MessagePath(folder, line);
  if (!IsRegularFile(path)) return std::nullopt;
  std::ifstream in(ToHostPath(path), std::ios::binary);
  if (!in) return std::nullopt;
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return FromAnsi(bytes);
}

bool MailStore::MoveMessage(const std::wstring& from, const std::wstring& to, const std::wstring& line) const {
  if (!FolderExists(from) || !FolderExists(to) || !IsPlainName(line + kExtension)) return false;
  if (EqualNoCase(from, to)) return false;
  const std::wstring source = MessagePath(from, line);
  // The target takes the lower-case extension, so "x.EML" arrives as "x.eml".
  const std::wstring target = JoinPath(FolderPath(to), line + kExtension);
  std::error_code ec;
  // The target is tested first because rename would replace an existing file.
  if (!IsRegularFile(source) || fs::exists(ToHostPath(target), ec)) return false;
  fs::rename(ToHostPath(source), ToHostPath(target), ec);
  return !ec;
}

bool MailStore::DeleteMessage(const std::wstring& folder, const std::wstring& line) const {
  if (!IsPlainName(folder) || !IsPlainName(line + kExtension)) return false;
  const std::wstring path = MessagePath(folder, line);
  if (!IsRegularFile(path)) return false;
  std::error_code ec;
  return fs::remove(ToHostPath(path), ec);
}

}  // namespace vqmail
