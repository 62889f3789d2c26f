// The one application object of KXMenu.exe.
#include "kxmenu_app.h"

CKXMenuApp theApp;
