// The feedback sounds a test process plays, recorded in order instead of
// played: one recorder at a time, in place from its construction to its end.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

namespace vqtest {

class SoundRecorder {
 public:
  SoundRecorder();
  ~SoundRecorder();
  SoundRecorder(const SoundRecorder&) = delete;
  SoundRecorder& operator=(const SoundRecorder&) = delete;

  // The names played so far ("ding.wav" ...), oldest first.
  std::vector<std::string> Played() const;
  std::size_t Count(const std::string& name) const;
  // True once at least `n` sounds have played, false after `timeoutMs`.
  bool WaitPlayed(std::size_t n, DWORD timeoutMs) const;
};

}  // namespace vqtest
