// CHoverTip: a small boxed text beside a control of a dialog while the mouse
// is over that control. It is no window of its own: the box is painted
// straight onto the owner dialog and erased by having the dialog repaint it.
#pragma once

#include "mfc.h"

#include <string>
#include <vector>

class CHoverTipEntry {
 public:
  virtual ~CHoverTipEntry() = default;
  int m_nId = 0;
  int m_nLines = 0;
  std::vector<std::string> m_arrLines;
  COLORREF m_crText = 0;
  COLORREF m_crFill = 0;
};

class CHoverTip : public CWnd {
 public:
  CHoverTip() = default;
  ~CHoverTip() override;

  void SetOwner(CWnd* owner) { m_pOwner = owner; }
  // 1, or 0 when the entry cannot be made. The first entry of an id is the one found.
  int AddTip(int id, const std::vector<std::string>& lines, COLORREF fill, COLORREF text);
  // Removes the first entry of the id, hiding its box first when it is shown.
  int RemoveTip(int id);
  // `point` in the owner's client coordinates.
  void OnMouseMove(CPoint point);

  CHoverTipEntry* FindTip(int id);
  void ShowTip(CHoverTipEntry* entry);
  void HideTip(int id);
  virtual void PlaceTip(int id, RECT* box);
  virtual void MeasureTip(const std::vector<std::string>& lines);

  CWnd* m_pOwner = nullptr;
  int m_nHeight = 0;
  int m_nWidth = 0;
  int m_nLineHeight = 14;
  int m_nLines = 0;
  int m_nMaxChars = 0;
  std::vector<CHoverTipEntry*> m_arrTips;
  int m_nCurrentId = 0;
};
