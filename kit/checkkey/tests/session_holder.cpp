// Another program of the suite holding the drive: opens a device session on
// the drive VQ_DRIVE names, signals the event named on its command line and
// keeps the session until it is ended.
#include "check_key.h"

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const int code = OpenDeviceSession();
  HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[1]);
  if (ready) SetEvent(ready);
  if (code != SESSION_OPEN) return 10 + code;
  Sleep(INFINITE);
  return 0;
}
