// Plugging an emulated drive into the running Wine prefix: drive letters for
// its LUNs (defined through Wine's mount manager, so that every process sees
// them at once) and the registry keys a storage stack leaves behind.
#pragma once

#include <string>

#include "drive.h"

namespace emu {

// Gives each LUN a drive letter (the letters asked for, or the first free
// ones from E:) and writes the registry keys. A drive that holds letters
// already is unplugged first.
bool Plug(Drive& drive, std::string* error, const std::string& wantedLetters = "");

// Takes the letters away and the drive off the bus. `abrupt` marks a drive
// pulled without warning (the drop fault); both leave the same traces.
bool Unplug(Drive& drive, std::string* error, bool abrupt = false);

// Takes one LUN's letter away; the drive stays on the bus.
bool RemoveLetter(Drive& drive, int lun, std::string* error);

// What the registry and the letters look like for one LUN (for tests).
std::string MountedDeviceText(const State& s, int lun);
std::string Win98ScsiId(const State& s, int lun);
std::string WinMeScsiId(const State& s, int lun);

}  // namespace emu
