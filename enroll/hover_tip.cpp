/*
 * Shows and erases the tip box of one owner dialog. The owner passes mouse positions to
 * OnMouseMove, which hides the old box when the control under the mouse changes, looks up the new
 * entry with FindTip and paints it with ShowTip. m_nCurrentId holds the control last matched, and
 * m_nWidth and m_nHeight are zero while no box is shown. SetOwner must come first, as nothing is
 * drawn without an owner.
 */
#include "hover_tip.h"

#include <algorithm>
#include <new>

CHoverTip::~CHoverTip() {
  for (CHoverTipEntry* e : m_arrTips) delete e;
}

int CHoverTip::AddTip(int id, const std::vector<std::string>& lines, COLORREF fill, COLORREF text) {
  CHoverTipEntry* e = new (std::nothrow) CHoverTipEntry;
  if (!e) return 0;
  e->m_nId = id;
  e->m_arrLines = lines;
  e->m_nLines = static_cast<int>(lines.size());
  e->m_crFill = fill;
  e->m_crText = text;
  m_arrTips.push_back(e);
  return 1;
}

int CHoverTip::RemoveTip(int id) {
  auto it = std::find_if(m_arrTips.begin(), m_arrTips.end(), [id](CHoverTipEntry* e) { return e->m_nId == id; });
  if (it == m_arrTips.end()) return 1;
  if (id == m_nCurrentId) HideTip(id);
  delete *it;
  m_arrTips.erase(it);
  return 1;
}

// The lookup also moves m_nCurrentId, to `id` on a match and to 0 otherwise, and OnMouseMove
// relies on that.
CHoverTipEntry* CHoverTip::FindTip(int id) {
  for (CHoverTipEntry* e : m_arrTips) {
    if (e->m_nId == id) {
      m_nCurrentId = id;
      return e;
    }
  }
  m_nCurrentId = 0;
  return nullptr;
}

void CHoverTip::OnMouseMove(CPoint point) {
  if (!m_pOwner || !m_pOwner->m_hWnd) return;
  RECT client;
  ::GetClientRect(m_pOwner->m_hWnd, &client);
  if (!PtInRect(&client, point)) return;
  HWND under = ::ChildWindowFromPoint(m_pOwner->m_hWnd, point);
  if (!under) return;
  const int id = under == m_pOwner->m_hWnd ? 0 : ::GetDlgCtrlID(under);
  if (id == m_nCurrentId) return;
  // Must run before FindTip changes m_nCurrentId, since the old box is located from the old id.
  HideTip(m_nCurrentId);
  if (CHoverTipEntry* e = FindTip(id)) ShowTip(e);
}

void CHoverTip::MeasureTip(const std::vector<std::string>& lines) {
  m_nLines = static_cast<int>(lines.size());
  size_t longest = 0;
  for (const std::string& l : lines) longest = std::max(longest, l.size());
  m_nMaxChars = static_cast<int>(longest);
  // One line of 20 characters at a line height of 14 gives 1 * 13 + 12 = 25 high and 10 + 7.5 * 20
  // = 160 wide.
  m_nHeight = m_nLines * (m_nLineHeight - 1) + 12;
  m_nWidth = 10 + static_cast<int>(7.5 * m_nMaxChars);
}

void CHoverTip::PlaceTip(int id, RECT* box) {
  HWND owner = m_pOwner->m_hWnd;
  // O: the owner's window rectangle, C: the control's, both in the owner's client space.
  RECT o, c = {};
  ::GetWindowRect(owner, &o);
  ::MapWindowPoints(HWND_DESKTOP, owner, reinterpret_cast<POINT*>(&o), 2);
  if (HWND control = ::GetDlgItem(owner, id)) {
    ::GetWindowRect(control, &c);
    ::MapWindowPoints(HWND_DESKTOP, owner, reinterpret_cast<POINT*>(&c), 2);
  }
  m_nLineHeight = 14;
  const int half = (c.bottom - c.top) / 2;
  // The box starts at the middle of the control. A control from (31, 109) to (46, 124) gives half
  // 7, top 117 and left 38.
  box->top = c.bottom - half;
  box->bottom = box->top + m_nHeight;
  if (box->bottom > o.bottom) {
    if (m_nHeight > o.bottom - o.top) {
      m_nLineHeight = 12;
      m_nHeight = m_nLines * 11 + 12;
      m_nWidth = m_nMaxChars * 7 + 10;
    }
    box->bottom = o.bottom - 1;
    box->top = box->bottom - m_nHeight;
  }
  const int x = (c.left + c.right) / 2;
  box->left = x;
  box->right = x + m_nWidth;
  if (box->right > o.right) {
    // Too wide for the right side, the box goes to the left of the middle: 160 wide with x at 357,
    // it runs from 197 to 357. If that does not fit either, it is pinned to the owner's left edge.
    if (x - m_nWidth > o.left) {
      box->left = x - m_nWidth;
      box->right = x;
    } else {
      box->left = o.left + 1;
      box->right = box->left + m_nWidth;
    }
  }
}

void CHoverTip::ShowTip(CHoverTipEntry* entry) {
  if (!entry || entry->m_arrLines.empty() || !m_pOwner || !m_pOwner->m_hWnd) return;
  HWND owner = m_pOwner->m_hWnd;
  HDC dc = ::GetDC(owner);
  if (!dc) return;
  ::SetBkMode(dc, TRANSPARENT);
  // Measured first, because PlaceTip works from m_nWidth and m_nHeight.
  MeasureTip(entry->m_arrLines);
  RECT box;
  PlaceTip(entry->m_nId, &box);
  HBRUSH fill = ::CreateSolidBrush(entry->m_crFill);
  ::FillRect(dc, &box, fill);
  ::DrawEdge(dc, &box, EDGE_ETCHED, BF_RECT);
  LOGFONTA lf = {};
  ::GetObjectA(::GetStockObject(DEFAULT_GUI_FONT), sizeof lf, &lf);
  HFONT font = ::CreateFontIndirectA(&lf);
  HGDIOBJ oldFont = ::SelectObject(dc, font);
  ::SetTextColor(dc, entry->m_crText);
  ::SetTextAlign(dc, TA_LEFT | TA_TOP);
  for (size_t k = 0; k < entry->m_arrLines.size(); ++k) {
    const std::string& line = entry->m_arrLines[k];
    ::TextOutA(dc, box.left + 8, box.top + 5 + static_cast<int>(k) * (m_nLineHeight - 1), line.c_str(),
               static_cast<int>(line.size()));
  }
  ::SelectObject(dc, oldFont);
  ::DeleteObject(font);
  ::DeleteObject(fill);
  ::ReleaseDC(owner, dc);
}

void CHoverTip::HideTip(int id) {
  // A size of zero means that no box is shown, so a second call does nothing.
  if (m_nWidth == 0 || m_nHeight == 0 || !m_pOwner || !m_pOwner->m_hWnd) return;
  RECT box;
  PlaceTip(id, &box);
  // The box lies over the owner's children as well: they repaint their part too.
  ::RedrawWindow(m_pOwner->m_hWnd, &box, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  m_nWidth = m_nHeight = 0;
}
