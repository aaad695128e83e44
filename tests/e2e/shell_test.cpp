// shell_test.cpp: the program's start, window, exit statuses and options byte, end to end.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "e2e/harness.h"
#include "sanitizers.h"

using e2e::App;
using e2e::AppOptions;

namespace {

// A resource folder of our own whose options file holds `bytes` (or is absent).
struct Resources {
  e2e::TempDir dir;
  explicit Resources(const std::string* options_bytes) {
    e2e::copy_resources(dir.path());
    std::remove(dir.file("controls.obj").c_str());
    if (options_bytes) e2e::write_file(dir.file("controls.obj"), *options_bytes);
  }
  std::string options() const { return e2e::read_file(dir.file("controls.obj")); }
};

AppOptions with_resources(const Resources& r) {
  AppOptions o;
  o.resources = r.dir.path();
  return o;
}

}  // namespace

TEST(Shell, OpensTheWindowAndEscQuitsWithStatusZero) {
  App app;
  ASSERT_TRUE(app.wait_window()) << app.err() << app.out();
  EXPECT_EQ(app.window_name(), "Orbiloom");
  EXPECT_EQ(app.window_size(), std::make_pair(320, 480));
  app.key("Escape");
  EXPECT_EQ(app.wait_exit(), 0) << app.err() << app.out();
}

// Standard output carries only the program's own lines, and a normal run has none: nothing from
// the libraries at start-up, on the board or at quit.
TEST(Shell, StandardOutputStaysEmptyFromStartToQuit) {
  App app;
  ASSERT_TRUE(app.wait_window()) << app.err() << app.out();
  app.click(e2e::kPlayX, e2e::kPlayY);
  ASSERT_TRUE(e2e::eventually([&] { return e2e::bar_drawn(app.screenshot()); }, 15000))
      << "the board never showed";
  app.key("Escape");
  ASSERT_EQ(app.wait_exit(), 0) << app.err() << app.out();
  EXPECT_EQ(app.out(), "");
}

TEST(Shell, QuitEventExitsWithStatusZero) {
  App app;
  ASSERT_TRUE(app.wait_window()) << app.err() << app.out();
  app.terminate();  // SDL turns the signal into its quit event
  EXPECT_EQ(app.wait_exit(), 0) << app.err() << app.out();
}

TEST(Shell, AudioThatCannotOpenExitsWithStatusOne) {
  AppOptions o;
  o.env["SDL_AUDIODRIVER"] = "no-such-driver";
  App app(o);
  EXPECT_EQ(app.wait_exit(), 1);
  EXPECT_NE(app.err().find("Couldn't open audio: "), std::string::npos) << app.err();
}

TEST(Shell, WindowThatCannotBeCreatedExitsWithStatusTwo) {
  AppOptions o;
  o.xvfb_args = {"-extension", "GLX"};  // an X server without OpenGL
  App app(o);
  EXPECT_EQ(app.wait_exit(), 2);
  EXPECT_NE(app.err().find("Unable to create OpenGL screen: "), std::string::npos) << app.err();
}

TEST(Shell, SdlThatCannotStartExitsWithStatusOneWithoutQuitting) {
  std::string bytes("\x07", 1);
  Resources r(&bytes);
  AppOptions o = with_resources(r);
  o.env["SDL_VIDEODRIVER"] = "no-such-driver";
  App app(o);
  EXPECT_EQ(app.wait_exit(), 1);
  EXPECT_NE(app.err().find("Unable to initialize SDL: "), std::string::npos) << app.err();
  EXPECT_EQ(r.options(), bytes);  // the quit sequence did not run
}

