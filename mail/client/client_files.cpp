/*
 * Turns mail accounts and contacts into lines of quoted Base64 text and back, and reads and
 * replaces the files that hold them. Writers and parsers come in pairs that must agree on field
 * order, quotes and line ends; both parsers go through SplitStoredLines. The rest are small rules
 * for recipients, toolbar zones and a gate check, which keep no state.
 */
#include "client_files.h"

#include "ansi_code_page.h"
#include "byte_file.h"
#include "module2.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>

#ifdef _WIN32
#include <windows.h>
#endif

namespace vqmail {

AccountTable MailAccount;

namespace {

std::string Narrow(const std::wstring& base64) {
  // Base64 text is ASCII.
  std::string out;
  out.reserve(base64.size());
  for (wchar_t c : base64) out.push_back(static_cast<char>(c));
  return out;
}

// The step through unsigned char stops sign extension: byte 0xE9 becomes 0x00E9, not 0xFFE9.
std::wstring Widen(std::string_view ascii) {
  std::wstring out;
  out.reserve(ascii.size());
  for (char c : ascii) out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
  return out;
}

std::string EncodeField(std::wstring text) { return Narrow(Module2::Base64EncodeText(text)); }

std::wstring DecodeField(std::string_view field) {
  std::wstring text = Widen(Unquote(field));
  return Module2::Base64DecodeText(text);
}

}  // namespace

// Base64 holds neither commas nor quotes, so no field needs escaping. ParseAccountFile relies on
// this same field order.
std::string AccountFileLine(const AccountSlot& slot) {
  std::string line;
  const std::wstring* fields[] = {&slot.Pop3Host, &slot.SmtpHost, &slot.UserName, &slot.Password, &slot.Title};
  for (int i = 0; i < 5; ++i) {
    if (i) line += ',';
    line += '"' + EncodeField(*fields[i]) + '"';
  }
  return line + "\r\n";
}

std::string AccountFileBytes(const AccountTable& table) {
  std::string bytes;
  for (const AccountSlot& slot : table) bytes += AccountFileLine(slot);
  return bytes;
}

// Lines beyond kAccountSlots are only counted. A short line leaves its remaining fields at their
// defaults, fields after the fifth are ignored, and an empty line still takes up a slot, which
// keeps later accounts in their places.
AccountFileContent ParseAccountFile(std::string_view bytes) {
  AccountFileContent content;
  for (const std::string& line : SplitStoredLines(bytes)) {
    if (static_cast<int>(content.slots.size()) == kAccountSlots) {
      ++content.extraLines;
      continue;
    }
    std::wstring* fields[5];
    AccountSlot slot;
    fields[0] = &slot.Pop3Host;
    fields[1] = &slot.SmtpHost;
    fields[2] = &slot.UserName;
    fields[3] = &slot.Password;
    fields[4] = &slot.Title;
    size_t start = 0;
    // The <= lets a trailing comma yield one last empty field: for "a," start becomes 2, equal to
    // the size. Without a comma, start ends one past the size and stops the loop.
    for (int i = 0; i < 5 && start <= line.size(); ++i) {
      size_t comma = line.find(',', start);
      if (comma == std::string::npos) comma = line.size();
      *fields[i] = DecodeField(std::string_view(line).substr(start, comma - start));
      start = comma + 1;
    }
    content.slots.push_back(std::move(slot));
  }
  return content;
}

std::wstring SlotListLine(int slot, const std::wstring& title) { return L"(" + std::to_wstring(slot) + L")" + title; }

// A CR ends a line and takes a following LF with it; a lone LF stays in the text. "a\r\nb" gives
// "a" and "b", while "a\r\n" gives just "a", with no empty line after it.
std::vector<std::string> SplitStoredLines(std::string_view bytes) {
  std::vector<std::string> lines;
  std::string line;
  size_t i = 0;
  bool open = false;
  while (i < bytes.size()) {
    const char c = bytes[i++];
    if (c == '\r') {
      if (i < bytes.size() && bytes[i] == '\n') ++i;
      lines.push_back(std::move(line));
      line.clear();
      open = false;
    } else {
      line.push_back(c);
      open = true;
    }
  }
  if (open) lines.push_back(std::move(line));
  return lines;
}

// Takes at most one quote off each end. A lone quote is used up by the first test, hence the
// second check for empty.
std::string_view Unquote(std::string_view field) {
  if (!field.empty() && field.front() == '"') field.remove_prefix(1);
  if (!field.empty() && field.back() == '"') field.remove_suffix(1);
  return field;
}

// An empty file succeeds with empty bytes. After a failed read the content of bytes must not be
// used.
bool ReadWholeFile(const std::wstring& path, std::string& bytes) {
  ByteFile f;
  if (!f.OpenRead(path)) return false;
  const int64_t n = f.Length();
  if (n < 0) return false;
  bytes.assign(static_cast<size_t>(n), '\0');
  return n == 0 || f.ReadExactly(bytes.data(), bytes.size());
}

// Writes a neighbour file first and then moves it over the target, so the old content stays until
// the new is complete. error may be null; it gets 0 on success.
bool ReplaceFileWith(const std::wstring& path, std::string_view bytes, uint32_t* error) {
  const std::wstring fresh = path + L".new";
  // The caller's error code is taken as the argument, before the removal can overwrite it.
  auto fail = [&](uint32_t code) {
    if (error) *error = code;
#ifdef _WIN32
    DeleteFileW(fresh.c_str());
#else
    std::error_code ec;
    std::filesystem::remove(std::filesystem::path(fresh), ec);
#endif
    return false;
  };
  {
    ByteFile f;
    if (!f.Create(fresh)) {
#ifdef _WIN32
      const uint32_t code = GetLastError();
#else
      const uint32_t code = static_cast<uint32_t>(errno);
#endif
      // Not even the new file could be made: nothing to remove.
      if (error) *error = code ? code : 5;
      return false;
    }
    // A failed Close counts as a failed write. The file has to be closed before the move below.
    if (!f.Write(bytes.data(), bytes.size()) || !f.Close()) return fail(static_cast<uint32_t>(errno ? errno : 5));
  }
#ifdef _WIN32
  if (!MoveFileExW(fresh.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return fail(GetLastError());
#else
  std::error_code ec;
  std::filesystem::rename(std::filesystem::path(fresh), std::filesystem::path(path), ec);
  if (ec) return fail(static_cast<uint32_t>(ec.value()));
#endif
  if (error) *error = 0;
  return true;
}

// Pads to 40 bytes as measured in ANSI, not to 40 characters: ten characters of two bytes each
// measure 20 and get 20 spaces. Longer text is left uncut. The argument itself is changed as well.
std::wstring MailsubjectLengChang(std::wstring& MailSubject) {
  const size_t n = ToAnsi(MailSubject).size();
  if (n < 40) MailSubject.append(40 - n, L' ');
  return MailSubject;
}

std::wstring ContactEntry(std::wstring address, const std::wstring& name) {
  return MailsubjectLengChang(address) + L"   " + name;
}

// Undoes ContactEntry: even an address too long for padding is followed by three spaces. An entry
// without a space is returned whole.
std::wstring ContactAddress(const std::wstring& entry) { return entry.substr(0, entry.find(L' ')); }

std::string ContactsFileBytes(const std::vector<std::wstring>& entries) {
  std::string bytes;
  for (const std::wstring& e : entries) bytes += '"' + EncodeField(e) + "\"\r\n";
  return bytes;
}

// Drops the first and last character of each line as the quotes; a line of just two quotes gives
// an empty entry.
std::vector<std::wstring> ParseContactsFile(std::string_view bytes) {
  std::vector<std::wstring> entries;
  for (const std::string& line : SplitStoredLines(bytes)) {
    if (line.size() < 2) continue;  // an empty last line of a hand-edited file
    std::wstring text = Widen(std::string_view(line).substr(1, line.size() - 2));
    entries.push_back(Module2::Base64DecodeText(text));
  }
  return entries;
}

std::wstring AddRecipient(const std::wstring& mailTo, const std::wstring& address) {
  return mailTo.empty() ? address : mailTo + L";" + address;
}

// All limits are exclusive, so a point on a border is in no zone: x = 1650 gives 0, x = 1651 gives
// 2.
int ToolbarZone(int x, int y) {
  if (!(120 < y && y < 1100)) return 0;
  static const int bounds[] = {270, 1650, 2860, 3990, 5130, 6540, 7850};
  for (int zone = 1; zone <= 6; ++zone)
    if (bounds[zone - 1] < x && x < bounds[zone]) return zone;
  return 0;
}

// Zones 1 to 6 give 102 to 107; anything else gives 101.
int ToolbarHoverBitmap(int zone) { return zone >= 1 && zone <= 6 ? 101 + zone : 101; }

// Entry 0 is a filler so that the zone indexes the table directly.
int ToolbarToolTipString(int zone) {
  static const int ids[] = {0, 109, 111, 113, 112, 110, 105};
  return zone >= 1 && zone <= 6 ? ids[zone] : 0;
}

// Only the low 16 bits count, so 0x10000 fails. The letter must match in case too, and an empty
// folder fails before front() is reached.
bool GatePasses(int32_t result, char letter, std::string_view programFolder) {
  if ((result & 0xFFFF) == 0) return false;
  return !programFolder.empty() && programFolder.front() == letter;
}

}  // namespace vqmail
