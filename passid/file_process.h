// File and process routines of the unlock program, also built into KXMenu:
// its own folder, copying a folder tree, starting a program without waiting.
#pragma once

#include <windows.h>

// Copies the folder part of the module's file name (the separator kept)
// and answers its length; 0 on failure or when the name has no separator.
int GetModuleDir(HMODULE module, char* buffer, int size);
// A file-system search for the path or pattern finds something (folders count).
bool FileExists(const char* pathOrPattern);
bool IsDirectory(const char* path);
// Copies the source tree into target. A sub-folder that already exists at
// the target is left as it is; files replace existing copies, read-only or not.
void CopyDirectory(const char* target, const char* source);
// Starts a program (the command line begins with its full path) in the folder
// of that path, without waiting.
void RunProgram(const char* commandLine);
// Dispatches every waiting message of the thread's queue.
int PumpMessages();
