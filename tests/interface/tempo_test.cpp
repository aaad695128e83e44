// tempo_test.cpp: the tempo handle (grabbed where it was last drawn, before the hub) and the
// hub's stop/start click.
#include "pointer_fixture.h"

#include <cmath>

#include "audio/audio.h"
#include "documents/documents.h"
#include "interface/interface.h"
#include "scene/scene.h"

namespace {

constexpr int kCentreX = 160, kCentreY = 240;

}  // namespace

TEST_F(PointerTest, TheHandleIsGrabbedBeforeTheHubAndSetsTheTempoFromItsDistance) {
  metro_at_drawn = cpv(0.05, 0);  // drawn at a tempo of 0.075, within reach of the hub
  metro_dirty = false;
  press(kCentreX, kCentreY);
  EXPECT_EQ(globaldrag.state, DRAG_TEMPO);
  EXPECT_TRUE(metro_special_happening);
  EXPECT_FALSE(mainCircle.pause_toggle.load());
  EXPECT_EQ(mainCircle.tempo.load(), 0.0);  // the exact centre
  EXPECT_TRUE(metro_dirty);
  motion(kCentreX, py(0.5));
  EXPECT_NEAR(mainCircle.tempo.load(), 0.75, 1e-9);
  motion(kCentreX + 2, kCentreY);  // down to the centre is allowed: no lower bound
  EXPECT_NEAR(mainCircle.tempo.load(), board_of(kCentreX + 2, kCentreY).x / radmin, 1e-12);
  motion(px(0.6), py(0.6));  // beyond the rim
  EXPECT_EQ(mainCircle.tempo.load(), 1.0);
  motion(kCentreX, kCentreY);
  EXPECT_EQ(mainCircle.tempo.load(), 0.0);
  release(kCentreX, kCentreY);
  EXPECT_EQ(globaldrag.state, DRAG_IDLE);
  EXPECT_FALSE(metro_special_happening);
  motion(px(0.3), kCentreY);
  EXPECT_EQ(mainCircle.tempo.load(), 0.0);  // released: the handle no longer follows
}

TEST_F(PointerTest, TheHandleReachesJustUnderTwoThirdsOfAHundredth) {
  struct Case {
    double tip_x;  // the handle's tip, from a press at (0.3, 0)
    bool grabs;
  } cases[] = {{0.3, true}, {0.3 + 0.066, true}, {0.3 - 0.066, true}, {0.3 + 0.067, false},
               {0.3 - 0.067, false}};
  const int x = px(0.3);
  for (const Case& k : cases) {
    metro_at_drawn = cpv(k.tip_x, 0);
    press(x, kCentreY);
    EXPECT_EQ(globaldrag.state == DRAG_TEMPO, k.grabs) << k.tip_x;
    EXPECT_EQ(metro_special_happening, k.grabs) << k.tip_x;
    release(x, kCentreY);
  }
}

TEST_F(PointerTest, AHubClickAsksForStopOrStartAndFlashesTheHub) {
  metro_at_drawn = cpv(0.4 * radmin, 0);
  ticks.store(1234);
  press(kCentreX + 5, kCentreY - 5);
  EXPECT_TRUE(mainCircle.pause_toggle.load());
  EXPECT_EQ(toggle_fire_at, 1234);
  EXPECT_EQ(globaldrag.state, DRAG_BOARD);
  EXPECT_EQ(mainCircle.tempo.load(), 0.4);
  release(kCentreX + 5, kCentreY - 5);
  EXPECT_EQ(globaldrag.state, DRAG_IDLE);
}

TEST_F(PointerTest, AChipOverTheHubIsPickedInsteadOfTheHub) {
  guichip* c = chip_at(kCentreX, kCentreY);
  press(kCentreX, kCentreY);
  EXPECT_FALSE(mainCircle.pause_toggle.load());
  ASSERT_NE(globaldrag.chip, nullptr);
  EXPECT_EQ(chip_of_pick(globaldrag.chip), c);
}

TEST_F(PointerTest, APressOnABarNeverGrabsTheHandleEvenWhereTheHandleReachesIt) {
  use_probe_row(1);
  metro_at_drawn = cpv(0, -0.88);  // a tempo above 1.0 from a document, the arm pointing down
  press(160, py(-0.88));
  EXPECT_EQ(clicks, std::vector<int>{0});
  EXPECT_EQ(globaldrag.state, DRAG_BOARD);
  EXPECT_FALSE(metro_special_happening);
  EXPECT_EQ(mainCircle.tempo.load(), 0.4);
}

TEST_F(PointerTest, TheHandleStopsBlinkingWhenAnotherPressTakesOverTheDrag) {
  use_probe_row(1);
  metro_at_drawn = cpv(0.3, 0);
  press(px(0.3), kCentreY);
  ASSERT_TRUE(metro_special_happening);
  press(160, py(-0.9), SDL_BUTTON_RIGHT);  // a bar press before the handle is let go
  EXPECT_EQ(globaldrag.state, DRAG_BOARD);
  EXPECT_FALSE(metro_special_happening);
  release(160, py(-0.9), SDL_BUTTON_RIGHT);
  EXPECT_FALSE(metro_special_happening);
  EXPECT_EQ(globaldrag.state, DRAG_IDLE);
}
