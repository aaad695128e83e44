// pointer_test.cpp: the mouse on the board end to end, judged by the sound: a palette note
// makes a chip that sounds at once and is dropped where the drag ends, snapped to a guide; a
// chip dropped on the palette is deleted; a right drag copies; the wheel raises a semitone; a
// click on the hub stops and restarts the arm; dragging the tempo handle lengthens the cycle.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace {

constexpr long kCycle = 200000;   // trunc(500000 x 0.4) samples: the tempo at start
constexpr size_t kQuiet = 400;    // silence before a tone onset
// How long a press may take to be heard "at once" on a loaded machine (0.9 s): the stretch
// ahead of the arm that arm_away_from keeps clear of every strike.
constexpr long kReaction = 40000;
constexpr int kPhaseSlack = 3;    // samples: the strike offset truncates, the arm's time sums
constexpr int kFirstSample = -3276;  // trunc(32767 x -0.1): one square tone's first value

// One row: note 0 (half period 101), note 5 (75) and the arrow; slices 106.67 pixels wide.
const char* kPalette = "<pack><row><c p=\"0\"/><c p=\"5\"/></row></pack>\n";
constexpr int kPaletteY = 456;
constexpr int kNote0X = 53, kNote5X = 160;
constexpr int kHalf0 = 101, kHalf1 = 95, kHalf5 = 75;

// Guide points of ring 1 in window pixels, and drop points a little off them (within reach).
struct Pixel {
  int x, y;
};
constexpr Pixel kGuideRight = {208, 240};  // (0.2, 0): cycle time 0
constexpr Pixel kGuideLeft = {112, 240};   // (-0.2, 0): cycle time 0.5
// NOTE: xdotool's "mousemove --sync" to where the pointer already is waits seconds for a move
// that never comes, so no press below lands where the previous action left the pointer.
constexpr Pixel kNearRight = {212, 244};
constexpr Pixel kNearLeft = {108, 236};
constexpr Pixel kNearOuterRight = {300, 244};  // near ring 3's (0.6, 0): cycle time 0
constexpr Pixel kHub = {160, 240};
constexpr int kClickLength = 4000;             // the stop/start click's samples
constexpr Pixel kNearDown = {164, 292};   // near (0, -0.2): cycle time 0.25

// The cycle time of the board point under a pixel of the 320 x 480 window.
double time_of(Pixel p) {
  const double x = (p.x / 160.0 - 1) / 1.5, y = 1 - p.y / 240.0;
  return std::fmod(1.0 + std::atan2(y, x) / -6.283185307179586, 1.0);
}

using e2e::Onset;
using e2e::onsets_of;

std::vector<Onset> onsets(const std::vector<int16_t>& s, size_t from, size_t to = SIZE_MAX) {
  return e2e::tone_onsets(s, from, to, kQuiet);
}

long cycle_distance(long d) { return e2e::cycle_distance(d, kCycle); }

// The program in a working directory with the test palette.
class Board : public e2e::PaletteApp {
 public:
  Board() : PaletteApp(kPalette) {}

  // Waits until the arm has none of the given cycle times in the next kReaction samples of
  // its path, nor in the last twentieth of a cycle behind it (a tone struck there would still
  // ring), so that a tone in the next kReaction samples can only be the one the next action
  // makes.
  size_t arm_away_from(const std::vector<double>& times) {
    EXPECT_TRUE(app().wait_audio(now() + 6000));
    return arm_clear_of(times, kReaction + 2000, kCycle / 20);
  }

  size_t arm_clear_of(const std::vector<double>& times, long ahead, long behind) {
    return PaletteApp::arm_clear_of(times, ahead, behind, kCycle);
  }

  void drag(Pixel from, Pixel to, int button = 1) {
    app().press(from.x, from.y, button);
    app().move(to.x, to.y);
    app().release(button);
  }

  // The tones of the next `cycles` cycles.
  std::vector<Onset> listen(double cycles) {
    const size_t from = now() + 5000;  // past anything still ringing
    EXPECT_TRUE(app().wait_audio(from + static_cast<size_t>(cycles * kCycle), 90000));
    return onsets(app().audio(), from);
  }
};

// Every onset in `at` is one cycle after the previous, and there are at least `n`.
void expect_once_per_cycle(const std::vector<size_t>& at, size_t n, const char* what) {
  EXPECT_GE(at.size(), n) << what;
  for (size_t k = 1; k < at.size(); k++)
    EXPECT_NEAR(static_cast<double>(at[k] - at[k - 1]), kCycle, 1) << what;
}

// A palette press: the new chip sounds within a few buffers, with a single tone.
void expect_sounds_at_once(Board& b, int x, int half) {
  const size_t at = b.arm_away_from({time_of({x, kPaletteY}), 0.0, 0.25, 0.5});
  b.app().press(x, kPaletteY);
  ASSERT_TRUE(b.app().wait_audio(at + kReaction));
  const std::vector<Onset> now = onsets(b.app().audio(), at, at + kReaction);
  ASSERT_EQ(now.size(), 1u);
  EXPECT_EQ(now[0].half, half);
  EXPECT_EQ(now[0].first, kFirstSample);
}

