// pick_test.cpp: the board's pick callback: kind mask, nearest body centre, and on a tie the
// shape added later, whichever the query meets first.
#include <cstdint>

#include "board_fixture.h"

namespace {

using Pick = BoardTest;

// The callback receives its kind mask through the void* data argument, so the mask's bits travel
// as the pointer's own value.
void* mask_data(unsigned mask) { return reinterpret_cast<void*>(static_cast<uintptr_t>(mask)); }

// Runs the callback over shapes in the given order, as a point query at p would.
cpShape* pick_in_order(cpVect p, unsigned mask, std::initializer_list<cpShape*> shapes) {
  // The callback measures each shape's distance from this click point.
  lastClick = p;
  // Clears the pick so each case starts with nothing chosen; without it a shape picked in an
  // earlier case would carry into the next.
  draggingMe = nullptr;
  for (cpShape* s : shapes) mouseDownOnShape(s, mask_data(mask));
  return draggingMe;
}

// At tie (x = 0) both centres are 0.05 away, so right, the shape added later, wins in either
// order; at nearLeft (x = -0.01) left is 0.04 away and right 0.06, so left wins whichever comes
// first.
TEST_F(Pick, NearestCentreWinsAndTheShapeAddedLaterWinsATie) {
  cpShape* left = make_chip(cpv(-0.05, 0.2), chip_payload(0, nullptr), false, 1);
  cpShape* right = make_chip(cpv(0.05, 0.2), chip_payload(0, nullptr), false, 2);
  const cpVect tie = cpv(0, 0.2);
  const cpVect nearLeft = cpv(-0.01, 0.2);
  const struct {
    cpVect at;
    unsigned mask;
    std::initializer_list<cpShape*> order;
    cpShape* expect;
  } cases[] = {
      {tie, kind_pick, {left, right}, right},
      {tie, kind_pick, {right, left}, right},
      {nearLeft, kind_pick, {left, right}, left},
      {nearLeft, kind_pick, {right, left}, left},
      {nearLeft, kind_bar | kind_pick, {right}, right},
      {nearLeft, kind_bar | kind_guide, {left, right}, nullptr},
      {nearLeft, kind_chip, {left, right}, nullptr},
  };
  // The last three cases check the mask: a mask holding kind_pick still finds the chip, and masks
  // without it find nothing.
  for (const auto& c : cases) EXPECT_EQ(pick_in_order(c.at, c.mask, c.order), c.expect);
  // Picks left from nearLeft again, to read the grab offset it leaves.
  pick_in_order(nearLeft, kind_pick, {right, left});
  // The offset is the click minus the picked centre: -0.01 - (-0.05) = 0.04 in x, and 0.2 - 0.2 =
  // 0 in y.
  EXPECT_NEAR(draggingMeInto.x, 0.04, 1e-15);
  EXPECT_NEAR(draggingMeInto.y, 0.0, 1e-15);
}

TEST_F(Pick, QueryOverOverlappingChipsTakesTheNearest) {
  make_chip(cpv(0.30, -0.1), chip_payload(0, nullptr), false, 1);
  cpShape* b = make_chip(cpv(0.35, -0.1), chip_payload(0, nullptr), false, 2);
  cpShape* c = make_chip(cpv(0.40, -0.1), chip_payload(0, nullptr), false, 3);
  // At x = 0.36, b (0.35) is 0.01 away and c (0.40) is 0.04 away; at 0.39 the distances swap, so c
  // wins.
  EXPECT_EQ(board_pick(cpv(0.36, -0.1), kind_pick), b);
  EXPECT_EQ(board_pick(cpv(0.39, -0.1), kind_pick), c);
  // No guide lies at this point, so the guide mask returns nothing even though chips do.
  EXPECT_EQ(board_pick(cpv(0.39, -0.1), kind_guide), nullptr);
}

TEST_F(Pick, ChipOverAGuideIsFoundByEitherMask) {
  cpShape* pick = make_chip(cpv(0.41, 0.01), chip_payload(0, nullptr), false, 1);
  EXPECT_EQ(board_pick(cpv(0.4, 0), kind_pick), pick);
  // The chip at (0.41, 0.01) covers a guide; the guide mask passes over the chip and returns the
  // guide's shape.
  cpShape* guide = board_pick(cpv(0.4, 0), kind_guide);
  ASSERT_NE(guide, nullptr);
  // The guide found is the one centred exactly on the query point.
  EXPECT_NEAR(cpvdist(cpBodyGetPosition(cpShapeGetBody(guide)), cpv(0.4, 0)), 0.0, 1e-15);
}

}  // namespace
