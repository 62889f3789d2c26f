// DRVKEY.dll: tells another program (the mail client) the drive letter of
// the connected drive's private unit while that unit is open. It talks to the
// drive directly, without the suite mutex or a device session, so it works
// while another suite program holds the drive.
#pragma once

#include <windows.h>

extern "C" {
// Writes the letter of LUN 1 of the first drive as one byte (no terminator)
// and answers 1 when that unit has a letter, no key refusal is pending on it
// and it is open for reading and writing; otherwise answers 0 and leaves the
// buffer as it was.
int WINAPI GetZIDEDriveletter(char* letter);
}
