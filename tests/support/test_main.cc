// The main of every C++ test program: the run gets private bus names and (natively) private
// per-user folders, and what it leaves behind is removed when it ends.
#include <gtest/gtest.h>

#include "support/test_environment.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  zl::test::PrivateRun run;
  return RUN_ALL_TESTS();
}
