// geometry_test.cpp: the board's radii, level, guide rings, bars and hub as the hit-test
// space sees them.
#include <cmath>

#include "board_fixture.h"
#include "interface/interface.h"

namespace {

using Geometry = BoardTest;

// The board's radii are checked as exact doubles: radmin is 2/3, the smaller of radx and rady. The
// last line pins the rounded result 0.19999999999999998 of the expression.
TEST_F(Geometry, RadiiForThe320By480Window) {
  EXPECT_DOUBLE_EQ(radx, 1.0 / 1.5);
  EXPECT_EQ(rady, 0.8);
  EXPECT_EQ(radmin, 2.0 / 3.0);
  EXPECT_EQ(radmin / 3.0 * 0.9, 0.19999999999999998);
}

TEST_F(Geometry, OneLevelAtDepthZeroAndTheMainMenuRequested) {
  ASSERT_EQ(spaces.size(), 1u);
  EXPECT_EQ(spaces[0].z, 0.0);
  EXPECT_NE(uiSpace, nullptr);
  EXPECT_EQ(want, 1);
}

// The three rings hold 4, 8 and 16 points, 28 in all, at radius 0.2 × k with points an equal angle
// apart starting at angle 0. Even the outer ring, at 0.6, stays inside radmin.
TEST_F(Geometry, GuideRingsInOrderRingOneFirst) {
  const std::vector<cpVect> guides = body_positions_of_kind(kind_guide);
  ASSERT_EQ(guides.size(), 28u);
  const cpVect ring1[4] = {cpv(0.2, 0), cpv(0, 0.2), cpv(-0.2, 0), cpv(0, -0.2)};
  for (int j = 0; j < 4; j++) {
    EXPECT_NEAR(guides[j].x, ring1[j].x, 1e-15) << "point " << j;
    EXPECT_NEAR(guides[j].y, ring1[j].y, 1e-15) << "point " << j;
  }
  size_t i = 0;
  for (int k = 1; k <= 3; k++) {
    const int n = 4 << (k - 1);
    for (int j = 0; j < n; j++, i++) {
      const double a = j * (2 * M_PI / n);
      EXPECT_NEAR(guides[i].x, k * 0.2 * std::cos(a), 1e-12) << "ring " << k << " point " << j;
      EXPECT_NEAR(guides[i].y, k * 0.2 * std::sin(a), 1e-12) << "ring " << k << " point " << j;
    }
  }
  for (const cpVect& g : guides) EXPECT_LT(cpvlength(g), radmin);
}

// The bars are ordered bottom (y -0.9) then top (0.9), and the single arm body sits at the origin.
TEST_F(Geometry, BarsAndHub) {
  const std::vector<cpVect> bars = body_positions_of_kind(kind_bar);
  ASSERT_EQ(bars.size(), 2u);
  EXPECT_TRUE(cpveql(bars[0], cpv(0, -0.9)));
  EXPECT_TRUE(cpveql(bars[1], cpv(0, 0.9)));
  const std::vector<cpVect> hub = body_positions_of_kind(kind_arm);
  ASSERT_EQ(hub.size(), 1u);
  EXPECT_TRUE(cpveql(hub[0], cpvzero));
}

struct PickCase {
  cpVect at;
  unsigned mask;
  const char* expect;  // "palette", "ibar", "hub", "guide" or "" for nothing
};

// The two bars are told apart by comparing the bar data with the palette and interface pointers,
// before looking at the collision type.
const char* what_was_picked(cpShape* shape) {
  if (!shape) return "";
  cpBody* body = cpShapeGetBody(shape);
  bardata* bar = bar_of_body(body);
  if (bar == last_inventory) return "palette";
  if (bar == interface_bar) return "ibar";
  switch (cpShapeGetCollisionType(shape)) {
    case kind_arm: return "hub";
    case kind_guide: return "guide";
    default: return "other";
  }
}

// The palette box spans x -w..w and y -1.0..-0.8 with its edges inclusive, so 1e-9 past w misses.
// No shape covers (0, 0.79) whatever the mask, and the hub answers only to kind_arm.
TEST_F(Geometry, PointQueriesOnTheEmptyBoard) {
  const double w = 1.0 / 1.5;
  const PickCase cases[] = {
      {cpv(0, -0.85), kind_bar, "palette"},
      {cpv(0, 0.85), kind_bar, "ibar"},
      {cpv(0, 0.79), kind_bar, ""},
      {cpv(0, 0.79), ~0u, ""},
      {cpv(-w, -0.8), kind_bar, "palette"},  // the box's corner counts as inside
      {cpv(w, -1.0), kind_bar, "palette"},
      {cpv(w + 1e-9, -0.9), kind_bar, ""},
      {cpvzero, kind_arm, "hub"},
      {cpvzero, kind_guide, ""},
      {cpvzero, kind_bar | kind_pick | kind_chip, ""},
      {cpv(0.21, 0.01), kind_guide, "guide"},
      {cpv(0.21, 0.01), kind_arm, ""},
      {cpv(0, 0.6), kind_guide, "guide"},
  };
  for (const PickCase& c : cases) {
    EXPECT_STREQ(what_was_picked(board_pick(c.at, c.mask)), c.expect)
        << "at (" << c.at.x << ", " << c.at.y << ") mask " << c.mask;
  }
}

// The bottom bar is centred at (0, -0.9), so a pick at (0.25, -0.875) gives an offset of (0.25,
// 0.025). The pick also records the click point itself.
TEST_F(Geometry, PickReportsTheOffsetFromTheBodyCentre) {
  ASSERT_NE(board_pick(cpv(0.25, -0.875), kind_bar), nullptr);
  EXPECT_NEAR(draggingMeInto.x, 0.25, 1e-15);
  EXPECT_NEAR(draggingMeInto.y, 0.025, 1e-15);
  EXPECT_TRUE(cpveql(lastClick, cpv(0.25, -0.875)));
}

}  // namespace
