// KXMail.exe: the mail client.
#include "kxmail_app.h"

#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return kxmail::RunKXMail(); }
