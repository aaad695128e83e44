// bomb_test.cpp: the fatal error screen: line breaking, layout, and the way out.
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "graphics/gl_window.h"
#include "graphics/graphics.h"
#include "graphics/graphics_internal.h"
#include "graphics/support.h"
#include "shell/shell.h"

namespace {

using lines = std::vector<std::string>;

// Ten pixels a character; records every string measured.
struct ruler {
  std::vector<std::string> measured;
  std::function<float(const std::string&)> width() {
    return [this](const std::string& s) {
      measured.push_back(s);
      return 10.0f * static_cast<float>(s.size());
    };
  }
};

TEST(BombLines, NewlinesAndTheFinalEmptyLine) {
  const struct {
    std::string message;
    lines expected;
  } cases[] = {
      {"X\nY", {"X", "Y"}},
      {"X\n", {"X", ""}},
      {"X\n\n", {"X", ""}},
      {"\n", {""}},
      {"", {}},
      {"\n\nX", {"", "", "X"}},
      {"An internal file could not be opened.\n", {"An internal file could not be opened.", ""}},
      {"Could not open file:\n/r/a.png\n", {"Could not open file:", "/r/a.png", ""}},
  };
  for (const auto& c : cases) {
    ruler r;
    EXPECT_EQ(bomb_lines(c.message, 1000, r.width()), c.expected) << c.message;
  }
}

TEST(BombLines, WideLinesBreakInsideWordsBeforeTheCharacterThatOverflows) {
  ruler r;
  EXPECT_EQ(bomb_lines("/a/long/path\n", 45, r.width()), (lines{"/a/l", "ong/", "path", ""}));
  for (const std::string& s : r.measured) EXPECT_GE(s.size(), 2u) << "first character measured";
  ruler narrow;  // narrower than one character: still one character a line
  EXPECT_EQ(bomb_lines("abc", 5, narrow.width()), (lines{"a", "b", "c"}));
}

TEST(BombLines, ALineLooksAtMostAt512Characters) {
  const std::vector<std::string> result =
      bomb_lines(std::string(600, 'x'), 1e9f, [](const std::string&) { return 0.0f; });
  ASSERT_EQ(result.size(), 2u);
  EXPECT_EQ(result[0].size(), 512u);
  EXPECT_EQ(result[1].size(), 88u);
}

TEST(BombLayout, TheColumnStaysInsideTheWindow) {
  const struct {
    float reference;
    int w, h;
    bomb_layout expected;
  } cases[] = {{480, 320, 480, {-152, 304, -156, 236}},
               {300, 1000, 1000, {-186, 372, -190, 272}}};
  for (const auto& c : cases) {
    const bomb_layout got = bomb_layout_for(c.reference, c.w, c.h);
    EXPECT_EQ(got.left, c.expected.left);
    EXPECT_EQ(got.wrap, c.expected.wrap);
    EXPECT_EQ(got.frameLeft, c.expected.frameLeft);
    EXPECT_EQ(got.frameTop, c.expected.frameTop);
  }
}

void push(Uint8 type) {
  SDL_Event event{};
  event.type = type;
  if (type == SDL_MOUSEBUTTONDOWN || type == SDL_MOUSEBUTTONUP) event.button.button = SDL_BUTTON_LEFT;
  SDL_PushEvent(&event);
}

// The screen with the given events queued before it starts waiting.
void screen_with(const std::vector<Uint8>& events, void (*show)()) {
  open_gl_window();
  install_font();
  text_init();
  for (Uint8 type : events) push(type);
  show();
}

constexpr int kShown = 3;  // the witness's status: the screen is up as it should be
constexpr int kNotShown = 4;

int queued_events() {
  SDL_Event seen[64];
  return SDL_PeepEvents(seen, 64, SDL_PEEKEVENT, SDL_ALLEVENTS);
}

void wait_until_queue_empty() {
  while (queued_events() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

constexpr float kWhiteShare = 0.8f;

// What the screen drew, read back from its GL buffer: white pixels, dark pixels, and the dark
// rows where the frame's top side crosses the middle column near the top edge.
struct picture {
  int white = 0, dark = 0, frameRows = 0;
};

picture drawn_picture() {
  const std::vector<uint8_t> pixels = read_pixels();  // rows from the bottom
  picture p;
  for (int y = 0; y < surfaceh; ++y) {
    for (int x = 0; x < surfacew; ++x) {
      const uint8_t* px = &pixels[(static_cast<size_t>(y) * surfacew + x) * 4];
      p.white += px[0] > 240 && px[1] > 240 && px[2] > 240;
      const bool dark = px[0] < 96 && px[1] < 96 && px[2] < 96;
      p.dark += dark;
      if (x == surfacew / 2 && y >= surfaceh - 16) p.frameRows += dark;
    }
  }
  return p;
}

// The quit event the witness sends reaches this filter on the main thread, inside the
// screen's wait, with the GL context current: it reads what the screen drew and ends the
// process itself, with kShown when the screen is white with text and a 1-pixel frame.
int judge_screen(const SDL_Event* event) {
  if (event->type != SDL_QUIT) return 1;
  const picture p = drawn_picture();
  const bool shown = p.white > surfacew * surfaceh * kWhiteShare && p.dark > 200 && p.frameRows == 1;
  std::fprintf(stderr, "white %d dark %d frame rows %d: %s\n", p.white, p.dark, p.frameRows,
               shown ? "screen shown" : "screen not shown");
  std::fflush(stderr);
  _exit(shown ? kShown : kNotShown);
}

// Runs beside the screen in the death test's process. Once the screen has taken every queued
// event and then a marker pushed after them (so it has handled them all) without the process
// ending, it asks the window to close, as a window manager would, through an X connection of
// its own: the quit event that SDL makes of it goes through judge_screen.
void witness(Window window) {
  wait_until_queue_empty();
  SDL_Event marker{};
  marker.type = SDL_USEREVENT;
  SDL_PushEvent(&marker);
  wait_until_queue_empty();
  Display* display = XOpenDisplay(nullptr);
  if (!display) _exit(kNotShown);
  XEvent close{};
  close.xclient.type = ClientMessage;
  close.xclient.window = window;
  close.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  close.xclient.format = 32;
  close.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  XSendEvent(display, window, False, NoEventMask, &close);
  XFlush(display);
}

// The screen with the given events queued and the witness watching; the line width is left
// at the board's 4 pixels, as frames drawn before the screen leave it.
void witnessed_screen_with(const std::vector<Uint8>& events, void (*show)()) {
  open_gl_window();
  install_font();
  text_init();
  glLineWidth(4);
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWMInfo(&info) != 1) _exit(kNotShown);
  for (Uint8 type : events) push(type);
  SDL_SetEventFilter(judge_screen);
  std::thread(witness, info.info.x11.wmwindow).detach();
  show();
}

// Clicks, motion and key releases are thrown away: the screen stays up until a key press.
TEST(FatalScreen, ClicksMotionAndKeyReleasesLeaveItShown) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::vector<Uint8> ignored = {SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP, SDL_KEYUP,
                                      SDL_MOUSEMOTION};
  EXPECT_EXIT(witnessed_screen_with(ignored, [] { FileBombBox(""); }),
              ::testing::ExitedWithCode(kShown), "screen shown");
  EXPECT_EXIT(witnessed_screen_with(ignored, [] { FileBombBox(std::string(300, 'p')); }),
              ::testing::ExitedWithCode(kShown), "screen shown");
}

TEST(FatalScreen, EndsWithStatusOneOnAKeyPressOrQuit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto missing = [] { FileBombBox(""); };
  auto path = [] { FileBombBox(std::string(300, 'p')); };
  EXPECT_EXIT(screen_with({SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP, SDL_KEYUP, SDL_KEYDOWN}, missing),
              ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(screen_with({SDL_MOUSEMOTION, SDL_QUIT}, path), ::testing::ExitedWithCode(1), "");
}

TEST(FatalScreen, UnusableImagesNameTheirPathOnStandardError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  write_text_file(fixture_path("text.png"), "not a picture");
  EXPECT_EXIT(witnessed_screen_with({}, [] { texture_slice().load(""); }),
              ::testing::ExitedWithCode(kShown), "Couldn't open file: \n.*screen shown");
  EXPECT_EXIT(
      witnessed_screen_with({}, [] { texture_slice().load(fixture_path("text.png").c_str()); }),
      ::testing::ExitedWithCode(kShown),
      "Couldn't decode file: " + fixture_path("text.png") + "\n.*screen shown");
}

TEST(FatalScreen, WithoutAFontTheMessageGoesToStandardError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(BombBox("nothing to write with\n"), ::testing::ExitedWithCode(1),
              "nothing to write with");
}

}  // namespace
