// scene_test.cpp: the board picture end to end, from screenshots of the running program: chips
// in their note colours, the arm from the centre, both bars with their buttons, the guide points,
// and the same picture again after the window is re-created (F8).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "e2e/harness.h"

using e2e::App;
using e2e::AppOptions;
using e2e::Image;

namespace {

constexpr int kTolerance = 40;  // per channel, for a sprite's edge filtering

// Board point to window pixel: one unit is 240 pixels, y up, origin at the window centre.
int px(double x) { return static_cast<int>(std::lround(160 + x * 240)); }
int py(double y) { return static_cast<int>(std::lround(240 - y * 240)); }

struct Colour {
  int r, g, b;
};

bool near(const Image::Pixel& p, Colour c, int tolerance = kTolerance) {
  return std::abs(p.r - c.r) <= tolerance && std::abs(p.g - c.g) <= tolerance &&
         std::abs(p.b - c.b) <= tolerance;
}

bool white(const Image::Pixel& p) { return p.r > 200 && p.g > 200 && p.b > 200; }

std::string describe(const Image::Pixel& p) {
  return "(" + std::to_string(p.r) + ", " + std::to_string(p.g) + ", " + std::to_string(p.b) + ")";
}

// The note colours: hue (note + 19) x 20/3 degrees, capped at 300.
const Colour kRed{255, 0, 0}, kGreen{0, 255, 28}, kMagenta{255, 0, 255};

struct BoardChip {
  double x, y;
  int note;
  Colour colour;
};
const BoardChip kChips[] = {
    {0.25, 0.25, -19, kRed}, {-0.25, 0.25, 0, kGreen}, {0.25, -0.25, 26, kMagenta}};

// A slot with the three chips and tempo 0, so the arm stands still.
std::string slot_text() {
  std::string text = "<ob><board tempo=\"0\"><set>";
  int id = 1;
  for (const BoardChip& c : kChips)
    text += "<c x=\"" + std::to_string(c.x) + "\" y=\"" + std::to_string(c.y) + "\" i=\"" +
            std::to_string(id++) + "\" p=\"" + std::to_string(c.note) + "\" />";
  return text + "</set></board></ob>";
}

// One palette row of the same three notes; a local samples.xml replaces the resource rows.
const char* kPalette =
    "<pack><row><c p=\"-19\" /><c p=\"0\" /><c p=\"26\" /></row></pack>";

class ScenePicture : public ::testing::Test {
 protected:
  e2e::TempDir dir;
  std::unique_ptr<App> app;

  void SetUp() override {
    e2e::write_file(dir.file("save3.xml"), slot_text());
    e2e::write_file(dir.file("samples.xml"), kPalette);
    AppOptions o;
    o.workdir = dir.path();
    app = std::make_unique<App>(o);
    ASSERT_TRUE(app->wait_window());
    ASSERT_TRUE(e2e::play_empty_board(*app));
    app->key("3");
    ASSERT_TRUE(e2e::eventually([&] { return chip_shown(app->screenshot(), kChips[0]); }, 10000))
        << "the slot's chips never appeared";
  }

  void TearDown() override {
    if (!app) return;
    app->key("Escape");
    EXPECT_EQ(app->wait_exit(), 0);
  }

