// The swipe dialogs' finger preview: the top-left corner of a swipe image
// with every other band of five rows whitened, shown as an 8-bit grey bitmap
// at a fixed place of the dialog (184 x 164 at (29, 28) unless told).
#pragma once

#include "mfc.h"

#include <cstdint>
#include <vector>

// Capture state of the swipe dialogs while CaptureSwipeImage runs; only then
// may their stop routines cancel it.
constexpr int CAPTURE_IN_PROGRESS = 666;

class CFingerPreview {
 public:
  static constexpr int kWidth = 184;
  static constexpr int kHeight = 164;
  static constexpr int kX = 29;
  static constexpr int kY = 28;

  // White until filled.
  CFingerPreview(int x = kX, int y = kY, int width = kWidth, int height = kHeight);

  // Takes the preview from an image whose rows are `width` bytes long and
  // which holds at least Height() rows (the swipe buffers always do).
  void Fill(const uint8_t* image, int width);
  void Draw(HDC dc) const;

  int Width() const { return m_nWidth; }
  int Height() const { return m_nHeight; }
  // Bottom row first, as drawn.
  const uint8_t* Pixels() const { return m_abPreview.data(); }

 private:
  int m_nX, m_nY, m_nWidth, m_nHeight;
  std::vector<uint8_t> m_abDibInfo;  // header and grey palette
  std::vector<uint8_t> m_abPreview;
};

// The dialog's background picture covers its whole client area, so the
// preview is drawn on the picture, after the picture has painted itself.
class CPreviewBackground : public CStatic {
 public:
  explicit CPreviewBackground(const CFingerPreview& preview) : m_preview(preview) {}
  // Draws the preview at once: on the picture, or on `dialog` while no
  // picture is bound.
  void DrawNow(HWND dialog);

 protected:
  void OnPaint() override;

 private:
  const CFingerPreview& m_preview;
};
