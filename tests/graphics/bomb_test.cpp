// bomb_test.cpp: the fatal error screen: line breaking, layout, and the way out.
#include <gtest/gtest.h>

#include <SDL.h>

#include "graphics/gl_window.h"
#include "graphics/graphics.h"
#include "graphics/graphics_internal.h"
#include "graphics/support.h"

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
  EXPECT_EXIT(screen_with({SDL_KEYDOWN}, [] { texture_slice().load(""); }),
              ::testing::ExitedWithCode(1), "Couldn't open file: \n");
  EXPECT_EXIT(screen_with({SDL_KEYDOWN}, [] { texture_slice().load(fixture_path("text.png").c_str()); }),
              ::testing::ExitedWithCode(1), "Couldn't decode file: " + fixture_path("text.png") + "\n");
}

TEST(FatalScreen, WithoutAFontTheMessageGoesToStandardError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(BombBox("nothing to write with\n"), ::testing::ExitedWithCode(1),
              "nothing to write with");
}

}  // namespace
