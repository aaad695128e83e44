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
struct Note {
  int note;
  Colour colour;
};
const Note kNotes[] = {{-19, kRed}, {0, kGreen}, {26, kMagenta}};
constexpr double kChipRadius = 0.35;

// A slot with these chips and tempo 0, so the arm stands still.
std::string slot_text(const std::vector<BoardChip>& chips) {
  std::string text = "<ob><board tempo=\"0\"><set>";
  int id = 1;
  for (const BoardChip& c : chips)
    text += "<c x=\"" + std::to_string(c.x) + "\" y=\"" + std::to_string(c.y) + "\" i=\"" +
            std::to_string(id++) + "\" p=\"" + std::to_string(c.note) + "\" />";
  return text + "</set></board></ob>";
}

// Two palette rows of the same three notes, told apart by their first button (a local
// samples.xml replaces the resource rows).
const char* kPalette =
    "<pack><row><c p=\"-19\" /><c p=\"0\" /><c p=\"26\" /></row>"
    "<row><c p=\"0\" /><c p=\"26\" /><c p=\"-19\" /></row></pack>";

// The arm stops wherever the cycle was when slot 1 (tempo 0, no chips) loads; the chips of
// slot 2 are then placed a quarter, a half and three quarters of a turn from it, so that
// neither the arm nor a strike flash (there is none while the arm stands still) covers them.
class ScenePicture : public ::testing::Test {
 protected:
  e2e::TempDir dir;
  std::unique_ptr<App> app;
  std::vector<BoardChip> chips;

  void SetUp() override {
    e2e::write_file(dir.file("save1.xml"), slot_text({}));
    e2e::write_file(dir.file("samples.xml"), kPalette);
    AppOptions o;
    o.workdir = dir.path();
    app = std::make_unique<App>(o);
    ASSERT_TRUE(app->wait_window());
    ASSERT_TRUE(e2e::play_empty_board(*app));
    app->key("1");
    const double arm = still_arm_angle();
    for (int i = 0; i < 3; ++i) {
      const double a = arm + (i + 1) * M_PI / 2;
      chips.push_back({kChipRadius * std::cos(a), kChipRadius * std::sin(a), kNotes[i].note,
                       kNotes[i].colour});
    }
    e2e::write_file(dir.file("save2.xml"), slot_text(chips));
    app->key("2");
    ASSERT_TRUE(e2e::eventually([&] { return all_chips_shown(app->screenshot()); }, 10000))
        << "the slot's chips never appeared";
  }

  void TearDown() override {
    if (!app) return;
    app->key("Escape");
    EXPECT_EQ(app->wait_exit(), 0);
  }

  // Three screenshots in a row alike: the arm has stopped.
  double still_arm_angle() {
    Image last = app->screenshot();
    int alike = 0;
    EXPECT_TRUE(e2e::eventually(
        [&] {
          Image shot = app->screenshot();
          alike = shot.rgba == last.rgba ? alike + 1 : 0;
          last = std::move(shot);
          return alike >= 2;
        },
        10000))
        << "the arm never stopped";
    return e2e::arm_angle(last);
  }

  static bool chip_shown(const Image& shot, const BoardChip& c) {
    return near(shot.at(px(c.x), py(c.y)), c.colour);
  }
  bool all_chips_shown(const Image& shot) const {
    for (const BoardChip& c : chips)
      if (!chip_shown(shot, c)) return false;
    return true;
  }
};

TEST_F(ScenePicture, EachChipShowsItsNoteColour) {
  const Image shot = app->screenshot();
  for (const BoardChip& c : chips)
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

// F8, then Down: once the second palette row shows, the re-creation before it is done; Down
// again brings the first row back, and the picture must be the one from before.
TEST_F(ScenePicture, SamePictureAfterTheWindowIsRecreated) {
  const Image before = app->screenshot();
  app->key("F8");
  app->key("Down");
  ASSERT_TRUE(e2e::eventually(
      [&] {
        const Image shot = app->screenshot();
        return shot.width == 320 && near(shot.at(40, py(-0.9)), kGreen);
      },
      10000))
      << "the window did not come back";
  app->key("Down");
  Image after;
  const bool same = e2e::eventually(
      [&] {
        after = app->screenshot();
        return after.width == before.width && after.height == before.height &&
               after.rgba == before.rgba;
      },
      10000);
  ASSERT_TRUE(same) << "the re-created window never showed the same picture";
  for (const BoardChip& c : chips) EXPECT_TRUE(chip_shown(after, c)) << c.note;
}

}  // namespace
