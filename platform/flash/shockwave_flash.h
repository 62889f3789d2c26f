// CShockwaveFlash: the lock screen's movie control. The window class stands
// in for the Shockwave Flash control under its class id, so a dialog template
// can name it; it fills itself with the background colour and, while a movie
// plays, draws an animation of our own (it plays no Flash files). Property
// puts and the Play method reach it as dispatch calls by id.
#pragma once

#include "mfc.h"

// The control's class id, which is also its window class name.
extern const char kShockwaveFlashClassId[];

// Dispatch ids of the control members the suite uses.
enum FlashDispatchId : unsigned {
  DISPID_FLASH_MOVIE = 0x66,
  DISPID_FLASH_PLAY = 0x70,
  DISPID_FLASH_BACKGROUNDCOLOR = 0x7B,
  DISPID_FLASH_PLAYING = 0x7D,
};

class CShockwaveFlash : public CWnd {
 public:
  CShockwaveFlash() = default;
  ~CShockwaveFlash() override = default;

  virtual const CRuntimeClass* GetRuntimeClass() const;
  virtual BOOL Create(const char* className, const char* windowName, DWORD style, const RECT& rect, CWnd* parent,
                      UINT id);

  static const CRuntimeClass classCShockwaveFlash;
  static CWnd* CreateObject();
  // Makes the control's window class known, so dialog templates can hold it.
  static BOOL RegisterControlClass();

  void SetMovie(const char* path);
  void Play();
  void SetBackgroundColor(long colour);
  void SetPlaying(BOOL playing);
};