// Runs of sound in [from, to): stretches of non-zero samples, split by 300 silent ones.
struct SoundRun {
  size_t at, length;
};
std::vector<SoundRun> runs(const std::vector<int16_t>& s, size_t from, size_t to) {
  std::vector<SoundRun> found;
  size_t last = 0;
  bool in = false;
  for (size_t i = from; i < to && i < s.size(); i++) {
    if (s[i] != 0) {
      if (!in) found.push_back({i, 0});
      in = true;
      last = i;
      found.back().length = i - found.back().at + 1;
    } else if (in && i - last > 300) {
      in = false;
    }
  }
  return found;
}

// The centre of the green pixels (a note-0 chip, hue 127) within `reach` of `around`.
Pixel green_centre(const e2e::Image& shot, Pixel around, int reach) {
  long sx = 0, sy = 0, n = 0;
  for (int y = around.y - reach; y <= around.y + reach; y++)
    for (int x = around.x - reach; x <= around.x + reach; x++) {
      const e2e::Image::Pixel p = shot.at(x, y);
      if (p.g > 150 && p.r < 120 && p.b < 120) {
        sx += x;
        sy += y;
        n++;
      }
    }
  EXPECT_GT(n, 20) << "no chip drawn near " << around.x << ", " << around.y;
  if (n == 0) return {-100, -100};
  return {static_cast<int>(std::lround(static_cast<double>(sx) / n)),
          static_cast<int>(std::lround(static_cast<double>(sy) / n))};
}

Pixel pixel_of(double x, double y) {
  return {static_cast<int>(std::lround(160 + 240 * x)), static_cast<int>(std::lround(240 - 240 * y))};
}

// Waits for the program and starts on an empty board, then drops a palette note 0, heard at
// once, at `at`.
void start_with_note0_at(Board& b, Pixel at) {
  ASSERT_TRUE(b.app().wait_window());
  ASSERT_TRUE(e2e::play_empty_board(b.app()));
  expect_sounds_at_once(b, kNote0X, kHalf0);
  b.app().move(at.x, at.y);
  b.app().release(1);
}

}  // namespace

TEST(Pointer, APaletteNoteSoundsAtOnceAndIsDroppedSnappedToTheGuideUnderThePointer) {
  Board b;
  ASSERT_NO_FATAL_FAILURE(start_with_note0_at(b, kNearRight));
  expect_sounds_at_once(b, kNote5X, kHalf5);
  b.app().move(kNearDown.x, kNearDown.y);
  b.app().release(1);

  // Snapped, the two chips sit a quarter cycle apart exactly; where the pointer let go they
  // would be 2450 samples further apart.
  const std::vector<Onset> heard = b.listen(2.2);
  const std::vector<size_t> note0 = onsets_of(heard, kHalf0), note5 = onsets_of(heard, kHalf5);
  expect_once_per_cycle(note0, 2, "note 0");
  expect_once_per_cycle(note5, 2, "note 5");
  EXPECT_EQ(note0.size() + note5.size(), heard.size());
  ASSERT_FALSE(note0.empty());
  ASSERT_FALSE(note5.empty());
  const long apart = static_cast<long>(note5[0]) - static_cast<long>(note0[0]);
  EXPECT_LE(cycle_distance(apart - kCycle / 4), kPhaseSlack) << apart;
  // The note-0 chip (green) is drawn centred on the guide, not where the pointer let go. The
  // picture is taken with the arm and the chip's strike flash a quarter cycle away from it.
  b.arm_clear_of({0.0}, kCycle / 4, kCycle / 4);
  const Pixel drawn = green_centre(b.app().screenshot(), kGuideRight, 30);
  EXPECT_LE(std::abs(drawn.x - kGuideRight.x), 1);
  EXPECT_LE(std::abs(drawn.y - kGuideRight.y), 1);

  // Dropped on the palette, the first chip is gone; the other plays on.
  b.arm_away_from({0.0, 0.25});
  b.drag(kGuideRight, {100, kPaletteY});
  const std::vector<Onset> after = b.listen(1.5);
  EXPECT_TRUE(onsets_of(after, kHalf0).empty());
  EXPECT_GE(onsets_of(after, kHalf5).size(), 1u);
  EXPECT_EQ(onsets_of(after, kHalf5).size(), after.size());

  b.app().key("Escape");
  EXPECT_EQ(b.app().wait_exit(), 0);
}

