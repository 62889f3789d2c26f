#include "finger_preview.h"

#include <cstring>

namespace {
constexpr int kDibInfoSize = sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD);
static_assert(kDibInfoSize == 1064, "header and 256-entry palette");
}  // namespace

CFingerPreview::CFingerPreview() : m_pDibInfo(new uint8_t[kDibInfoSize]) {
  m_abPreview.fill(0xFF);
  auto* info = reinterpret_cast<BITMAPINFO*>(m_pDibInfo);
  std::memset(info, 0, kDibInfoSize);
  info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info->bmiHeader.biWidth = kWidth;
  info->bmiHeader.biHeight = kHeight;  // bottom row first
  info->bmiHeader.biPlanes = 1;
  info->bmiHeader.biBitCount = 8;
  info->bmiHeader.biCompression = BI_RGB;
  for (int i = 0; i < 256; ++i) {
    info->bmiColors[i].rgbBlue = info->bmiColors[i].rgbGreen = info->bmiColors[i].rgbRed = static_cast<BYTE>(i);
  }
}

CFingerPreview::~CFingerPreview() { delete[] m_pDibInfo; }

void CFingerPreview::Fill(const uint8_t* image, int width) {
  for (int row = 0; row < kHeight; ++row) {
    std::memcpy(m_abPreview.data() + row * kWidth, image + (kHeight - 1 - row) * width, kWidth);
  }
  for (int k = 0; k < 16; ++k) std::memset(m_abPreview.data() + 10 * k * kWidth, 0xFF, 5 * kWidth);
}

void CFingerPreview::Draw(HDC dc) const {
  SetDIBitsToDevice(dc, kX, kY, kWidth, kHeight, 0, 0, 0, kHeight, m_abPreview.data(),
                    reinterpret_cast<const BITMAPINFO*>(m_pDibInfo), DIB_RGB_COLORS);
}

void CPreviewBackground::DrawNow(HWND dialog) {
  HWND surface = m_hWnd ? m_hWnd : dialog;
  if (!surface) return;
  HDC dc = ::GetDC(surface);
  m_preview.Draw(dc);
  ::ReleaseDC(surface, dc);
}

void CPreviewBackground::OnPaint() {
  Default();
  DrawNow(nullptr);
}
