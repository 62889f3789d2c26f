// The controls of the programs under test, taken from each program's
// resource.h in a source of its own: their ids share names.
#pragma once

struct ProgramControls {
  int verifyStatus, rescueCheck, rescueEdit;
  int fingerMapLevel, fingerMapSpot0;  // KXEnroll's finger map; 0 elsewhere
};

extern const ProgramControls kPassidControls;
extern const ProgramControls kVeilockControls;
extern const ProgramControls kEnrollControls;
