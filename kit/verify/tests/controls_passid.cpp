/*
 * Supplies KXPassid's control ids; the header's extern declaration gives this const table external
 * linkage.
 */
#include "program_controls.h"

#include "passid/resource.h"

const ProgramControls kPassidControls = {IDC_VERIFY_STATUS, IDC_VERIFY_RESCUE_CHECK, IDC_RESCUE_EDIT, 0, 0};
