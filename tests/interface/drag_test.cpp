// drag_test.cpp: picking and dragging chips: play-on-touch, snapping to guide points, the
// copy rule, change stamps, and chips destroyed while dragged or twisted.
#include "pointer_fixture.h"

#include <tinyxml.h>

#include <string>

#include "audio/audio.h"
#include "documents/documents.h"
#include "interface/interface.h"
#include "scene/scene.h"

namespace {

// Guide (0.2, 0) of ring 1 lies at pixel (208, 240); a chip at pixel (220, 240) is 0.05 from
// it, and a press at pixel (214, 240) lies on both.
constexpr int kChipX = 220, kPressX = 214, kRowY = 240;
// A board point with no guide within reach.
constexpr int kFreeX = 168, kFreeY = 168;

}  // namespace

TEST_F(PointerTest, APressWithSnappingMovesTheChipOntoTheGuideAtOnce) {
  // The chip lies 0.05 from guide (0.2, 0). A press at 214 lies on both, so with snapping the chip
  // moves onto the guide as soon as it is pressed. The motion that follows is free of guides, so
  // the chip tracks the pointer exactly.
  guichip* c = chip_at(kChipX, kRowY);
  press(kPressX, kRowY);
  EXPECT_NEAR(position_of(c).x, 0.2, 1e-12);
  EXPECT_NEAR(position_of(c).y, 0.0, 1e-12);
  motion(kFreeX, kFreeY);
  EXPECT_NEAR(position_of(c).x, board_of(kFreeX, kFreeY).x, 1e-9);
  EXPECT_NEAR(position_of(c).y, board_of(kFreeX, kFreeY).y, 1e-9);
}

TEST_F(PointerTest, WithoutSnappingTheChipsCentreJumpsToThePointer) {
  // Without snapping, the press puts the chip's centre at the pointer's 214, not the chip's own
  // 220. Motion over the guide does not catch it either.
  do_grid = false;
  guichip* c = chip_at(kChipX, kRowY);
  press(kPressX, kRowY);
  EXPECT_NEAR(position_of(c).x, board_of(kPressX, kRowY).x, 1e-9);
  motion(208, kRowY);  // right over the guide
  EXPECT_NEAR(position_of(c).x, board_of(208, kRowY).x, 1e-9);
}

// The press stamps the chip with the current generation. Each motion moves the generation on by
// one and stamps again, so two motions give at_press + 2. The release leaves the stamp alone.
TEST_F(PointerTest, EveryPressAndMotionOfADragStampsTheChipButTheReleaseDoesNot) {
  guichip* c = chip_at(kFreeX, kFreeY);
  press(kFreeX, kFreeY);
  EXPECT_EQ(c->updated, chip::updated_gen);
  const unsigned at_press = c->updated;
  motion(kFreeX + 3, kFreeY);
  motion(kFreeX + 6, kFreeY);
  EXPECT_EQ(c->updated, at_press + 2);
  EXPECT_EQ(c->updated, chip::updated_gen);
  release(kFreeX + 6, kFreeY);
  EXPECT_EQ(c->updated, at_press + 2);
}

TEST_F(PointerTest, ATouchedChipSoundsOnlyWithPlayOnTouch) {
  // The chip's feedback flag is set by a touch only while doPlayFeedback is on.
  for (bool on : {true, false}) {
    doPlayFeedback = on;
    guichip* c = chip_at(kFreeX, kFreeY);
    press(kFreeX, kFreeY);
    release(kFreeX, kFreeY);
    EXPECT_EQ(c->feedback.load(), on);
    destroy_all_chips();
  }
}

