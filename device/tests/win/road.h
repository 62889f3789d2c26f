#pragma once

namespace vqtest {
// OS kind the parent expects this run to see (0: not given).
extern int g_expectedKind;
}  // namespace vqtest
