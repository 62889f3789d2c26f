// The address-list picker's calls into the host mail program's automation
// objects, late bound as on Windows: the application object by its class
// id, then every member by name through IDispatch.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <string>
#include <utility>
#include <vector>

namespace vqoutlook {

class HostAddressBook {
 public:
  HostAddressBook() = default;
  ~HostAddressBook();
  HostAddressBook(const HostAddressBook&) = delete;
  HostAddressBook& operator=(const HostAddressBook&) = delete;

  // Creates the application object, takes its "Mapi" name space and logs
  // on with profile "Outlook", an empty password, a dialog allowed and a
  // new session. False at the first failing step.
  bool Logon();
  // Appends the names of the address lists 1..Count; false at a failure
  // (the names appended before it stay).
  bool ListAddressLists(std::vector<std::wstring>& names);
  // Appends address and name of every entry of list `list` (from 1):
  // GetFirst, then Count, then GetNext for the rest.
  bool ListAddressEntries(int list, std::vector<std::pair<std::wstring, std::wstring>>& entries);

 private:
  IDispatch* application_ = nullptr;
  IDispatch* nameSpace_ = nullptr;
};

// A picker line: the address padded with blanks to 40 bytes of its ANSI
// form (none when longer), 5 blanks, the display name.
std::wstring PickerEntryLine(const std::wstring& address, const std::wstring& name);
// The address of a picker line: its text up to the first two blanks in a row.
std::wstring PickerLineAddress(const std::wstring& line);
// The recipients field after adding `address`: the address alone when the
// field is empty, else the field, ";" and the address.
std::wstring AddRecipient(const std::wstring& mailTo, const std::wstring& address);

}  // namespace vqoutlook
