#include <gtest/gtest.h>

#include "OemSdkTestSupport.h"

namespace {

TEST_F(OemSdkTest, StartsAndRunsFrames) {
  Start();
  EXPECT_EQ(0, Process(1));
}

}  // namespace
