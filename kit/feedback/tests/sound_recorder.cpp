/*
 * Replaces the process's sound call with one that stores the file names in a shared list. The list
 * and the hook belong to the process and not to a recorder object, so a new recorder clears what
 * an earlier one left. Waiting tests are woken through g_changed.
 */
#include "sound_recorder.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "feedback.h"

namespace vqtest {

namespace {

// Sounds come from the dialog's thread while the test reads them from another.
std::mutex g_lock;
std::condition_variable g_changed;
std::vector<std::string> g_played;

BOOL Record(const char* name, HMODULE, DWORD) {
  {
    std::lock_guard<std::mutex> lock(g_lock);
    // Stop calls come with a null name and are left out, so the counts cover files only.
    if (name) g_played.push_back(name);
  }
  g_changed.notify_all();
  return TRUE;
}

}  // namespace

SoundRecorder::SoundRecorder() {
  {
    std::lock_guard<std::mutex> lock(g_lock);
    g_played.clear();
  }
  SetPlaySoundForTesting(&Record);
}

SoundRecorder::~SoundRecorder() { SetPlaySoundForTesting(nullptr); }

std::vector<std::string> SoundRecorder::Played() const {
  std::lock_guard<std::mutex> lock(g_lock);
  return g_played;
}

std::size_t SoundRecorder::Count(const std::string& name) const {
  std::lock_guard<std::mutex> lock(g_lock);
  return static_cast<std::size_t>(std::count(g_played.begin(), g_played.end(), name));
}

bool SoundRecorder::WaitPlayed(std::size_t n, DWORD timeoutMs) const {
  std::unique_lock<std::mutex> lock(g_lock);
  // The condition is checked before the first wait, so sounds that were already played count too.
  return g_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return g_played.size() >= n; });
}

}  // namespace vqtest
