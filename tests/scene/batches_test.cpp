// batches_test.cpp: what a whole frame pushes into its batches: the arm and the tempo handle
// with its blink, the board walk over every shape, and the flags that hide parts of it.
#include <cmath>

#include "audio/audio.h"
#include "scene_fixture.h"

namespace {

using FrameBatches = SceneTest;

// The expected points are given to four decimals, so coordinates are compared within this
// tolerance.
constexpr float kNear = 1e-4f;

// The handle and the arm are the last two lines of a frame, in that order.
LineEnd handle_end(int end) { return line_end(pushed_lines - 2, end); }
LineEnd arm_end(int end) { return line_end(pushed_lines - 1, end); }

TEST_F(FrameBatches, ArmAndHandleFollowTimeAndTempo) {
  // Times 0 and 3.0 give the same picture, so a whole number of units is a whole turn; 0.25 turns
  // the arm from +x to -y. Its far end stays at radius 0.6667, the tip sits at 0.2667, and the
  // handle's ends lie 0.0333 to either side, across the arm.
  const struct {
    double time;
    cpVect arm, tip, handle0, handle1;
  } cases[] = {
      {0.0, cpv(0.6667, 0), cpv(0.2667, 0), cpv(0.2667, -0.0333), cpv(0.2667, 0.0333)},
      {0.25, cpv(0, -0.6667), cpv(0, -0.2667), cpv(-0.0333, -0.2667), cpv(0.0333, -0.2667)},
      {0.5, cpv(-0.6667, 0), cpv(-0.2667, 0), cpv(-0.2667, 0.0333), cpv(-0.2667, -0.0333)},
      {3.0, cpv(0.6667, 0), cpv(0.2667, 0), cpv(0.2667, -0.0333), cpv(0.2667, 0.0333)},
  };
  for (const auto& c : cases) {
    mainCircle.time.store(c.time);
    display_fill_batches();
    ASSERT_GE(pushed_lines, 2);
    // Each pushed line takes six floats in the line scratch.
    EXPECT_EQ(_scratch_lines.size(), static_cast<size_t>(pushed_lines) * 6);
    EXPECT_NEAR(arm_end(0).x, 0, kNear) << c.time;
    EXPECT_NEAR(arm_end(0).y, 0, kNear) << c.time;
    EXPECT_NEAR(arm_end(1).x, c.arm.x, kNear) << c.time;
    EXPECT_NEAR(arm_end(1).y, c.arm.y, kNear) << c.time;
    // metro_at_drawn records where the handle's tip was last drawn.
    EXPECT_NEAR(metro_at_drawn.x, c.tip.x, kNear) << c.time;
    EXPECT_NEAR(metro_at_drawn.y, c.tip.y, kNear) << c.time;
    EXPECT_NEAR(handle_end(0).x, c.handle0.x, kNear) << c.time;
    EXPECT_NEAR(handle_end(0).y, c.handle0.y, kNear) << c.time;
    EXPECT_NEAR(handle_end(1).x, c.handle1.x, kNear) << c.time;
    EXPECT_NEAR(handle_end(1).y, c.handle1.y, kNear) << c.time;
    EXPECT_EQ(arm_end(0).colour, packed(1, 1, 1, 1));
    EXPECT_EQ(arm_end(1).colour, packed(1, 1, 1, 1));
  }
}

TEST_F(FrameBatches, HandleTipMovesOutWithTheTempo) {
  mainCircle.tempo.store(1.0);
  display_fill_batches();
  // At tempo 1.0 the tip reaches 2/3, the arm's own length.
  EXPECT_DOUBLE_EQ(metro_at_drawn.x, 2.0 / 3.0);
  EXPECT_NEAR(metro_at_drawn.y, 0, 1e-12);
  // The arm keeps the board's radius whatever the tempo.
  EXPECT_NEAR(arm_end(1).x, 0.6667, kNear);
}

TEST_F(FrameBatches, HeldHandleBlinksYellowAndRedEveryFiveFrames) {
  const Rgba white = packed(1, 1, 1, 1), yellow = packed(1, 1, 0, 1), red = packed(1, 0, 0, 1);
  const struct {
    int ticks;
    bool held;
    Rgba colour;
  } cases[] = {
      {0, true, yellow},  {4, true, yellow},   {5, true, red},    {9, true, red},
      {10, true, yellow}, {15, true, red},     {1001, true, yellow}, {7, false, white},
      {0, false, white},
  };
  for (const auto& c : cases) {
    ticks.store(c.ticks);
    metro_special_happening = c.held;
    display_fill_batches();
    EXPECT_EQ(handle_end(0).colour, c.colour) << "ticks " << c.ticks << " held " << c.held;
    EXPECT_EQ(handle_end(1).colour, c.colour) << "ticks " << c.ticks << " held " << c.held;
    EXPECT_EQ(arm_end(1).colour, white) << "the arm never blinks";
  }
}

TEST_F(FrameBatches, NoArmWhileTheFirstReplyIsAwaited) {
  display_fill_batches();
  const int with_arm = pushed_lines;
  const int quads = pushed, points = pushed_points;
  // Values that must survive, since no handle is drawn while loading.
  metro_at_drawn = cpv(0.125, -0.5);
  mainCircle.time.store(0.3);
  board_loading = true;
  display_fill_batches();
  // Two lines fewer: the arm and the handle.
  EXPECT_EQ(pushed_lines, with_arm - 2);
  EXPECT_EQ(pushed, quads) << "chips, bars and the hub are still drawn";
  EXPECT_EQ(pushed_points, points) << "the grid points are still drawn";
  EXPECT_EQ(metro_at_drawn.x, 0.125);
  EXPECT_EQ(metro_at_drawn.y, -0.5);
}

TEST_F(FrameBatches, HiddenBoardPushesNothingAndEmptiesLastFramesBatches) {
  display_fill_batches();
  ASSERT_GT(pushed, 0);
  // The last drawn tip must survive a hidden frame unchanged.
  metro_at_drawn = cpv(0.25, 0.25);
  display_board = false;
  display_fill_batches();
  EXPECT_EQ(pushed, 0);
  EXPECT_EQ(pushed_lines, 0);
  EXPECT_EQ(pushed_points, 0);
  EXPECT_TRUE(_scratch.empty());
  EXPECT_TRUE(_scratch_lines.empty());
  EXPECT_TRUE(_scratch_points.empty());
  EXPECT_EQ(metro_at_drawn.x, 0.25);
}

// The whole board: 28 guide points, the hub's two layers, both bars with a separator and an
// icon per button, the arm and handle, and each chip once (its core circle draws nothing).
TEST_F(FrameBatches, EveryShapeOfTheBoardOnce) {
  // Five chips in a row at y 0.3, with x from 0 to 0.4.
  for (int i = 0; i < 5; i++) make_chip(cpv(0.1 * i, 0.3), chip_payload(i, nullptr), false, i + 1);
  const int palette = last_inventory->button_count();
  const int ibar = interface_bar->button_count();
  display_fill_batches();
  EXPECT_EQ(pushed_points, 28);
  // Quads: five chips, the hub's two layers, and one icon per button of each bar; lines: each bar
  // gives four plus one per button, then the arm and handle.
  EXPECT_EQ(pushed, 5 + 2 + ibar + palette);
  EXPECT_EQ(pushed_lines, (4 + ibar) + (4 + palette) + 2);
  // Each quad takes 20 floats and each point two.
  EXPECT_EQ(_scratch.size(), static_cast<size_t>(pushed) * 20);
  EXPECT_EQ(_scratch_points.size(), static_cast<size_t>(pushed_points) * 2);
}

TEST_F(FrameBatches, GuidePointsOnlyWithGridSnapping) {
  display_fill_batches();
  ASSERT_EQ(pushed_points, 28);
  double ring1 = 0;
  for (int i = 0; i < pushed_points; i++) {
    const cpVect p = grid_point(i);
    const double r = std::hypot(p.x, p.y);
    // Guide points lie on rings of radius 0.2, 0.4 and 0.6, four of them on the innermost.
    EXPECT_TRUE(std::fabs(r - 0.2) < 1e-6 || std::fabs(r - 0.4) < 1e-6 ||
                std::fabs(r - 0.6) < 1e-6) << r;
    if (std::fabs(r - 0.2) < 1e-6) ring1++;
  }
  EXPECT_EQ(ring1, 4);
  do_grid = false;
  display_fill_batches();
  EXPECT_EQ(pushed_points, 0);
  EXPECT_TRUE(_scratch_points.empty());
}

TEST_F(FrameBatches, VeilHidesBothBarsButNotChipsGuidesOrHub) {
  make_chip(cpv(0.3, 0.3), chip_payload(0, nullptr), false, 9);
  board_obscured = true;
  display_fill_batches();
  // One chip and the hub's two layers; neither bar pushes any icon.
  EXPECT_EQ(pushed, 1 + 2);
  EXPECT_EQ(pushed_lines, 2) << "only the arm and handle";
  EXPECT_EQ(pushed_points, 28);
}

TEST_F(FrameBatches, SteadyBoardKeepsItsStorage) {
  display_fill_batches();
  const float* quads = _scratch.data();
  const float* lines = _scratch_lines.data();
  for (int i = 0; i < 5; i++) display_fill_batches();
  // Equal pointers mean the batches reuse their storage across steady frames instead of
  // reallocating it.
  EXPECT_EQ(_scratch.data(), quads);
  EXPECT_EQ(_scratch_lines.data(), lines);
}

}  // namespace
