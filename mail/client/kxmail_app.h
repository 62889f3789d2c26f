// KXMail's windows and the seams other mail features plug into: forms made
// by name, command routines of the main window, the program folder, and the
// program's end.
#pragma once

#include "forms.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kxmail {

class Form2;
class Form3;
class Form6;

// The folder of the running program, without a trailing backslash.
std::wstring ProgramFolder();
// ProgramFolder() + "\" + name.
std::wstring ProgramFile(const wchar_t* name);
// Tests point the program's files at a folder of their own.
void SetProgramFolderForTesting(const std::wstring& folder);

// Tells the user that a file of the program could not be written (or read):
// the text of `stringId`, the path and the system's reason.
void ReportFileError(unsigned stringId, const std::wstring& path, uint32_t error);

// The program's windows, made on first use and kept for the whole run.
Form2& form2();
Form3& form3();
// The address book: made and loaded when shown; closing unloads it.
Form6& form6();
void ShowAddressBook();

// Windows of other features ("Form1" compose, "Form4" viewer, "Form5"
// picker) are made through a factory registered under their name. Without
// one, "Form1" is a stand-in holding the recipients box and the three other
// boxes the main window fills.
using FormFactory = std::function<std::unique_ptr<forms::Form>()>;
void RegisterFormFactory(const char* name, FormFactory factory);
// The form of that name, made (and its window created) on first use; null
// when nothing can make it.
forms::Form* GetForm(const char* name);
// The form when it has been made, else null.
forms::Form* FindForm(const char* name);

// A feature's start-up: runs once, after the main window object exists and
// before the start-up window loads. Declare one at namespace scope:
//   static kxmail::Feature pop3Feature([] { kxmail::form3().StartReceiveSession = ...; });
struct Feature {
  explicit Feature(void (*attach)());
};
void AttachFeatures();

// End: the process ends at once, without closing handlers.
[[noreturn]] void EndProgram();

// The program: the start-up window's load (the gate), then the message loop.
int RunKXMail();

}  // namespace kxmail
