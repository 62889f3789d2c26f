#include <windows.h>

// Nothing to set up: the device library's objects are built by the run-time
// start-up before this runs.
BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
