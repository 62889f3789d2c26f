// CRescuePasswordDlg: the way in when no finger can be verified.
#pragma once

#include "verify_ids.h"

#include "mfc.h"

#include <cstdint>

class CRescuePasswordDlg : public CDialog {
 public:
  CRescuePasswordDlg(const RescueDialogIds& ids, CWnd* parent);

  // Whether the 8 bytes (the entry, NUL-padded) equal the stored password,
  // which must be on and not empty; an empty entry never matches.
  bool CheckRescuePassword(const uint8_t entry[8]);

 protected:
  BOOL OnInitDialog() override;
  void OnOK() override;

 private:
  void ShowMessage(const std::string& text);

  const RescueDialogIds& m_ids;
};
