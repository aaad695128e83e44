// fatal_screen_test.cpp: the fatal error screen of the real program: a missing atlas dictionary
// or an atlas image that does not decode shows dark text on white, mouse clicks leave it up,
// and a key press ends the program with status 1.
#include <gtest/gtest.h>

#include <cstdio>

#include "e2e/harness.h"

using e2e::App;
using e2e::AppOptions;

namespace {

bool dark(const e2e::Image::Pixel& p) { return p.r < 96 && p.g < 96 && p.b < 96; }
bool white(const e2e::Image::Pixel& p) { return p.r > 240 && p.g > 240 && p.b > 240; }

struct census {
  int darkPixels = 0, whitePixels = 0;
  int minX = 1 << 30, maxX = -1;  // columns of dark pixels
  int longestDarkRow = 0;         // dark pixels in the darkest row (the frame's top side)
};

census count(const e2e::Image& shot) {
  census c;
  for (int y = 0; y < shot.height; ++y) {
    int row = 0;
    for (int x = 0; x < shot.width; ++x) {
      const e2e::Image::Pixel p = shot.at(x, y);
      if (white(p)) ++c.whitePixels;
      if (!dark(p)) continue;
      ++c.darkPixels;
      ++row;
      c.minX = std::min(c.minX, x);
      c.maxX = std::max(c.maxX, x);
    }
    c.longestDarkRow = std::max(c.longestDarkRow, row);
  }
  return c;
}

// Dark rows where the frame's top side crosses the window's middle column, near the top edge.
int frame_thickness(const e2e::Image& shot) {
  int rows = 0;
  for (int y = 0; y < 16; ++y) rows += dark(shot.at(shot.width / 2, y));
  return rows;
}

// A copy of the built resources, broken by `spoil`.
struct Resources {
  e2e::TempDir dir;
  template <typename F>
  explicit Resources(F spoil) {
    e2e::copy_resources(dir.path());
    spoil(dir);
  }
  AppOptions options() const {
    AppOptions o;
    o.resources = dir.path();
    return o;
  }
};

// Waits for the screen to be drawn, then checks it: white with dark text and a frame, all
// inside the window.
void expect_fatal_screen(App& app) {
  e2e::Image shot;
  census c;
  ASSERT_TRUE(e2e::eventually(
      [&] {
        shot = app.screenshot();
        c = count(shot);
        return shot.width == 320 && c.whitePixels > shot.width * shot.height * 8 / 10;
      },
      15000))
      << "the window never turned white";
  EXPECT_GT(c.darkPixels, 200);
  EXPECT_GT(c.longestDarkRow, 250) << "no frame";
  EXPECT_GE(c.minX, 2);
  EXPECT_LE(c.maxX, shot.width - 3);
  // "FATAL ERROR" on its baseline 200 pixels above the centre: ink in rows 25 to 40.
  int headingInk = 0;
  for (int y = 25; y <= 40; ++y)
    for (int x = 0; x < shot.width / 2; ++x) headingInk += dark(shot.at(x, y));
  EXPECT_GT(headingInk, 30);
  EXPECT_EQ(frame_thickness(shot), 1) << "the frame's top side";
}

}  // namespace

TEST(FatalScreen, MissingDictionaryWaitsForAKeyAndExitsWithStatusOne) {
  Resources r([](e2e::TempDir& d) { std::remove(d.file("atlasDictionary.xml").c_str()); });
  App app(r.options());
  ASSERT_TRUE(app.wait_window()) << app.err() << app.out() << " status " << app.wait_exit(10);
  expect_fatal_screen(app);
  app.click(160, 240);
  app.click(10, 10, 3);
  e2e::sleep_ms(500);
  EXPECT_TRUE(app.running()) << "a mouse click ended the screen";
  EXPECT_GT(count(app.screenshot()).whitePixels, 320 * 480 * 8 / 10) << "the screen went away";
  app.key("space");
  EXPECT_EQ(app.wait_exit(), 1);
  EXPECT_NE(app.out().find("NOT FOUND atlasDictionary.xml"), std::string::npos) << app.out() << app.err();
}

TEST(FatalScreen, UndecodableAtlasImageIsNamedOnStandardError) {
  Resources r([](e2e::TempDir& d) { e2e::write_file(d.file("interface-1.png"), "not a picture"); });
  App app(r.options());
  ASSERT_TRUE(app.wait_window()) << app.err() << app.out() << " status " << app.wait_exit(10);
  expect_fatal_screen(app);
  app.key("Escape");
  EXPECT_EQ(app.wait_exit(), 1);
  const std::string expected = "Couldn't decode file: " + r.dir.file("interface-1.png") + "\n";
  EXPECT_NE(app.err().find(expected), std::string::npos) << app.err();
}

// The board's frames leave GL drawing 4-pixel lines; the screen that comes up after a window
// re-creation (an atlas image spoilt meanwhile) still draws its frame 1 pixel wide.
TEST(FatalScreen, AfterTheWindowIsRecreatedTheFrameIsStillOnePixelWide) {
  Resources r([](e2e::TempDir&) {});
  App app(r.options());
  ASSERT_TRUE(app.wait_window()) << app.err() << app.out();
  // The arm is white: a frame with it has been drawn (the lines' width is set).
  ASSERT_TRUE(e2e::eventually([&] { return count(app.screenshot()).whitePixels > 50; }, 15000));
  e2e::write_file(r.dir.file("interface-1.png"), "not a picture");
  app.key("F8");
  expect_fatal_screen(app);
  app.key("space");
  EXPECT_EQ(app.wait_exit(), 1);
}
