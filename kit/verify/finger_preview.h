// The swipe dialogs' finger preview: the top-left 184 x 164 pixels of a swipe
// image with every other band of five rows whitened, shown as an 8-bit grey
// bitmap at (29, 28) of the dialog.
#pragma once

#include "mfc.h"

#include <array>
#include <cstdint>

// Capture state of the swipe dialogs while CaptureSwipeImage runs; only then
// may their stop routines cancel it.
constexpr int CAPTURE_IN_PROGRESS = 666;

class CFingerPreview {
 public:
  static constexpr int kWidth = 184;
  static constexpr int kHeight = 164;
  static constexpr int kX = 29;
  static constexpr int kY = 28;

  CFingerPreview();  // white
  ~CFingerPreview();
  CFingerPreview(const CFingerPreview&) = delete;
  CFingerPreview& operator=(const CFingerPreview&) = delete;

  // Takes the preview from an image whose rows are `width` bytes long and
  // which holds at least 164 rows (the swipe buffers always do).
  void Fill(const uint8_t* image, int width);
  void Draw(HDC dc) const;

  // Bottom row first, as drawn.
  const uint8_t* Pixels() const { return m_abPreview.data(); }

 private:
  uint8_t* m_pDibInfo;  // header and grey palette, 1064 bytes
  std::array<uint8_t, kWidth * kHeight> m_abPreview;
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
