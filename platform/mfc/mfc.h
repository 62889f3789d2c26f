// The dialog class layer in one include.
#pragma once

#include "app.h"
#include "controls.h"
#include "dialog.h"
#include "runtime_class.h"
#include "window.h"
