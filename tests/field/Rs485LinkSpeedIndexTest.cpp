#include <gtest/gtest.h>

#include "field/Rs485LinkSpeedIndex.h"

// Live-image pacing reads the index for relayed viewers; until the relay channel runs it is the 9600 baud slot.
TEST(Rs485LinkSpeedIndex, StartsAtZero) { EXPECT_EQ(Rs485LinkSpeedIndex.load(), 0); }
