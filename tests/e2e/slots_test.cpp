// slots_test.cpp: the slot keys end to end: a save slot loaded with its digit key sounds each
// chip at its angle and pitch; other digit keys and a slot that does not parse change nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "e2e/harness.h"

using e2e::App;
using e2e::AppOptions;

namespace {

constexpr int kCycle = 25000;     // trunc(500000 x 0.05) samples: the slots' tempo
constexpr size_t kQuiet = 400;    // silence before a tone onset (tones are >= 750 apart)
constexpr int kPhaseSlack = 3;    // samples: the strike offset truncates, the arm's time sums

struct SlotChip {
  double time;  // cycle position, clockwise from three o'clock
  int note;
};

// Four square tones, spaced more than one tone (5000 samples) apart.
const SlotChip kChips[] = {{0.10, 3}, {0.35, 7}, {0.62, -5}, {0.85, 10}};

double board_x(const SlotChip& c) { return 0.4 * std::cos(2 * M_PI * c.time); }
double board_y(const SlotChip& c) { return -0.4 * std::sin(2 * M_PI * c.time); }

// The cycle time of the position as the file holds it, with six decimals.
double written_time(const SlotChip& c) {
  char x[32], y[32];
  std::snprintf(x, sizeof x, "%f", board_x(c));
  std::snprintf(y, sizeof y, "%f", board_y(c));
  return std::fmod(1.0 + std::atan2(std::atof(y), std::atof(x)) / -6.283185307179586, 1.0);
}


std::string slot_text(const char* tempo) {
  std::string chips;
  int id = 1;
  for (const SlotChip& c : kChips)
    chips += e2e::slot_chip_line(board_x(c), board_y(c), id++, c.note);
  return e2e::slot_file(tempo, chips);
}

using e2e::Onset;

std::vector<Onset> onsets(const std::vector<int16_t>& s, size_t from, size_t to) {
  return e2e::tone_onsets(s, from, to, kQuiet);
}

bool all_silent(const std::vector<int16_t>& s, size_t from) {
  for (size_t i = from; i < s.size(); i++)
    if (s[i] != 0) return false;
  return true;
}

// Distance of d from 0 modulo the cycle.
int cycle_distance(long d) {
  const long m = ((d % kCycle) + kCycle) % kCycle;
  return static_cast<int>(std::min(m, kCycle - m));
}

// Checks that the onsets are exactly the slot's chips: every onset has a chip's pitch, each
// chip sounds at least `rounds` times once per cycle, and each sits at its angle relative to
// the first chip. Returns each chip's first onset by chip index.
std::vector<size_t> expect_slot_pattern(const std::vector<Onset>& found, int rounds) {
  std::map<int, int> chip_of_half;
  for (int k = 0; k < 4; k++) chip_of_half[e2e::square_half_period(kChips[k].note)] = k;
  std::vector<std::vector<size_t>> at(4);
  for (const Onset& o : found) {
    auto chip = chip_of_half.find(o.half);
    EXPECT_NE(chip, chip_of_half.end()) << "a tone of half period " << o.half << " at " << o.at;
    if (chip != chip_of_half.end()) at[chip->second].push_back(o.at);
  }
  std::vector<size_t> first(4, 0);
  for (int k = 0; k < 4; k++) {
    EXPECT_GE(at[k].size(), static_cast<size_t>(rounds)) << "note " << kChips[k].note;
    if (at[k].empty()) return first;
    first[k] = at[k][0];
    for (size_t n = 1; n < at[k].size(); n++)
      EXPECT_NEAR(static_cast<long>(at[k][n] - at[k][n - 1]), kCycle, 1) << "note " << kChips[k].note;
  }
  for (int k = 1; k < 4; k++) {
    const double expected = (written_time(kChips[k]) - written_time(kChips[0])) * kCycle;
    const long measured = static_cast<long>(first[k]) - static_cast<long>(first[0]);
    EXPECT_LE(cycle_distance(measured - std::lround(expected)), kPhaseSlack)
        << "note " << kChips[k].note << " measured " << measured << " expected " << expected;
  }
  return first;
}

// The program in a working directory holding the given files.
struct SlotApp {
  e2e::TempDir dir;
  std::unique_ptr<App> app;
  explicit SlotApp(const std::map<std::string, std::string>& files) {
    for (const auto& f : files) e2e::write_file(dir.file(f.first), f.second);
    AppOptions o;
    o.workdir = dir.path();
    app = std::make_unique<App>(o);
  }
  // Presses key, then waits for `cycles` more cycles of sound; returns the press position.
  size_t press(const std::string& key, int cycles) {
    const size_t at = app->audio().size();
    app->key(key);
    EXPECT_TRUE(app->wait_audio(at + static_cast<size_t>(cycles) * kCycle));
    return at;
  }
  // Presses the key of a slot that sounds, waits for its first tone however long the key
  // takes to arrive, then for `cycles` more cycles; returns where that first tone starts.
  size_t load(const std::string& key, int cycles) {
    const size_t at = app->audio().size();
    app->key(key);
    size_t first = 0;
    EXPECT_TRUE(e2e::eventually([&] {
          const std::vector<Onset> heard = onsets(app->audio(), at, SIZE_MAX);
          if (!heard.empty()) first = heard[0].at;
          return !heard.empty();
        }, 30000)) << "slot " << key << " never sounded";
    EXPECT_TRUE(app->wait_audio(first + static_cast<size_t>(cycles) * kCycle));
    return first;
  }
};

TEST(SlotKeys, KeyThreeLoadsTheSlotAndEachChipSoundsAtItsAngleAndPitch) {
  SlotApp s({{"save3.xml", slot_text("0.050000")}});
  ASSERT_TRUE(s.app->wait_window());
  ASSERT_TRUE(s.app->wait_audio(10000));
  EXPECT_TRUE(all_silent(s.app->audio(), 0)) << "the empty board makes no sound";

  const size_t heard = s.load("3", 4);  // three rounds of every chip, the last one whole
  const std::vector<int16_t> sound = s.app->audio();
  expect_slot_pattern(onsets(sound, heard, sound.size()), 3);
  s.app->key("Escape");
  EXPECT_EQ(s.app->wait_exit(), 0);
}

TEST(SlotKeys, NineZeroAndKeypadDigitsLoadNothing) {
  const std::string slot = slot_text("0.050000");
  SlotApp s({{"save3.xml", slot}, {"save9.xml", slot}, {"save0.xml", slot}});
  ASSERT_TRUE(s.app->wait_window());
  ASSERT_TRUE(s.app->wait_audio(10000));
  const size_t start = s.app->audio().size();
  for (const char* key : {"9", "0", "KP_3", "KP_9", "KP_0", "KP_1"}) s.app->key(key);
  ASSERT_TRUE(s.app->wait_audio(start + 3 * kCycle));
  EXPECT_TRUE(all_silent(s.app->audio(), 0));

  // The slot itself is good: its own key loads it.
  s.load("3", 0);
}

TEST(SlotKeys, SlotThatDoesNotParseLeavesTheSoundAsItWas) {
  // Slot 4 starts like a board of its own (another tempo, another pitch) but is cut short.
  const std::string broken =
      "<ob>\n    <board tempo=\"0.020000\">\n        <set>\n"
      "            <c x=\"0.400000\" y=\"0.000000\" i=\"9\" p=\"20\" />\n";
  SlotApp s({{"save2.xml", slot_text("0.050000")}, {"save4.xml", broken}});
  ASSERT_TRUE(s.app->wait_window());

  const size_t loaded = s.load("2", 3);
  // Key 4 changes nothing, so however late it arrives, from a cycle after it on the sound is
  // the same; were it to change the board, the change would show there.
  const size_t pressed = s.press("4", 5);
  const std::vector<int16_t> sound = s.app->audio();
  const std::vector<size_t> before = expect_slot_pattern(onsets(sound, loaded, pressed), 2);
  const std::vector<size_t> after =
      expect_slot_pattern(onsets(sound, pressed + kCycle, sound.size()), 3);
  for (int k = 0; k < 4; k++)
    EXPECT_EQ(cycle_distance(static_cast<long>(after[k]) - static_cast<long>(before[k])), 0)
        << "note " << kChips[k].note << " kept its place in the cycle";
}

}  // namespace
