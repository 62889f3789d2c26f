/*
 * Supplies Veilock's control ids by position, so their order must follow the fields of
 * ProgramControls.
 */
#include "program_controls.h"

#include "veilock/resource.h"

const ProgramControls kVeilockControls = {IDC_VERIFY_STATUS, IDC_VERIFY_RESCUE_CHECK, IDC_RESCUE_EDIT, 0, 0};
