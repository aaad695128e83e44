// bar_test.cpp: presses on the bars: which button a press clicks, the chip a palette note
// hands over, and deleting a chip by dropping it on either bar.
#include "pointer_fixture.h"

#include "audio/audio.h"
#include "interface/interface.h"

namespace {

const int kPaletteY = py(-0.9);
const int kInterfaceBarY = py(0.9);

// A palette-note stand-in: a sounding chip at the press, handed over to drag.
cpShape* make_note(cpVect p) { return make_chip(p, chip_payload(3, nullptr), true, random_chip_id()); }

cpShape* clear_board(cpVect) {
  destroy_all_chips();
  return nullptr;
}

}  // namespace

TEST_F(PointerTest, APressClicksTheButtonOfItsSliceAndTheRightEdgeTheLast) {
  use_probe_row(3);
  struct Case {
    int x;
    int button;
  } cases[] = {{0, 0}, {106, 0}, {107, 1}, {213, 1}, {214, 2}, {319, 2},
               {320, 2}};  // 320: exactly the bar's right edge
  for (const Case& c : cases) {
    clicks.clear();
    press(c.x, kPaletteY);
    release(c.x, kPaletteY);
    EXPECT_EQ(clicks, std::vector<int>{c.button}) << "x " << c.x;
    EXPECT_NEAR(probes[c.button]->last_at.x, board_of(c.x, kPaletteY).x, 1e-9);
    EXPECT_NEAR(probes[c.button]->last_at.y, board_of(c.x, kPaletteY).y, 1e-9);
    EXPECT_EQ(globaldrag.state, DRAG_IDLE);
  }
}

TEST_F(PointerTest, ABarWithoutButtonsTakesThePressAndClicksNothing) {
  use_probe_row(2);
  last_inventory->currentRow = 1;  // past the only row: nothing on show
  press(160, kPaletteY);
  EXPECT_TRUE(clicks.empty());
  EXPECT_EQ(globaldrag.state, DRAG_BOARD);
  EXPECT_EQ(globaldrag.chip, nullptr);
  EXPECT_FALSE(mainCircle.pause_toggle.load());
}

TEST_F(PointerTest, APaletteNoteMakesASoundingChipThatFollowsTheDragAndStays) {
  use_probe_row(2);
  probes[0]->make = make_note;
  do_grid = false;
  press(40, kPaletteY);
  ASSERT_EQ(mainCircle.chips.size(), 1u);
  ASSERT_NE(globaldrag.chip, nullptr);
  guichip* c = chip_of_pick(globaldrag.chip);
  EXPECT_TRUE(c->feedback.load());
  EXPECT_EQ(c->payload.note.load(), 3);
  motion(150, 300);
  EXPECT_NEAR(position_of(c).x, board_of(150, 300).x, 1e-9);
  EXPECT_NEAR(position_of(c).y, board_of(150, 300).y, 1e-9);
  release(150, 300);
  EXPECT_EQ(globaldrag.chip, nullptr);
  EXPECT_EQ(mainCircle.chips.size(), 1u);
}

TEST_F(PointerTest, AChipReleasedOverEitherBarIsDeleted) {
  for (int bar_y : {kPaletteY, kInterfaceBarY, 479, 0, 47}) {  // 0 and 479: the outer edges
    chip_at(100, 200);
    press(100, 200);
    motion(60, bar_y);
    release(60, bar_y);
    EXPECT_TRUE(mainCircle.chips.empty()) << "y " << bar_y;
    EXPECT_EQ(globaldrag.chip, nullptr);
    destroy_all_chips();
  }
}

TEST_F(PointerTest, TheDropIsJudgedWhereThePointerLastMovedNotAtTheRelease) {
  do_grid = false;
  chip_at(100, 200);
  press(100, 200);
  motion(100, kPaletteY);
  release(100, 300);  // coordinates of the release itself are not used
  EXPECT_TRUE(mainCircle.chips.empty());

  guichip* kept = chip_at(100, 200);
  press(100, 200);
  motion(100, 300);
  release(100, kPaletteY);
  ASSERT_EQ(mainCircle.chips.size(), 1u);
  EXPECT_NEAR(position_of(kept).y, board_of(100, 300).y, 1e-9);
}

TEST_F(PointerTest, ADroppedPaletteNoteIsDeletedAgain) {
  use_probe_row(1);
  probes[0]->make = make_note;
  press(160, kPaletteY);
  ASSERT_EQ(mainCircle.chips.size(), 1u);
  release(160, kPaletteY);
  EXPECT_TRUE(mainCircle.chips.empty());
}

TEST_F(PointerTest, ABarClickThatClearsTheBoardLeavesNoDraggedChip) {
  use_probe_row(1);
  probes[0]->make = clear_board;
  chip_at(100, 200);
  press(100, 200);
  ASSERT_NE(globaldrag.chip, nullptr);
  press(160, kPaletteY, SDL_BUTTON_RIGHT);  // a second press before the first release
  EXPECT_TRUE(mainCircle.chips.empty());
  EXPECT_EQ(globaldrag.chip, nullptr);
  motion(100, 250);
  release(100, 250);
  EXPECT_TRUE(mainCircle.chips.empty());
}
