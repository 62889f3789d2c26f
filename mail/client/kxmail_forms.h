// KXMail's own windows: the start-up and account settings window Form2, the
// main window form3 and the address book Form6.
#pragma once

#include "client_files.h"
#include "forms.h"
#include "kxmail_app.h"

#include <array>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>

namespace kxmail {

// A picture button of the mail windows: `released` shows at rest and once
// the mouse button comes up, `pressed` while it is held on the picture.
struct PictureButton {
  const char* control;
  const wchar_t* released;
  const wchar_t* pressed;
};
void WirePictureButtons(forms::Form& form, std::initializer_list<PictureButton> buttons);

forms::FormSpec Form2Spec();
forms::FormSpec Form3Spec();
forms::FormSpec Form6Spec();
forms::FormSpec ComposeStandInSpec();

// Position in a table (the control's id is 1000 + it); -1 when absent.
int SpecId(const forms::FormSpec& spec, const char* name);

class Form2 : public forms::Form {
 public:
  Form2();
  // Fills MailAccount and List1 from the account file. False (and the
  // user told) when the file is there but cannot be read.
  bool LoadConfig();

  // The start-up gate ran and passed (false: the program is to end).
  bool GatePassed() const { return gatePassed_; }

 private:
  void Form_Load();
  void List1_Click();
  void Image1_Click();
  void Image2_Click();
  void Image3_Click();
  // Writes `table` as the account file; on success it becomes MailAccount.
  bool WriteAccounts(const vqmail::AccountTable& table);
  vqmail::AccountSlot TextBoxes() const;
  void ClearTextBoxes();
  bool gatePassed_ = false;
};

class Form3 : public forms::Form {
 public:
  Form3();

  // Fields of the window.
  bool ToolbarBusy = false;
  bool StopReceive = false;
  int16_t MailCounts = 0;
  bool DeleState = false;
  std::array<std::wstring, 4> ArrayBuffer;

  // Pads the text in place to 40 ANSI bytes and answers it.
  std::wstring MailsubjectLengChang(std::wstring& MailSubject) { return vqmail::MailsubjectLengChang(MailSubject); }

  // Refills Combo1 with the ten account titles.
  void RefillAccounts();

  // Seams of the session, store and viewer features; unset ones do nothing.
  // A receive session for the chosen account (accounts already checked);
  // answers false when it could not be started.
  std::function<bool()> StartReceiveSession;
  // A delete session for the selected lines (list mode "S").
  std::function<bool()> StartDeleteSession;
  // List mode "F": delete the selected lines' files and lines.
  std::function<void()> DeleteFolderMessages;
  // List mode "F": the text of line i's message file in `nowfolder`.
  std::function<std::optional<std::wstring>(int)> ReadFolderMessage;
  // Opens the viewer on line i.
  std::function<void(int)> ShowMailViewer;
  // Runs at the window's load: store folders and the folder tree.
  std::function<void()> MailFolderReflsh;

  // The account chosen in Combo1, when its title is not empty.
  const vqmail::AccountSlot* ChosenAccount() const;

 private:
  void Form_Initialize();
  void Form_Load();
  void Image1_MouseDown(forms::EventArgs& a);
  void Image1_MouseMove(forms::EventArgs& a);
  void cmdCheckMailbox_Click();
  void cmdReadMessage_Click();
  void Command1_Click();
  void Command2_Click();
  void Command4_Click();
};

class Form6 : public forms::Form {
 public:
  Form6();
  void LoadContacts();
  // Writes `entries` as the contacts file; false (and the user told) when it fails.
  bool SaveContacts(const std::vector<std::wstring>& entries);

 private:
  void Form_Load();
  void Image4_Click();
  void Image1_Click();
  void Image3_Click();
  std::vector<std::wstring> Entries() const;
  void ShowEntries(const std::vector<std::wstring>& entries);
};

}  // namespace kxmail
