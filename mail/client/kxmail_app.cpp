/*
 * Keeps the message texts, the program folder, the windows and the features that plug into them,
 * and starts the program. Features and form factories collect in function-local statics, and
 * RunKXMail attaches the features before it creates the settings window, whose load handler
 * decides whether the message loop is reached. Form2, Form3 and Form6 have one object each, made
 * on first use; other windows are made by name through GetForm, and a map owns them.
 */
#include "kxmail_app.h"

#include "kxmail_forms.h"
#include "message_arrays.h"

#include <map>
#include <string>
#include <vector>

namespace kxmail {

std::vector<std::wstring> MailRawText(kMessageEntries);
std::vector<std::wstring> MailBodyText(kMessageEntries);
std::vector<std::wstring> MailFromText(kMessageEntries);
std::vector<std::wstring> MailSubjectText(kMessageEntries);

// Only the length of MailRawText is tested, so the four arrays must have equal lengths. Index 5
// with five entries grows all four to six, and references to elements may not survive that.
void EnsureMessageEntry(size_t index) {
  if (index < MailRawText.size()) return;
  for (auto* a : {&MailRawText, &MailBodyText, &MailFromText, &MailSubjectText}) a->resize(index + 1);
}

namespace {

std::wstring& FolderOverride() {
  static std::wstring folder;
  return folder;
}

// Built on its first call, so a registration at namespace scope in another source works whatever
// the order of static initialisation.
std::map<std::string, FormFactory>& Factories() {
  static std::map<std::string, FormFactory> f;
  return f;
}

std::map<std::string, std::unique_ptr<forms::Form>>& MadeForms() {
  static std::map<std::string, std::unique_ptr<forms::Form>> m;
  return m;
}

std::vector<void (*)()>& Features() {
  static std::vector<void (*)()> f;
  return f;
}

// The compose window until the compose feature registers its own: the four
// boxes the main window and the address book fill, and the book's button.
class ComposeStandIn : public forms::Form {
 public:
  ComposeStandIn() : forms::Form(ComposeStandInSpec()) {
    On("Form", Event::Load, [this](forms::EventArgs&) {
      SetCaption(forms::LoadResString(101));
      SetPictureByName("Image6", L"save1");
      SetPictureByName("Image2", L"close1");
      SetToolTip("Image6", forms::LoadResString(103));
      SetToolTip("Image2", forms::LoadResString(105));
    });
    On("Image6", Event::Click, [](forms::EventArgs&) { ShowAddressBook(); });
    On("Image2", Event::Click, [this](forms::EventArgs&) {
      form3().Show();
      Hide();
    });
    On("Form", Event::Unload, [this](forms::EventArgs& a) {
      a.cancel = true;
      form3().Show();
      Hide();
    });
  }
  using Event = forms::Event;
};

}  // namespace

std::wstring ProgramFolder() {
  if (!FolderOverride().empty()) return FolderOverride();
  wchar_t path[MAX_PATH * 2] = {0};
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH * 2);
  std::wstring s(path, n);
  const size_t slash = s.find_last_of(L'\\');
  return slash == std::wstring::npos ? s : s.substr(0, slash);
}

std::wstring ProgramFile(const wchar_t* name) { return ProgramFolder() + L"\\" + name; }

void SetProgramFolderForTesting(const std::wstring& folder) { FolderOverride() = folder; }

void ReportFileError(unsigned stringId, const std::wstring& path, uint32_t error) {
  std::wstring text = forms::LoadResString(stringId) + L"\r\n\r\n" + path;
  // FormatMessageW allocates the text itself, hence the address of the pointer and the LocalFree.
  // With error 0, or one without a system text, the box shows just the string and the path.
  wchar_t* reason = nullptr;
  if (error &&
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, error, 0, reinterpret_cast<wchar_t*>(&reason), 0, nullptr) &&
      reason) {
    text += L"\r\n";
    text += reason;
    LocalFree(reason);
  }
  MessageBoxW(GetActiveWindow(), text.c_str(), L"KXMail", MB_OK | MB_ICONEXCLAMATION);
}

Form2& form2() {
  static Form2* form = new Form2();  // lives until the process ends
  return *form;
}

Form3& form3() {
  static Form3* form = new Form3();
  return *form;
}

Form6& form6() {
  static Form6* form = new Form6();
  return *form;
}

void ShowAddressBook() {
  // Loading reads the contacts file anew each time the book opens.
  if (form6().Create()) form6().Show();
}

void RegisterFormFactory(const char* name, FormFactory factory) { Factories()[name] = std::move(factory); }

forms::Form* FindForm(const char* name) {
  auto it = MadeForms().find(name);
  return it == MadeForms().end() ? nullptr : it->second.get();
}

forms::Form* GetForm(const char* name) {
  forms::Form* form = FindForm(name);
  if (!form) {
    std::unique_ptr<forms::Form> made;
    auto it = Factories().find(name);
    if (it != Factories().end() && it->second) {
      made = it->second();
    } else if (std::string(name) == "Form1") {
      made = std::make_unique<ComposeStandIn>();
    }
    if (!made) return nullptr;
    form = made.get();
    // The map owns the form before Create runs, so after a failed Create the object stays and the
    // next call tries it again.
    MadeForms()[name] = std::move(made);
  }
  return form->Create() ? form : nullptr;
}

Feature::Feature(void (*attach)()) { Features().push_back(attach); }

void AttachFeatures() {
  static bool done = false;
  if (done) return;
  // Set before the loop, so a feature that calls this while attaching does not start a second
  // round.
  done = true;
  for (auto attach : Features()) attach();
}

void EndProgram() { ExitProcess(0); }

int RunKXMail() {
  // Features come first because the settings window's load may already show the main window, which
  // calls their hooks.
  AttachFeatures();
  if (!form2().Create() || !form2().GatePassed()) return 0;
  return forms::RunMessageLoop();
}

}  // namespace kxmail
