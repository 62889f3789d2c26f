// Radizav.exe: returns the drive to its factory layout, with cleared records
// and the factory access keys. Opens no device session and takes no suite
// mutex: it is the tool for a drive the other programs cannot use.
#include "mfc.h"
#include "lun_layout_writer.h"
#include "recover_dlg.h"
#include "resource.h"

class CRecoverApp : public CWinApp {
 public:
  BOOL InitInstance() override {
    m_pszAppName = AfxLoadString(IDS_TITLE);
    Enable3dControls();
    vqimg::InstallLunLayoutWriter();
    CRecoverDlg dlg;
    m_pMainWnd = &dlg;
    dlg.DoModal();
    m_pMainWnd = nullptr;
    return FALSE;
  }
};

CRecoverApp theApp;
