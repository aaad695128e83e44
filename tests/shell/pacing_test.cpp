// pacing_test.cpp: when a pass of the frame loop draws, sleeps or only polls.
#include <gtest/gtest.h>

#include "shell/shell.h"

TEST(FramePacing, DrawsAfterTwelveSleepsUpToTenPollsInBetween) {
  struct Case {
    int32_t since;
    pass_action action;
  } cases[] = {
      {0, pass_sleep},  {10, pass_sleep}, {11, pass_poll},  {12, pass_poll},
      {13, pass_draw},  {500, pass_draw},
      {-3, pass_sleep},  // the 32-bit clock wrapped between two reads
  };
  for (const Case& c : cases) EXPECT_EQ(frame_pacing(c.since), c.action) << c.since;
}