// In these six cases a copy is dragged when exactly one of two things holds: copy mode, or the
// right button or Shift.
TEST_F(PointerTest, RightButtonOrShiftDragsACopyAndCopyModeSwapsTheRoles) {
  struct Case {
    bool copy_mode;
    int button;
    bool shift;
    bool copies;
  } cases[] = {
      {false, SDL_BUTTON_LEFT, false, false}, {false, SDL_BUTTON_RIGHT, false, true},
      {false, SDL_BUTTON_LEFT, true, true},   {true, SDL_BUTTON_LEFT, false, true},
      {true, SDL_BUTTON_RIGHT, false, false}, {true, SDL_BUTTON_LEFT, true, false},
  };
  do_grid = false;
  for (const Case& k : cases) {
    const std::string what = "copy mode " + std::to_string(k.copy_mode) + " button " +
                             std::to_string(k.button) + " shift " + std::to_string(k.shift);
    do_dupe = k.copy_mode;
    SDL_SetModState(k.shift ? KMOD_LSHIFT : KMOD_NONE);
    // The note -7 marks the chip so a copy can be shown to carry it over.
    guichip* picked = chip_at(kFreeX, kFreeY, -7);
    const cpVect start = position_of(picked);
    press(kFreeX, kFreeY, k.button);
    // The button mask matches the pressed button, so the motion counts as a drag with it.
    motion(100, 200, k.button == SDL_BUTTON_RIGHT ? SDL_BUTTON_RMASK : SDL_BUTTON_LMASK);
    ASSERT_NE(globaldrag.chip, nullptr) << what;
    guichip* dragged = chip_of_pick(globaldrag.chip);
    // The touched chip sounds even when a copy is the one dragged.
    EXPECT_TRUE(picked->feedback.load()) << what;
    EXPECT_NEAR(position_of(dragged).x, board_of(100, 200).x, 1e-9) << what;
    // A copy has the same note and sample, its own id and no feedback. The original stays where it
    // was.
    if (k.copies) {
      EXPECT_NE(dragged, picked) << what;
      EXPECT_EQ(mainCircle.chips.size(), 2u) << what;
      EXPECT_EQ(dragged->payload.note.load(), -7) << what;
      EXPECT_EQ(dragged->payload.sample.load(), picked->payload.sample.load()) << what;
      EXPECT_FALSE(dragged->feedback.load()) << what;
      EXPECT_NE(dragged->id, picked->id) << what;
      EXPECT_EQ(position_of(picked).x, start.x) << what;
      EXPECT_EQ(position_of(picked).y, start.y) << what;
    } else {
      EXPECT_EQ(dragged, picked) << what;
      EXPECT_EQ(mainCircle.chips.size(), 1u) << what;
    }
    release(100, 200, k.button);
    // Each case starts from an empty board.
    destroy_all_chips();
  }
}

TEST_F(PointerTest, TheNearestChipUnderThePointerIsPicked) {
  do_grid = false;
  // The press lands 4 pixels from far and 2 from near, so near is picked.
  guichip* far = chip_at(kFreeX, kFreeY);
  guichip* near = chip_at(kFreeX + 6, kFreeY);
  press(kFreeX + 4, kFreeY);
  ASSERT_NE(globaldrag.chip, nullptr);
  EXPECT_EQ(chip_of_pick(globaldrag.chip), near);
  EXPECT_NE(chip_of_pick(globaldrag.chip), far);
}

TEST_F(PointerTest, AChipDestroyedWhileDraggedLeavesTheDragWithNothing) {
  chip_at(kFreeX, kFreeY);
  press(kFreeX, kFreeY);
  ASSERT_NE(globaldrag.chip, nullptr);
  // Destroying the chips also clears the drag's reference to the picked shape.
  destroy_all_chips();  // as a slot load does
  EXPECT_EQ(globaldrag.chip, nullptr);
  // A new chip where the motion goes must not be moved or stamped by the dead drag.
  guichip* other = chip_at(100, 200);
  const cpVect at = position_of(other);
  const unsigned stamp = other->updated;
  motion(100, 200);
  motion(120, 220);
  release(160, py(-0.9));
  ASSERT_EQ(mainCircle.chips.size(), 1u);
  EXPECT_EQ(position_of(other).x, at.x);
  EXPECT_EQ(other->updated, stamp);
}

TEST_F(PointerTest, AChipDestroyedOnItsOwnWhileDraggedLeavesNoReference) {
  guichip* c = chip_at(kFreeX, kFreeY);
  press(kFreeX, kFreeY);
  // Only the dragged chip is destroyed, through its body, and the drag reference goes with it.
  destroy_chip(cpShapeGetBody(c->shapes[1]), true, false);  // as a server reply's deletion
  EXPECT_EQ(globaldrag.chip, nullptr);
  motion(100, py(-0.9));
  release(100, py(-0.9));
  EXPECT_TRUE(mainCircle.chips.empty());
}

