/*
 * Supplies KXEnroll's control ids; the tests take its two finger-map controls as proof of entry.
 */
#include "program_controls.h"

#include "enroll/resource.h"

const ProgramControls kEnrollControls = {IDC_VERIFY_STATUS, IDC_VERIFY_RESCUE_CHECK, IDC_RESCUE_EDIT, IDC_LEVEL,
                                         IDC_FINGER_0};
