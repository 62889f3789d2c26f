// KXMail's own files and list texts, kept apart from the windows so they are
// tested natively: the account table and "dbt.tt0", the contacts file
// "dbt.tt1", the padded list column, the toolbar's zones and the start-up
// gate's decision.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vqmail {

// ------------------------------------------------------------- accounts

struct AccountSlot {
  std::wstring Pop3Host, SmtpHost, UserName, Password, Title;
  bool Empty() const {
    return Pop3Host.empty() && SmtpHost.empty() && UserName.empty() && Password.empty() && Title.empty();
  }
  bool operator==(const AccountSlot& o) const {
    return Pop3Host == o.Pop3Host && SmtpHost == o.SmtpHost && UserName == o.UserName && Password == o.Password &&
           Title == o.Title;
  }
};

constexpr int kAccountSlots = 10;
using AccountTable = std::array<AccountSlot, kAccountSlots>;

// The process-wide account table: written only by the settings window.
extern AccountTable MailAccount;

// One line of the account file for a slot, CR LF included: five quoted
// Base64 fields of the trimmed texts.
std::string AccountFileLine(const AccountSlot& slot);
// The whole file for a table: ten lines.
std::string AccountFileBytes(const AccountTable& table);

// What the reader made of an account file: slot k from line k+1. A file of
// fewer than ten lines fills fewer slots; lines past the tenth are left out
// (`extraLines` counts them); a line with fewer than five fields gets empty
// texts for the missing ones.
struct AccountFileContent {
  std::vector<AccountSlot> slots;
  int extraLines = 0;
};
AccountFileContent ParseAccountFile(std::string_view bytes);

// "(" + slot + ")" + title.
std::wstring SlotListLine(int slot, const std::wstring& title);

// ------------------------------------------------------------- text files

// Lines of a stored text file: a line ends at CR or CR LF; a lone LF stays in
// the line. Text after the last line end is a line; the end of the file right
// after a line end adds none.
std::vector<std::string> SplitStoredLines(std::string_view bytes);

// Drops a field's enclosing double quotes (one at each end when present).
std::string_view Unquote(std::string_view field);

// Writes `bytes` to `path` so that the old file stays whole unless the new
// one was written in full: a new file beside it, then put in its place.
// On failure answers false and `error` holds the system's error number.
bool ReplaceFileWith(const std::wstring& path, std::string_view bytes, uint32_t* error = nullptr);

// Reads a whole file; false when it cannot be opened or read.
bool ReadWholeFile(const std::wstring& path, std::string& bytes);

// ------------------------------------------------------------- list texts

// Pads `MailSubject` in place with blanks to 40 bytes of its ANSI form (a
// double-byte character counts 2; nothing when it has 40 or more) and
// answers the padded text.
std::wstring MailsubjectLengChang(std::wstring& MailSubject);

// ------------------------------------------------------------- contacts

// The address padded by MailsubjectLengChang, 3 blanks, the name.
std::wstring ContactEntry(std::wstring address, const std::wstring& name);
// The address in an entry: its text up to the first blank.
std::wstring ContactAddress(const std::wstring& entry);
// The contacts file for a list: one quoted Base64 entry and CR LF per line.
std::string ContactsFileBytes(const std::vector<std::wstring>& entries);
// Entries of a contacts file; lines shorter than two characters are skipped,
// a line that does not decode gives an empty entry.
std::vector<std::wstring> ParseContactsFile(std::string_view bytes);
// Recipients after adding one address: the address alone, or ";" and it.
std::wstring AddRecipient(const std::wstring& mailTo, const std::wstring& address);

// ------------------------------------------------------------- toolbar

// The toolbar zone (1 to 6) that holds a point in twips of the strip, or 0:
// strict bounds, so the bounds themselves belong to no zone.
int ToolbarZone(int x, int y);
enum ToolbarCommand { kZoneCheckMailbox = 1, kZoneSend, kZoneStop, kZoneSet, kZoneDelMail, kZoneEnd };
int ToolbarHoverBitmap(int zone);    // 102 to 107; 101 for none
int ToolbarToolTipString(int zone);  // string ids; 0 for none

// ------------------------------------------------------------- gate

// The start-up gate: the library's answer (only its low 16 bits count), the
// letter it wrote, and the program's folder; exact comparison of the first
// character.
bool GatePasses(int32_t result, char letter, std::string_view programFolder);

}  // namespace vqmail
