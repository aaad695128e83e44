// twist_test.cpp: re-pitching a chip in place with the wheel or by dragging with the middle
// button, and what a twist does to the events that follow it.
#include "pointer_fixture.h"

#include "audio/audio.h"
#include "interface/interface.h"

namespace {

constexpr int kX = 168, kY = 168;  // a board point with no guide within reach

}  // namespace

TEST_F(PointerTest, OneWheelNotchOverAChipIsOneSemitoneAndEndsTheTwist) {
  struct Case {
    int button;
    bool feedback_setting;
    int note;
  } cases[] = {{SDL_BUTTON_WHEELUP, true, 6},
               {SDL_BUTTON_WHEELDOWN, true, 4},
               {SDL_BUTTON_WHEELUP, false, 6}};
  for (const Case& k : cases) {
    doPlayFeedback = k.feedback_setting;
    guichip* c = chip_at(kX, kY, 5);
    press(kX, kY, k.button);
    EXPECT_EQ(c->payload.note.load(), k.note);
    EXPECT_EQ(c->twistBase, 5);
    EXPECT_EQ(c->feedback.load(), k.feedback_setting);
    EXPECT_EQ(c->updated, chip::updated_gen);
    EXPECT_FALSE(is_righting);
    EXPECT_EQ(globaldrag.chip, nullptr);  // the board did not see the notch
    // The release of a wheel button is an ordinary release on the board.
    release(kX, kY, k.button);
    EXPECT_EQ(c->payload.note.load(), k.note);
    destroy_all_chips();
  }
}

TEST_F(PointerTest, AWheelNotchOverEmptyBoardTwistsNothingUntilTheNextRelease) {
  guichip* c = chip_at(kX, kY, 5);
  const cpVect at = position_of(c);
  press(60, 300, SDL_BUTTON_WHEELUP);
  EXPECT_TRUE(is_righting);
  EXPECT_EQ(right_at_target, nullptr);
  motion(kX, kY, 0);
  press(kX, kY);  // taken by the twist: the chip is neither touched nor dragged
  motion(100, 200);
  EXPECT_EQ(globaldrag.chip, nullptr);
  EXPECT_FALSE(c->feedback.load());
  EXPECT_EQ(position_of(c).x, at.x);
  EXPECT_EQ(c->payload.note.load(), 5);
  release(100, 200);
  EXPECT_FALSE(is_righting);
  press(kX, kY);
  EXPECT_NE(globaldrag.chip, nullptr);
}

TEST_F(PointerTest, AMiddleDragRePitchesFromTheTwistsStartTruncatingTowardZero) {
  struct Case {
    int base;
    int dy;  // pixels, down positive
    int note;
  } cases[] = {{5, 2, 4}, {-5, -2, -4}, {5, -4, 6}, {5, -3, 5}, {0, -40, 10}, {0, 9, -2}};
  for (const Case& k : cases) {
    guichip* c = chip_at(kX, kY, k.base);
    press(kX, kY, SDL_BUTTON_MIDDLE);
    EXPECT_TRUE(is_righting);
    motion(kX + 5, kY + k.dy / 2, SDL_BUTTON_MMASK);  // an intermediate step changes nothing
    motion(kX, kY + k.dy, SDL_BUTTON_MMASK);
    EXPECT_EQ(c->payload.note.load(), k.note) << k.base << " " << k.dy;
    EXPECT_EQ(c->feedback.load(), k.note != k.base) << k.base << " " << k.dy;
    release(kX, kY + k.dy, SDL_BUTTON_MIDDLE);
    EXPECT_FALSE(is_righting);
    EXPECT_EQ(c->payload.note.load(), k.note);
    destroy_all_chips();
  }
}

