// KXMail's mail store: plain text message files in folders under the
// program folder P: P\MailTemp is the root, P\MailTemp\DefaultMail always
// exists, every other folder of the root is a user folder. A filed message
// is appended to <folder>\<name>.eml, so messages with one name share a file.
//
// Every name that reaches the file system here stays one element inside the
// store: folder names, line texts and subjects that would reach outside it
// (separators, "..", drive colons, device names) are refused or made safe.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vqmail {

class MailStore {
 public:
  static constexpr const wchar_t* kRootName = L"MailTemp";
  static constexpr const wchar_t* kDefaultFolder = L"DefaultMail";

  // `programFolder`: the folder that holds the running program.
  explicit MailStore(std::wstring programFolder);

  const std::wstring& ProgramFolder() const { return program_; }
  std::wstring RootPath() const;                              // P\MailTemp
  std::wstring FolderPath(const std::wstring& folder) const;  // P\MailTemp\folder

  // Creates the root and DefaultMail when missing. False when either is
  // still missing afterwards.
  bool EnsureFolders() const;

  // The folders of the root in the file system's order; plain files skipped.
  std::vector<std::wstring> ListFolders() const;
  bool FolderExists(const std::wstring& folder) const;

  // Creates a user folder. False (nothing made) for a name that is not a
  // safe plain name or that exists already.
  bool AddFolder(const std::wstring& folder) const;
  // Deletes the folder's files and the folder. False when the folder is
  // still there afterwards (it held something else) or the name is not a
  // plain name. DefaultMail is never deleted.
  bool DeleteFolder(const std::wstring& folder) const;
  // Renames a folder inside the root; DefaultMail is never renamed, and the
  // new name must be a safe plain name that does not exist yet.
  bool RenameFolder(const std::wstring& from, const std::wstring& to) const;

  // Names (without ".eml", any case) of the folder's message files, in the
  // file system's order.
  std::vector<std::wstring> ListMessages(const std::wstring& folder) const;

  // Appends `raw` and CR LF, as ANSI bytes, to folder\<MessageFileName of
  // subject>.eml, creating the file when missing. False when nothing could
  // be written.
  bool FileMessage(const std::wstring& folder, const std::wstring& subject, const std::wstring& raw) const;
  // The path FileMessage appends to.
  std::wstring MessagePathForSubject(const std::wstring& folder, const std::wstring& subject) const;

  // Reads folder\line.eml whole (ANSI bytes to text); nothing when it cannot
  // be read. An empty file gives the empty text.
  std::optional<std::wstring> ReadMessage(const std::wstring& folder, const std::wstring& line) const;
  // Moves folder\line.eml into another folder under the same name. Refused
  // (false, nothing changes) when the target holds that name already or is
  // the same folder, or the source is missing.
  bool MoveMessage(const std::wstring& from, const std::wstring& to, const std::wstring& line) const;
  bool DeleteMessage(const std::wstring& folder, const std::wstring& line) const;

  // The path of a listed message file: its name as listed plus ".eml", or
  // the name in the case it has on disk when only the case differs.
  std::wstring MessagePath(const std::wstring& folder, const std::wstring& line) const;

 private:
  std::wstring program_;
};

// A name that stays one element inside its folder: not empty, not "." or
// "..", no separator, no colon, no device name. Names listed from the disk
// pass; text that would leave the folder does not.
bool IsPlainName(const std::wstring& name);

}  // namespace vqmail
