// stack_test.cpp: chips stacked on one spot end to end: the chip a press drags off a stack is
// the one the window shows on top of it, round after round of slot loads that move the board
// index's shape numbers on.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "e2e/harness.h"

using e2e::App;
using e2e::AppOptions;

namespace {

// Both places lie 0.78 board units from the centre, beyond the arm (0.67 long) and its handle,
// and off every guide point, so nothing but a chip is ever drawn there and a drop never snaps.
constexpr double kSpot = 0.55;               // the stack, at board (0.55, 0.55)
constexpr int kSpotX = 292, kSpotY = 108;    // its window pixel
constexpr int kDropX = 28, kDropY = 108;     // board (-0.55, 0.55): the drop place
constexpr int kRounds = 30;
constexpr int kCrowd = 200;                  // chips of the slot loaded between two stacks
constexpr int kCrowdNote = 8;                // hue 180: cyan, like none of the stack's
// How long the program may take to show a loaded slot or a dropped chip on a machine loaded to
// twice its cores: a few frames, well under this; the bound only ends a test that hangs.
constexpr int kShownMs = 20000;

// The stack's three notes and the colour each chip shows at full saturation.
struct Colour {
  int note;
  const char* name;
  int r, g, b;
};
const Colour kColours[] = {
    {-19, "red", 255, 0, 0},    // hue 0
    {0, "green", 0, 255, 28},   // hue 126.67
    {17, "blue", 0, 0, 255},    // hue 240
};
constexpr int kNone = -1;

// Which of the stack's colours the pixel shows, or kNone (the black board, anything else).
int colour_at(const e2e::Image& shot, int x, int y) {
  const e2e::Image::Pixel p = shot.at(x, y);
  for (int k = 0; k < 3; k++) {
    const Colour& c = kColours[k];
    if (std::abs(p.r - c.r) < 60 && std::abs(p.g - c.g) < 60 && std::abs(p.b - c.b) < 60)
      return k;
  }
  return kNone;
}

// The crowd slot's cyan pixels on the ring where it lies.
int cyan_on_ring(const e2e::Image& shot) {
  int n = 0;
  for (int y = 150; y < 330; y++)
    for (int x = 70; x < 250; x++) {
      const e2e::Image::Pixel p = shot.at(x, y);
      if (p.r < 60 && p.g > 200 && p.b > 200) n++;
    }
  return n;
}

// A slot at tempo 0, so that the arm stands still: no chip is struck, so none flashes (a press
// sounds its chip without a flash).
std::string slot(const std::string& chips) { return e2e::slot_file("0.000000", chips); }

// The three chips on the spot, in an order that turns with the round.
std::string stack_slot(int round) {
  std::string chips;
  for (int k = 0; k < 3; k++) {
    const Colour& c = kColours[(round + k) % 3];
    chips += e2e::slot_chip_line(kSpot, kSpot, 1000 + 3 * round + k, c.note);
  }
  return slot(chips);
}

// Chips on a ring of radius 0.3 around the centre, far from the spot and the drop place.
std::string crowd_slot() {
  std::string chips;
  for (int i = 0; i < kCrowd; i++) {
    const double a = 2 * M_PI * i / kCrowd;
    chips += e2e::slot_chip_line(0.3 * std::cos(a), 0.3 * std::sin(a), i + 1, kCrowdNote);
  }
  return slot(chips);
}

}  // namespace

TEST(Stack, TheChipDraggedOffAStackIsTheOneShownOnTopRoundAfterRound) {
  e2e::TempDir dir;
  e2e::write_file(dir.file("save2.xml"), crowd_slot());
  AppOptions options;
  options.workdir = dir.path();
  App app(options);
  ASSERT_TRUE(app.wait_window());
  ASSERT_TRUE(e2e::play_empty_board(app));

  int hidden = 0;
  for (int round = 0; round < kRounds; round++) {
    SCOPED_TRACE("round " + std::to_string(round));
    e2e::write_file(dir.file("save1.xml"), stack_slot(round));
    app.key("1");
    int top = kNone;
    ASSERT_TRUE(e2e::eventually(
        [&] {
          const e2e::Image shot = app.screenshot();
          top = colour_at(shot, kSpotX, kSpotY);
          return top != kNone && cyan_on_ring(shot) == 0 &&
                 colour_at(shot, kDropX, kDropY) == kNone;
        },
        kShownMs))
        << "the stack never showed";

    app.press(kSpotX, kSpotY);
    app.move(kDropX, kDropY);
    app.release();
    int dropped = kNone, left = kNone;
    ASSERT_TRUE(e2e::eventually(
        [&] {
          const e2e::Image shot = app.screenshot();
          dropped = colour_at(shot, kDropX, kDropY);
          left = colour_at(shot, kSpotX, kSpotY);
          return dropped != kNone && left != kNone;
        },
        kShownMs))
        << "no chip at the drop place, or none left on the spot";
    if (dropped != top) hidden++;
    EXPECT_EQ(kColours[dropped].name, std::string(kColours[top].name))
        << "the window showed the " << kColours[top].name << " chip on top, the press took the "
        << kColours[dropped].name << " one";
    EXPECT_NE(left, dropped) << "the dragged chip is still shown on the spot";

    // The crowd's 400 shapes move the numbers the index gives the next stack's shapes on.
    app.key("2");
    ASSERT_TRUE(e2e::eventually(
        [&] {
          const e2e::Image shot = app.screenshot();
          return cyan_on_ring(shot) > 1000 && colour_at(shot, kSpotX, kSpotY) == kNone &&
                 colour_at(shot, kDropX, kDropY) == kNone;
        },
        kShownMs))
        << "the crowd slot never showed";
  }
  EXPECT_EQ(hidden, 0) << hidden << " of " << kRounds << " rounds dragged a hidden chip";

  app.key("Escape");
  EXPECT_EQ(app.wait_exit(), 0);
}
