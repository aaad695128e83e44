// palette_fixture.h: fake sprite tables, a board built with them in an empty working
// directory, and a fixture that runs each test in a fresh temporary working directory.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "board/board.h"
#include "board_fixture.h"
#include "graphics/graphics.h"
#include "scene/scene.h"

// Stand-ins for the atlas images: the bars only copy these pointers. The atlas
// "interface-1.png" holds one sample icon, "pt_icon".
struct FakeSprites {
  subtexture_slice circle[3], inter[7], arrow, letters[12], icon;
  texture_atlas atlas;
  FakeSprites() {
    for (int i = 0; i < 3; i++) fcircle[i] = &circle[i];
    for (int i = 0; i < 7; i++) finter[i] = &inter[i];
    for (int i = 0; i < 12; i++) fletter[i] = &letters[i];
    farrow = &arrow;
    atlas.images["pt_icon"] = &icon;
    atlas_root["interface-1.png"] = &atlas;
  }
};

// Never freed: the board built from them keeps the pointers until exit.
inline FakeSprites& fake_sprites() {
  static FakeSprites* s = new FakeSprites;
  return *s;
}

// A new empty directory under the system's temporary folder.
inline std::filesystem::path make_temp_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "orbiloom-palette-XXXXXX");
  EXPECT_NE(mkdtemp(pattern.data()), nullptr);
  return pattern;
}

// The board, built once with the fake sprites while the working directory holds no palette
// file, so its palette is exactly the resource copy's rows.
inline void ensure_palette_board() {
  fake_sprites();
  static bool built = false;
  if (built) return;
  const auto here = std::filesystem::current_path();
  const auto empty = make_temp_dir();
  std::filesystem::current_path(empty);
  ensure_board();
  std::filesystem::current_path(here);
  std::filesystem::remove_all(empty);
  built = true;
}

// Each test runs in its own temporary working directory; the settings it may change are
// put back afterwards.
class PaletteDirTest : public BoardTest {
 protected:
  void SetUp() override {
    ensure_palette_board();
    BoardTest::SetUp();
    home_ = std::filesystem::current_path();
    dir_ = make_temp_dir();
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    std::filesystem::current_path(home_);
    std::filesystem::remove_all(dir_);
    key_off = 0;
    doLetters = false;
    board_loading = false;
    BoardTest::TearDown();
  }
  static void write(const std::string& name, const std::string& text) {
    std::ofstream(name, std::ios::binary) << text;
  }

 private:
  std::filesystem::path home_, dir_;
};

using Rows = std::vector<std::vector<int>>;

// The notes of every row of bar, in order. Each row must be note buttons followed by one
// arrow that belongs to bar.
inline Rows row_notes(multibardata& bar) {
  Rows rows;
  for (onebardata* row : bar.rows) {
    std::vector<int> notes;
    const int n = row->button_count();
    EXPECT_GE(n, 1);
    for (int i = 0; i < n; i++) {
      barbutton* b = row->button(i);
      if (i == n - 1) {
        auto* arrow = dynamic_cast<barop_bb*>(b);
        EXPECT_TRUE(arrow && arrow->owner == &bar) << "the last button is the row's arrow";
      } else if (auto* g = dynamic_cast<generator_bb*>(b)) {
        notes.push_back(g->payload.note);
      } else {
        ADD_FAILURE() << "button " << i << " is neither a note nor the last";
      }
    }
    rows.push_back(notes);
  }
  return rows;
}