  static bool chip_shown(const Image& shot, const BoardChip& c) {
    return near(shot.at(px(c.x), py(c.y)), c.colour);
  }
};

TEST_F(ScenePicture, EachChipShowsItsNoteColour) {
  const Image shot = app->screenshot();
  for (const BoardChip& c : kChips)
    EXPECT_TRUE(chip_shown(shot, c)) << "note " << c.note << ": " << describe(shot.at(px(c.x), py(c.y)));
}

// The arm: the one white spoke at 0.5 units from the centre, white also nearer and farther out.
TEST_F(ScenePicture, ArmIsAWhiteLineFromTheCentre) {
  const Image shot = app->screenshot();
  std::vector<double> hits;
  for (int step = 0; step < 1440; step++) {
    const double a = step * M_PI / 720;
    if (white(shot.at(px(0.5 * std::cos(a)), py(0.5 * std::sin(a))))) hits.push_back(a);
  }
  ASSERT_FALSE(hits.empty()) << "no arm at radius 0.5";
  // The hits lie within a few degrees of each other (allowing for a wrap at 0); the line's
  // middle is their mean direction, since its edges drift off a 4-pixel line farther out.
  double sx = 0, sy = 0;
  for (double h : hits) sx += std::cos(h), sy += std::sin(h);
  const double a = std::atan2(sy, sx);
  for (double h : hits) {
    const double d = std::fabs(std::remainder(h - a, 2 * M_PI));
    EXPECT_LT(d, 0.06) << "a second white spoke at " << h;
  }
  for (double r : {0.1, 0.3, 0.62})
    EXPECT_TRUE(white(shot.at(px(r * std::cos(a)), py(r * std::sin(a))))) << "radius " << r;
}

// The palette: its three notes in their colours in four equal cells, the arrow at the right end.
TEST_F(ScenePicture, PaletteShowsItsNotesAndTheArrow) {
  const Image shot = app->screenshot();
  const Colour colours[3] = {kRed, kGreen, kMagenta};
  for (int i = 0; i < 3; i++) {
    const Image::Pixel p = shot.at(40 + 80 * i, py(-0.9));
    EXPECT_TRUE(near(p, colours[i])) << "button " << i << ": " << describe(p);
  }
  int arrow_white = 0;
  for (int x = 240 + 24; x < 320 - 24; x++)
    for (int y = py(-0.9) - 14; y <= py(-0.9) + 14; y++) arrow_white += white(shot.at(x, y));
  EXPECT_GT(arrow_white, 20) << "the arrow in the last cell";
  for (int x : {80, 160, 240}) EXPECT_TRUE(white(shot.at(x, py(-0.98)))) << "separator " << x;
}

// The interface bar: seven icons, each in its own seventh of the bar, white on black.
TEST_F(ScenePicture, InterfaceBarShowsItsSevenIcons) {
  const Image shot = app->screenshot();
  const double cell = 320.0 / 7;
  for (int i = 0; i < 7; i++) {
    const int cx = static_cast<int>(cell * (i + 0.5));
    int lit = 0;
    for (int x = cx - 14; x <= cx + 14; x++)
      for (int y = py(0.9) - 14; y <= py(0.9) + 14; y++) lit += white(shot.at(x, y));
    EXPECT_GT(lit, 20) << "icon " << i;
    if (i > 0) {
      EXPECT_TRUE(white(shot.at(static_cast<int>(std::lround(cell * i)), py(0.98))))
          << "separator " << i;
    }
  }
}

// Grid snapping is on at start: the outer ring's 16 points are grey (the arm may cover one).
TEST_F(ScenePicture, GuidePointsShow) {
  const Image shot = app->screenshot();
  int grey = 0;
  for (int j = 0; j < 16; j++) {
    const double a = j * 2 * M_PI / 16;
    grey += near(shot.at(px(0.6 * std::cos(a)), py(0.6 * std::sin(a))), {85, 85, 85}, 4);
  }
  EXPECT_GE(grey, 15);
}

TEST_F(ScenePicture, SamePictureAfterTheWindowIsRecreated) {
  const Image before = app->screenshot();
  app->key("F8");
  e2e::sleep_ms(1500);  // the new window and its first frames
  Image after;
  const bool same = e2e::eventually(
      [&] {
        after = app->screenshot();
        return after.width == before.width && after.height == before.height &&
               after.rgba == before.rgba;
      },
      10000);
  ASSERT_TRUE(same) << "the re-created window never showed the same picture";
  for (const BoardChip& c : kChips) EXPECT_TRUE(chip_shown(after, c)) << c.note;
}

}  // namespace
