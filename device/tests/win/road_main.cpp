// Main of the road programs: the parent test starts them with the Windows
// version it has set for them and the OS kind that version must give.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "road.h"

namespace vqtest {
int g_expectedKind = 0;
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--expect-kind=", 14) == 0) vqtest::g_expectedKind = std::atoi(argv[i] + 14);
  return RUN_ALL_TESTS();
}