// Window re-creations free what they replace: with the leak check on (the system libraries'
// own leaks suppressed), three of them on the board and Esc still exit with status 0. The
// options byte, flipped by each F8, shows that all three were handled.
TEST(Shell, ThreeWindowRecreationsOnTheBoardLeaveNoLeakAtQuit) {
  if (!kAddressSanitized) GTEST_SKIP() << "the leak check needs the AddressSanitizer build";
  const std::string before("\x00", 1);
  Resources r(&before);
  AppOptions o = with_resources(r);
  // The preloaded library comes before the sanitizer's runtime, which must be told to allow it.
  o.env["ASAN_OPTIONS"] = "detect_leaks=1:verify_asan_link_order=0";
  o.env["LSAN_OPTIONS"] = "suppressions=" ORBILOOM_LSAN_SUPPRESSIONS;
  o.env["LD_PRELOAD"] = ORBILOOM_KEEP_LIBRARIES;
  App app(o);
  ASSERT_TRUE(app.wait_window(60000)) << app.err() << app.out();
  app.click(e2e::kPlayX, e2e::kPlayY);
  ASSERT_TRUE(e2e::eventually([&] { return e2e::bar_drawn(app.screenshot()); }, 60000))
      << "the board never showed";
  for (int i = 0; i < 3; ++i) {
    app.key("F8");
    app.key("Down");  // keeps two F8s from passing for a key repeat
  }
  app.key("Escape");
  EXPECT_EQ(app.wait_exit(90000), 0) << app.err();
  EXPECT_EQ(r.options(), std::string("\x01", 1));
}

struct OptionsCase {
  const char* name;
  bool present;
  std::string before;
  int f8_presses;
  std::string after;
};

void PrintTo(const OptionsCase& c, std::ostream* os) { *os << c.name; }

class OptionsByte : public ::testing::TestWithParam<OptionsCase> {};

TEST_P(OptionsByte, IsReadAtStartFlippedByF8AndWrittenAtQuit) {
  const OptionsCase& c = GetParam();
  Resources r(c.present ? &c.before : nullptr);
  App app(with_resources(r));
  ASSERT_TRUE(app.wait_window()) << app.err() << app.out();
  // NOTE: a release and a press of one key sent at once carry the same time, and SDL takes such
  // a pair for a key repeat and drops both (losing the second F8): another key goes between.
  for (int i = 0; i < c.f8_presses; ++i) {
    app.key("F8");
    app.key("Down");
    ASSERT_TRUE(app.wait_window()) << app.err() << app.out();
  }
  e2e::sleep_ms(300);
  app.key("Escape");
  ASSERT_EQ(app.wait_exit(), 0) << app.err() << app.out();
  if (c.present) {
    EXPECT_EQ(r.options(), c.after);
  } else {
    EXPECT_FALSE(std::ifstream(r.dir.file("controls.obj")).good()) << "the file was created";
    EXPECT_NE(app.out().find("NOT FOUND controls.obj\n"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Shell, OptionsByte,
    ::testing::Values(OptionsCase{"KeptAsRead", true, std::string("\x04", 1), 0, std::string("\x04", 1)},
                      OptionsCase{"OneF8FlipsBitZero", true, std::string("\x04", 1), 1, std::string("\x05", 1)},
                      OptionsCase{"TwoF8Restore", true, std::string("\xf1", 1), 2, std::string("\xf1", 1)},
                      OptionsCase{"FirstByteOnly", true, "\x03\x09\x09", 0, std::string("\x03", 1)},
                      OptionsCase{"EmptyReadsAsZero", true, "", 1, std::string("\x01", 1)},
                      OptionsCase{"MissingIsNeverCreated", false, "", 1, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Shell, WindowComesBackAtTheSameSizeAfterF8) {
  App app;
  ASSERT_TRUE(app.wait_window()) << app.err() << app.out();
  app.key("F8");
  e2e::sleep_ms(500);
  ASSERT_TRUE(app.wait_window()) << app.err() << app.out();
  EXPECT_EQ(app.window_size(), std::make_pair(320, 480));
  EXPECT_TRUE(app.running());
  app.key("Escape");
  EXPECT_EQ(app.wait_exit(), 0) << app.err() << app.out();
}
