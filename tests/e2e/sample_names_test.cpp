// sample_names_test.cpp: a chip naming a sample that no palette of this program loaded, end
// to end: loaded from a slot by its key, it sounds as the square tone of its note, and saved
// again through the slot screen it still names the sample.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "e2e/harness.h"

using e2e::Image;

namespace {

constexpr size_t kCycle = 25000;  // trunc(500000 x 0.05) samples: the slot's tempo
constexpr size_t kQuiet = 400;

// The slot: one chip of note 3 naming "nosuch", printed as the slot writer prints a board.
const char* const kSlot =
    "<ob>\n"
    "    <board tempo=\"0.050000\">\n"
    "        <set>\n"
    "            <c x=\"0.400000\" y=\"0.000000\" i=\"17\" s=\"nosuch\" p=\"3\" />\n"
    "        </set>\n"
    "    </board>\n"
    "</ob>\n";

int px(double x) { return static_cast<int>(std::lround(160 + 240 * x)); }
int py(double y) { return static_cast<int>(std::lround(240 - 240 * y)); }
// The interface bar's save button (the second of seven), slot 2 of the slot grid, and the
// slot screen's bottom row.
const int kSaveX = static_cast<int>(320.0 / 7 * 1.5);
const int kSlot2X = px(0.12), kSlot2Y = py(0.56);
const int kSlotScreenBottomY = py(0.84 - 0.28 * 6);

// A translucent grey box, as an enabled control is drawn.
bool grey_box(const Image& shot, int x, int y) {
  const Image::Pixel p = shot.at(x, y);
  return p.r >= 85 && p.r <= 120 && std::abs(p.r - p.g) < 8 && std::abs(p.r - p.b) < 8;
}

TEST(SampleNames, ASlotChipOfAnUnknownSampleSoundsAsItsSquareToneAndIsSavedWithItsName) {
  e2e::TempDir dir;
  e2e::write_file(dir.file("save3.xml"), kSlot);
  e2e::AppOptions options;
  options.workdir = dir.path();
  e2e::App app(options);
  ASSERT_TRUE(app.wait_window());
  ASSERT_TRUE(e2e::eventually([&] { return grey_box(app.screenshot(), 112, e2e::kPlayY); }, 10000))
      << "the main menu never showed";
  ASSERT_TRUE(e2e::play_empty_board(app));

  // Key 3 loads the slot; its chip sounds once a cycle as note 3's square tone.
  const size_t pressed = app.audio().size();
  app.key("3");
  ASSERT_TRUE(e2e::eventually(
      [&] { return !e2e::tone_onsets(app.audio(), pressed, SIZE_MAX, kQuiet).empty(); }, 30000));
  const size_t from = app.audio().size() + 2000;
  ASSERT_TRUE(app.wait_audio(from + 3 * kCycle));
  const std::vector<e2e::Onset> heard =
      e2e::tone_onsets(app.audio(), from, from + 3 * kCycle, kQuiet);
  ASSERT_GE(heard.size(), 2u);
  for (const e2e::Onset& o : heard) EXPECT_EQ(o.half, e2e::square_half_period(3)) << o.at;

  // Saved into slot 2 through the slot screen: the file is the slot as it was.
  app.move(kSaveX + 40, e2e::kBarY);
  app.click(kSaveX, e2e::kBarY);
  ASSERT_TRUE(e2e::eventually([&] { return grey_box(app.screenshot(), 112, kSlotScreenBottomY); }, 10000))
      << "the slot screen never showed";
  app.move(kSlot2X + 40, kSlot2Y);
  app.click(kSlot2X, kSlot2Y);
  EXPECT_TRUE(e2e::eventually([&] { return e2e::read_file(dir.file("save2.xml")) == kSlot; }, 10000))
      << e2e::read_file(dir.file("save2.xml"));
  ASSERT_TRUE(e2e::eventually([&] { return e2e::bar_drawn(app.screenshot()); }, 10000));
  app.terminate();
  EXPECT_EQ(app.wait_exit(), 0);
}

}  // namespace
