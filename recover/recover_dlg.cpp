#include "recover_dlg.h"

#include <cstdio>

#include "feedback.h"
#include "file_process.h"
#include "format_worker.h"
#include "message_box.h"
#include "vqdll.h"

CRecoverDlg::CRecoverDlg(CWnd* parent) : CDialog(IDD_RECOVER, parent) {
  m_hIcon = AfxGetApp()->LoadIcon(IDR_MAINFRAME);
}

void CRecoverDlg::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  DDX_Control(dx, IDCANCEL, m_btnClose);
  DDX_Control(dx, IDC_START, m_btnStart);
  DDX_Control(dx, IDC_PROGRESS, m_Progress);
  DDX_Text(dx, IDC_PERCENT, m_strPercent);
}

std::string CRecoverDlg::DeviceText(UINT id) const { return ReplaceDeviceName(AfxLoadString(id), m_strDevice); }

BOOL CRecoverDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  SetIcon(m_hIcon, TRUE);
  SetIcon(m_hIcon, FALSE);
  const std::string title = AfxLoadString(IDS_TITLE);
  SetWindowText(title);
  m_btnStart.SetWindowText(AfxLoadString(IDS_START));
  m_btnClose.SetWindowText(AfxLoadString(IDS_CLOSE));
  m_strDevice = AfxLoadString(IDS_DEVICE_WORD);
  char folder[MAX_PATH + 1] = {};
  GetModuleDir(nullptr, folder, sizeof folder);  // keeps the separator
  m_strKeyFolder = std::string(folder) + "Key";

  UINT refusal = 0;
  if (VQDLL_EnumerateDevices() <= 0) {
    refusal = IDS_NO_DEVICE;
  } else if (RunsFromTheDrive(folder)) {
    // The program and the folder it would copy are on the units it erases.
    refusal = IDS_ON_THE_DRIVE;
  } else if (!FolderHoldsFiles(m_strKeyFolder)) {
    // Without it the CD-ROM unit, and the suite with it, would be gone.
    refusal = IDS_NO_KEY_FOLDER;
  }
  if (refusal) {
    VQDLL_CloseDevices();
    MessageBoxFittingCaption(m_hWnd, DeviceText(refusal).c_str(), title.c_str(), MB_OK | MB_ICONSTOP);
    EndDialog(IDCANCEL);
  }
  return TRUE;
}

bool CRecoverDlg::RunsFromTheDrive(const std::string& folder) const {
  char letters[8] = {};
  const int count = VQDLL_GetDriveLetters(0, letters);
  return RunsFromDriveLetters(folder, std::string(letters, count > 0 && count < 8 ? count : 0));
}

BOOL CRecoverDlg::OnCommand(WPARAM wp, LPARAM lp) {
  if (LOWORD(wp) == IDC_START && HIWORD(wp) == BN_CLICKED) {
    OnStart();
    return TRUE;
  }
  return CDialog::OnCommand(wp, lp);
}

// The dialog's own queue is pumped while the worker runs: a close asked for
// then would hide the progress of a run that cannot be stopped.
void CRecoverDlg::OnCancel() {
  if (m_bRunning) return;
  CDialog::OnCancel();
}

void CRecoverDlg::OnStart() {
  m_btnStart.EnableWindow(FALSE);
  m_btnClose.EnableWindow(FALSE);
  const std::string title = AfxLoadString(IDS_TITLE);
  // Erasing everything is never the answer Enter gives.
  if (MessageBoxFittingCaption(m_hWnd, AfxLoadString(IDS_CONFIRM).c_str(), title.c_str(), MB_YESNO | MB_DEFBUTTON2) !=
      IDYES) {
    m_btnStart.EnableWindow(TRUE);
    m_btnClose.EnableWindow(TRUE);
    return;
  }
  const int result = RunFormat();
  if (result == 1) {
    MessageBoxFittingCaption(m_hWnd, DeviceText(IDS_REPLUG).c_str(), title.c_str(), MB_OK);
  } else {
    // Which of the two the drive is left in: as it was, or part-way.
    const UINT state = g_FormatOutcome == FORMAT_UNCHANGED ? IDS_NOTHING_CHANGED : IDS_CUT_SHORT;
    MessageBoxFittingCaption(m_hWnd, (AfxLoadString(IDS_FORMAT_FAILED) + DeviceText(state)).c_str(), title.c_str(),
                             MB_OK);
  }
  VQDLL_CloseDevices();
  EndDialog(IDCANCEL);
}

int CRecoverDlg::RunFormat() {
  FillRecoverLayout(VQDLL_GetTotalSectors(0), GetFolderSize(m_strKeyFolder), m_strKeyFolder,
                    AfxLoadString(IDS_LUN0_LABEL), AfxLoadString(IDS_LUN1_LABEL));
  m_nProgress = 0;
  FormatProgress progress;
  m_bRunning = true;
  DWORD id = 0;
  HANDLE worker = CreateThread(nullptr, 0, &FormatWorkerThread, &progress, 0, &id);
  if (!worker) {
    m_bRunning = false;
    return 0;
  }
  while (progress.done != 1) {
    Sleep(100);
    if (progress.state < FORMAT_RECORDS) {
      if (m_nProgress < 98) ++m_nProgress;
      PumpMessages();
      m_Progress.SetPos(m_nProgress);
      char text[16];
      std::snprintf(text, sizeof text, "%d%%", m_nProgress);
      m_strPercent = text;
    } else {
      m_Progress.SetPos(progress.state + 98);
      m_nProgress = 98;
      m_strPercent = DeviceText(IDS_CONFIGURE);
    }
    UpdateData(FALSE);
  }
  // The worker has written its last field; its handle is no longer needed.
  WaitForSingleObject(worker, INFINITE);
  CloseHandle(worker);
  m_bRunning = false;
  return progress.result;
}

void CRecoverDlg::OnPaint() {
  if (!IsIconic(m_hWnd)) {
    CDialog::OnPaint();
    return;
  }
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(m_hWnd, &ps);
  SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  RECT rect;
  GetClientRect(&rect);
  const int x = (rect.right - GetSystemMetrics(SM_CXICON) + 1) / 2;
  const int y = (rect.bottom - GetSystemMetrics(SM_CYICON) + 1) / 2;
  DrawIcon(dc, x, y, m_hIcon);
  EndPaint(m_hWnd, &ps);
}

LRESULT CRecoverDlg::WindowProc(UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_QUERYDRAGICON) return reinterpret_cast<LRESULT>(m_hIcon);
  return CDialog::WindowProc(msg, wp, lp);
}