// A server's reply that deletes many chips at once, the one the pointer holds among them,
// leaves neither the drag nor the twist holding it.
TEST_F(PointerTest, AReplyDeletingManyChipsWithTheHeldOneLeavesNoReference) {
  // The left button drags a chip, and the middle button twists it through right_at_target.
  for (int button : {SDL_BUTTON_LEFT, SDL_BUTTON_MIDDLE}) {
    SCOPED_TRACE(button == SDL_BUTTON_LEFT ? "a drag" : "a twist");
    std::string deleted;
    for (int i = 0; i < 200; i++)
      deleted += "<c i=\"" + std::to_string(chip_at(40 + i % 20, 300 + i / 20)->id) + "\" />";
    guichip* held = chip_at(kFreeX, kFreeY);
    deleted += "<c i=\"" + std::to_string(held->id) + "\" />";
    press(kFreeX, kFreeY, button);
    ASSERT_TRUE(button == SDL_BUTTON_LEFT ? globaldrag.chip == held->shapes[1]
                                          : right_at_target == cpShapeGetBody(held->shapes[1]));
    TiXmlDocument reply;
    reply.Parse(("<ob time=\"1\"><board><del>" + deleted + "</del></board></ob>").c_str());
    // The reply's generation is one past the current one.
    ASSERT_TRUE(loadDocument(reply, chip::updated_gen + 1, true));
    EXPECT_TRUE(mainCircle.chips.empty());
    EXPECT_EQ(globaldrag.chip, nullptr);
    EXPECT_EQ(right_at_target, nullptr);
    motion(100, py(-0.9), button == SDL_BUTTON_LEFT ? SDL_BUTTON_LMASK : SDL_BUTTON_MMASK);
    release(100, py(-0.9), button);
    // The cookie is cleared so the second round starts like the first.
    updateCookie.clear();
  }
}

TEST_F(PointerTest, APressOnEmptyBoardDragsNothingAndKeepsTheState) {
  chip_at(kFreeX, kFreeY);
  press(kFreeX, kFreeY);
  // A release after dragging a chip leaves the state at DRAG_BOARD.
  release(kFreeX, kFreeY);
  EXPECT_EQ(globaldrag.state, DRAG_BOARD);  // the release of a dragged chip keeps the state
  // An empty press in DRAG_BOARD takes nothing and does not toggle pause. The release then returns
  // the state to DRAG_IDLE, where a further empty press changes nothing.
  press(60, 300);  // nothing there: no bar, chip, handle or hub
  EXPECT_EQ(globaldrag.chip, nullptr);
  EXPECT_EQ(globaldrag.state, DRAG_BOARD);
  EXPECT_FALSE(mainCircle.pause_toggle.load());
  release(60, 300);
  EXPECT_EQ(globaldrag.state, DRAG_IDLE);
  press(60, 300);
  EXPECT_EQ(globaldrag.state, DRAG_IDLE);
}

TEST_F(PointerTest, AVeiledBoardIgnoresThePointer) {
  use_probe_row(1);
  guichip* c = chip_at(kFreeX, kFreeY, 2);
  const cpVect at = position_of(c);
  const unsigned stamp = c->updated;
  // With the board obscured, every press, wheel, twist, palette and hub press below must change
  // nothing.
  board_obscured = true;
  press(kFreeX, kFreeY);
  motion(100, 200);
  release(100, py(-0.9));
  for (int b : {SDL_BUTTON_WHEELUP, SDL_BUTTON_WHEELDOWN, SDL_BUTTON_MIDDLE}) {
    press(kFreeX, kFreeY, b);
    motion(kFreeX, kFreeY - 20, SDL_BUTTON_MMASK);
    release(kFreeX, kFreeY - 20, b);
    EXPECT_FALSE(is_righting);
  }
  press(160, py(-0.9));  // the palette
  press(160, 240);       // the hub
  release(160, 240);
  EXPECT_EQ(globaldrag.chip, nullptr);
  EXPECT_FALSE(c->feedback.load());
  EXPECT_EQ(c->payload.note.load(), 2);
  EXPECT_EQ(c->updated, stamp);
  EXPECT_EQ(position_of(c).x, at.x);
  EXPECT_TRUE(clicks.empty());
  EXPECT_FALSE(mainCircle.pause_toggle.load());
  EXPECT_FALSE(metro_special_happening);
  EXPECT_EQ(mainCircle.chips.size(), 1u);
}