TEST_F(PointerTest, AMiddlePressAndReleaseWithoutMotionStampsOnceAndKeepsTheNote) {
  guichip* c = chip_at(kX, kY, 5);
  const unsigned before = chip::updated_gen;
  press(kX, kY, SDL_BUTTON_MIDDLE);
  EXPECT_EQ(chip::updated_gen, before + 1);
  EXPECT_EQ(c->updated, before + 1);
  release(kX, kY, SDL_BUTTON_MIDDLE);
  EXPECT_EQ(chip::updated_gen, before + 1);
  EXPECT_EQ(c->payload.note.load(), 5);
  EXPECT_FALSE(c->feedback.load());
  EXPECT_FALSE(is_righting);
}

TEST_F(PointerTest, AnyReleaseEndsTheTwistWithoutRePitching) {
  guichip* c = chip_at(kX, kY, 5);
  press(kX, kY, SDL_BUTTON_MIDDLE);
  motion(kX, kY - 8, SDL_BUTTON_MMASK);
  EXPECT_EQ(c->payload.note.load(), 7);
  const unsigned stamp = c->updated;
  release(kX, kY - 40, SDL_BUTTON_LEFT);
  EXPECT_FALSE(is_righting);
  EXPECT_EQ(right_at_target, nullptr);
  EXPECT_EQ(c->payload.note.load(), 7);
  EXPECT_EQ(c->updated, stamp);
}

TEST_F(PointerTest, ATwistedChipDestroyedLeavesTheTwistWithoutTarget) {
  chip_at(kX, kY, 5);
  press(kX, kY, SDL_BUTTON_MIDDLE);
  ASSERT_NE(right_at_target, nullptr);
  destroy_all_chips();  // as a slot load does
  EXPECT_EQ(right_at_target, nullptr);
  EXPECT_TRUE(is_righting);
  guichip* other = chip_at(kX, kY, 1);
  motion(kX, kY - 20, SDL_BUTTON_MMASK);
  EXPECT_EQ(other->payload.note.load(), 1);
  release(kX, kY - 20, SDL_BUTTON_MIDDLE);
  EXPECT_FALSE(is_righting);
  EXPECT_EQ(other->payload.note.load(), 1);
}

TEST_F(PointerTest, AWheelNotchDuringADragRePitchesTheChipUnderThePointer) {
  do_grid = false;
  guichip* c = chip_at(kX, kY, 0);
  press(kX, kY);
  press(kX, kY, SDL_BUTTON_WHEELDOWN);
  EXPECT_EQ(c->payload.note.load(), -1);
  motion(100, 200);
  EXPECT_NEAR(position_of(c).x, board_of(100, 200).x, 1e-9);
}

// Re-pitching stops at the note limit, as notes read from files do, instead of running on
// toward the int limit.
TEST_F(PointerTest, RePitchingSaturatesAtTheNoteLimit) {
  struct Case {
    int base;
    int button;
    int dy;  // middle drags only: pixels, down positive
    int note;
  } cases[] = {{kNoteLimit, SDL_BUTTON_WHEELUP, 0, kNoteLimit},
               {-kNoteLimit, SDL_BUTTON_WHEELDOWN, 0, -kNoteLimit},
               {kNoteLimit - 1, SDL_BUTTON_WHEELUP, 0, kNoteLimit},
               {kNoteLimit - 10, SDL_BUTTON_MIDDLE, -160, kNoteLimit},
               {-kNoteLimit + 10, SDL_BUTTON_MIDDLE, 160, -kNoteLimit},
               {kNoteLimit, SDL_BUTTON_MIDDLE, 8, kNoteLimit - 2}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.base);
    guichip* c = chip_at(kX, kY, k.base);
    press(kX, kY, k.button);
    if (k.button == SDL_BUTTON_MIDDLE) {
      motion(kX, kY + k.dy, SDL_BUTTON_MMASK);
      release(kX, kY + k.dy, SDL_BUTTON_MIDDLE);
    }
    EXPECT_EQ(c->payload.note.load(), k.note);
    EXPECT_FALSE(is_righting);
    destroy_all_chips();
  }
}