TEST(Pointer, ARightDragCopiesAChipAndTheWheelRaisesTheCopyASemitone) {
  Board b;
  ASSERT_NO_FATAL_FAILURE(start_with_note0_at(b, kNearRight));

  // Only the picked chip sounds when it is touched: one tone, not two.
  const size_t at = b.arm_away_from({0.0, 0.5});
  b.drag(kGuideRight, kNearLeft, 3);
  ASSERT_TRUE(b.app().wait_audio(at + kReaction));
  const std::vector<Onset> touched = onsets(b.app().audio(), at, at + kReaction);
  ASSERT_EQ(touched.size(), 1u);
  EXPECT_EQ(touched[0].half, kHalf0);
  EXPECT_EQ(touched[0].first, kFirstSample);

  b.arm_away_from({0.0, 0.5});
  b.app().click(kGuideLeft.x, kGuideLeft.y, 4);

  // The original stays at time 0 with note 0, the copy half a cycle on, one semitone up.
  const std::vector<Onset> heard = b.listen(2.2);
  const std::vector<size_t> original = onsets_of(heard, kHalf0), copy = onsets_of(heard, kHalf1);
  expect_once_per_cycle(original, 2, "original");
  expect_once_per_cycle(copy, 2, "copy");
  EXPECT_EQ(original.size() + copy.size(), heard.size());
  ASSERT_FALSE(original.empty());
  ASSERT_FALSE(copy.empty());
  const long apart = static_cast<long>(copy[0]) - static_cast<long>(original[0]);
  EXPECT_LE(cycle_distance(apart - kCycle / 2), kPhaseSlack) << apart;

  b.app().key("Escape");
  EXPECT_EQ(b.app().wait_exit(), 0);
}

TEST(Pointer, TheHubStopsAndRestartsTheArmAndTheTempoHandleSetsTheCycle) {
  Board b;
  ASSERT_NO_FATAL_FAILURE(start_with_note0_at(b, kNearOuterRight));
  expect_once_per_cycle(onsets_of(b.listen(1.2), kHalf0), 1, "running");

  // Stopped: one click, then no strike for two cycles.
  const size_t stop = b.arm_away_from({0.0});
  b.app().click(kHub.x, kHub.y);
  ASSERT_TRUE(b.app().wait_audio(stop + 2 * kCycle));
  const std::vector<SoundRun> stopped = runs(b.app().audio(), stop, stop + 2 * kCycle);
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_NEAR(static_cast<double>(stopped[0].length), kClickLength, 20);

  // The handle stands still with the arm: grab its tip and drag it out to about 0.5 units
  // from the centre, a tempo of about 0.75 (the board's radius is 2/3).
  const double a = e2e::arm_angle(b.app().screenshot());
  const double tip = 0.4 * 2 / 3.0;
  const Pixel grab = pixel_of(tip * std::cos(a), tip * std::sin(a));
  const Pixel out = pixel_of(0.5 * std::cos(a + 0.3), 0.5 * std::sin(a + 0.3));
  b.drag(grab, out);

  // Started again: a second click, then one strike per cycle of trunc(500000 x tempo) samples.
  const size_t start = b.now();
  b.app().click(kHub.x, kHub.y);
  const double out_x = (out.x / 160.0 - 1) / 1.5, out_y = 1 - out.y / 240.0;
  const long cycle = static_cast<long>(500000 * std::hypot(out_x, out_y) / (2 / 3.0));
  EXPECT_GT(cycle, 370000);
  ASSERT_TRUE(b.app().wait_audio(start + 3 * cycle, 90000));
  const std::vector<int16_t> sound = b.app().audio();
  const std::vector<SoundRun> restarted = runs(sound, start, sound.size());
  ASSERT_FALSE(restarted.empty());
  EXPECT_NEAR(static_cast<double>(restarted[0].length), kClickLength, 20);
  const std::vector<size_t> strikes = onsets_of(onsets(sound, restarted[0].at + kClickLength), kHalf0);
  ASSERT_GE(strikes.size(), 2u);
  for (size_t k = 1; k < strikes.size(); k++)
    EXPECT_NEAR(static_cast<double>(strikes[k] - strikes[k - 1]), cycle, 1);

  b.app().key("Escape");
  EXPECT_EQ(b.app().wait_exit(), 0);
}

// Alt+Up over an empty centre stands for a wheel notch there: it re-pitches nothing and leaves
// nothing half begun, so the palette drag after it makes its chip, exactly one: its tone is a
// single voice's, once a cycle.
TEST(Pointer, AfterAltUpOverAnEmptyCentreOnePaletteDragMakesOneChip) {
  Board b;
  ASSERT_TRUE(b.app().wait_window());
  ASSERT_TRUE(e2e::play_empty_board(b.app()));
  b.app().key("alt+Up");
  b.app().key("alt+Down");
  const size_t at = b.arm_away_from({0.0});
  b.drag({kNote0X, kPaletteY}, kNearRight);
  ASSERT_TRUE(e2e::eventually([&] { return !onsets(b.app().audio(), at).empty(); }, 30000))
      << "the palette press made no chip";
  const std::vector<Onset> heard = b.listen(2.2);
  const std::vector<size_t> note0 = onsets_of(heard, kHalf0);
  expect_once_per_cycle(note0, 2, "the dragged note");
  EXPECT_EQ(note0.size(), heard.size());
  for (const Onset& o : heard) EXPECT_EQ(o.first, kFirstSample) << "one voice, not two";
  b.app().key("Escape");
  EXPECT_EQ(b.app().wait_exit(), 0);
}
