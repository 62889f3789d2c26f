/*
 * Turns a swipe image into a small striped grey bitmap and paints it over a dialog's picture. Fill
 * rebuilds the pixel buffer and Draw sends it to a device context together with the header made in
 * the constructor. The background control holds a reference to the preview, so the preview must
 * outlive it.
 */
#include "finger_preview.h"

#include <cstring>

namespace {
constexpr int kDibInfoSize = sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD);
static_assert(kDibInfoSize == 1064, "header and 256-entry palette");
constexpr int kBandPeriod = 10;  // five rows shown, five whitened
constexpr int kBandRows = 5;
}  // namespace

CFingerPreview::CFingerPreview(int x, int y, int width, int height)
    : m_nX(x),
      m_nY(y),
      m_nWidth(width),
      m_nHeight(height),
      m_abDibInfo(kDibInfoSize, 0),
      m_abPreview(static_cast<size_t>(width) * height, 0xFF) {
  auto* info = reinterpret_cast<BITMAPINFO*>(m_abDibInfo.data());
  info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  // Bitmap rows are read at four-byte steps and the buffer adds no padding, so the width must be a
  // multiple of four, as 184 is.
  info->bmiHeader.biWidth = width;
  info->bmiHeader.biHeight = height;  // bottom row first
  info->bmiHeader.biPlanes = 1;
  info->bmiHeader.biBitCount = 8;
  info->bmiHeader.biCompression = BI_RGB;
  for (int i = 0; i < 256; ++i) {
    info->bmiColors[i].rgbBlue = info->bmiColors[i].rgbGreen = info->bmiColors[i].rgbRed = static_cast<BYTE>(i);
  }
}

void CFingerPreview::Fill(const uint8_t* image, int width) {
  for (int row = 0; row < m_nHeight; ++row) {
    // Flips the image: at height 164, buffer row 0 takes image row 163.
    std::memcpy(m_abPreview.data() + row * m_nWidth, image + (m_nHeight - 1 - row) * width, m_nWidth);
  }
  // Whole bands only: a last band cut by the bottom edge stays as it is.
  for (int k = 0; k < m_nHeight / kBandPeriod; ++k) {
    std::memset(m_abPreview.data() + kBandPeriod * k * m_nWidth, 0xFF, kBandRows * m_nWidth);
  }
}

void CFingerPreview::Draw(HDC dc) const {
  SetDIBitsToDevice(dc, m_nX, m_nY, m_nWidth, m_nHeight, 0, 0, 0, m_nHeight, m_abPreview.data(),
                    reinterpret_cast<const BITMAPINFO*>(m_abDibInfo.data()), DIB_RGB_COLORS);
}

void CPreviewBackground::DrawNow(HWND dialog) {
  HWND surface = m_hWnd ? m_hWnd : dialog;
  if (!surface) return;
  HDC dc = ::GetDC(surface);
  m_preview.Draw(dc);
  ::ReleaseDC(surface, dc);
}

void CPreviewBackground::OnPaint() {
  // The picture must paint first, or it would cover the preview.
  Default();
  DrawNow(nullptr);
}
