// recreate_test.cpp: re-creating the window (F8) end to end: memory stays flat however often
// it is done. Each re-creation is known to be over when a key sent after it has shown on the
// board (events are handled in order).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "e2e/harness.h"

using e2e::App;
using e2e::AppOptions;
using e2e::Image;

namespace {

// Two palette rows that tell each other apart by their first button: red, then green.
const char* kPalette =
    "<pack><row><c p=\"-19\" /><c p=\"0\" /></row><row><c p=\"0\" /><c p=\"-19\" /></row></pack>";
constexpr int kFirstButtonX = 40, kFirstButtonY = 456;

bool first_button_red(const Image& shot, bool red) {
  if (shot.width != 320) return false;
  const Image::Pixel p = shot.at(kFirstButtonX, kFirstButtonY);
  const bool isRed = p.r > 200 && p.g < 60;
  const bool isGreen = p.g > 200 && p.r < 60;
  return red ? isRed : isGreen;
}

class Recreation : public ::testing::Test {
 protected:
  e2e::TempDir dir;
  std::unique_ptr<App> app;
  bool red = true;  // the row on show

  void SetUp() override {
    e2e::write_file(dir.file("samples.xml"), kPalette);
    AppOptions o;
    o.workdir = dir.path();
    o.audio_delay_ms = 20;  // the sound is not listened to
    app = std::make_unique<App>(o);
    ASSERT_TRUE(app->wait_window()) << app->err() << app->out();
    ASSERT_TRUE(shows_row(true)) << "the palette never showed its first row";
  }

  bool shows_row(bool wantRed) {
    return e2e::eventually([&] { return first_button_red(app->screenshot(), wantRed); }, 20000);
  }

  // F8, then Down: once the other row shows, the re-creation before it is done and a frame
  // has been drawn in the new window.
  void recreate() {
    app->key("F8");
    app->key("Down");
    red = !red;
    ASSERT_TRUE(shows_row(red)) << "the window did not come back";
  }
};

TEST_F(Recreation, MemoryAfterSixtyPressesStaysWithinATenthOfThatAfterOne) {
  ASSERT_NO_FATAL_FAILURE(recreate());
  const long once = app->rss_kb();
  ASSERT_GT(once, 0);
  for (int i = 1; i < 60; ++i) ASSERT_NO_FATAL_FAILURE(recreate()) << "press " << i + 1;
  const long sixty = app->rss_kb();
  std::printf("resident after one press %ld kB, after sixty %ld kB\n", once, sixty);
  EXPECT_LE(sixty, once + once / 10) << "kB after one press " << once << ", after sixty " << sixty;
  app->key("Escape");
  EXPECT_EQ(app->wait_exit(), 0);
}

}  // namespace
