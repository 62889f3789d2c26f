// Message boxes captioned with their owner's text, and the three feedback
// sounds played around a swipe.
#pragma once

#include <windows.h>

#include <string>

// The skinned dialogs have no title bar: their own text becomes the caption.
int MessageBoxWithCaption(HWND owner, const char* text, UINT type);
int MessageBoxById(HWND owner, UINT stringId, UINT type);

// Every "#DEV_NAME#" in text replaced by the drive's display name.
std::string ReplaceDeviceName(std::string text, const std::string& deviceName);

// A string-table text with the drive's name put in.
std::string LoadDeviceText(UINT stringId, const std::string& deviceName);

class CWavePlayer {
 public:
  CWavePlayer();
  ~CWavePlayer();
  CWavePlayer(const CWavePlayer&) = delete;
  CWavePlayer& operator=(const CWavePlayer&) = delete;

  // Stops any sound of the process, then plays the file synchronously; no
  // fallback to the system's default sound.
  bool Play(const char* fileName);
  void Stop();

  int m_nDevices;  // wave output devices when the player was made
};

enum FeedbackSound { SOUND_CAPTURED = 0, SOUND_FAILURE = 1, SOUND_SUCCESS = 2 };

// Plays "ding.wav", "chord.wav" or "chimes.wav"; any other kind plays nothing.
bool PlayFeedbackSound(int kind);

// The sound call, replaceable by tests: (name, flags) -> played.
using PlaySoundCall = BOOL (*)(const char* name, HMODULE module, DWORD flags);
void SetPlaySoundForTesting(PlaySoundCall call);
