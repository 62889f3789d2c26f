/*
 * Shows message boxes under their owner's title, puts the drive's name into texts and plays the
 * feedback sounds. Both playing and stopping go through g_playSound, a pointer shared by the whole
 * process, so a test that replaces it sees the stop calls too.
 */
#include "feedback.h"

#include "app.h"

#include <mmsystem.h>

namespace {

BOOL WINAPI_PlaySound(const char* name, HMODULE module, DWORD flags) { return PlaySoundA(name, module, flags); }

PlaySoundCall g_playSound = &WINAPI_PlaySound;

constexpr int kMaxCaption = 259;

}  // namespace

int MessageBoxWithCaption(HWND owner, const char* text, UINT type) {
  char caption[kMaxCaption + 1] = {};
  // Without an owner the caption stays an empty string; passing null instead would make
  // MessageBoxA show its default title, "Error".
  if (owner) GetWindowTextA(owner, caption, sizeof caption);
  return MessageBoxA(owner, text, caption, type);
}

int MessageBoxById(HWND owner, UINT stringId, UINT type) {
  return MessageBoxWithCaption(owner, AfxLoadString(stringId).c_str(), type);
}

std::string ReplaceDeviceName(std::string text, const std::string& deviceName) {
  static const std::string token = "#DEV_NAME#";
  // The search goes on behind the inserted name, so a name that itself contains the token is not
  // expanded again and the loop ends.
  for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + deviceName.size())) {
    text.replace(at, token.size(), deviceName);
  }
  return text;
}

std::string LoadDeviceText(UINT stringId, const std::string& deviceName) {
  return ReplaceDeviceName(AfxLoadString(stringId), deviceName);
}

CWavePlayer::CWavePlayer() : m_nDevices(static_cast<int>(waveOutGetNumDevs())) {}
CWavePlayer::~CWavePlayer() { Stop(); }

bool CWavePlayer::Play(const char* fileName) {
  Stop();
  return g_playSound(fileName, nullptr, SND_FILENAME | SND_SYNC | SND_NODEFAULT) != FALSE;
}

void CWavePlayer::Stop() { g_playSound(nullptr, nullptr, 0); }

bool PlayFeedbackSound(int kind) {
  static const char* const kFiles[] = {"ding.wav", "chord.wav", "chimes.wav"};
  if (kind < 0 || kind > 2) return false;
  CWavePlayer player;
  return player.Play(kFiles[kind]);
}

void SetPlaySoundForTesting(PlaySoundCall call) { g_playSound = call ? call : &WINAPI_PlaySound; }
