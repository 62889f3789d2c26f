// A program on the layer: shows its command line in a message box captioned
// with its title, then ends from InitInstance with its own exit code.
#include "mfc.h"

class CProbeApp : public CWinApp {
 public:
  BOOL InitInstance() override {
    Enable3dControls();
    AfxMessageBox(m_lpCmdLine, MB_OK | MB_ICONINFORMATION);
    m_nExitCode = 5;
    return FALSE;
  }
};

CProbeApp theApp;
