// The one application object of Dudarara.exe.
#include "practice_app.h"

CPracticeApp theApp;
