// keys_test.cpp: keys and buttons as the player pressed them, end to end and judged by the
// sound: a quick Alt+Up tap re-pitches the chip at the window centre, and the sideways scroll
// buttons (6 and 7) over the hub neither stop the arm nor do anything else.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "e2e/harness.h"

using e2e::App;
using e2e::AppOptions;
using e2e::Onset;
using e2e::onsets_of;

namespace {

// A square tone's half period for a note.
constexpr auto half_of = e2e::square_half_period;

constexpr long kCycle = 50000;  // trunc(500000 x 0.1) samples
constexpr size_t kQuiet = 400;  // silence before a tone onset


// The program with one note-0 chip at board point (x, 0) loaded from slot 3, at tempo 0.1.
class OneChip {
 public:
  explicit OneChip(double x) {
    e2e::write_file(dir_.file("save3.xml"),
                    "<ob><board tempo=\"0.1\"><set><c x=\"" + std::to_string(x) +
                        "\" y=\"0\" i=\"1\" p=\"0\" /></set></board></ob>");
    AppOptions o;
    o.workdir = dir_.path();
    app_ = std::make_unique<App>(o);
  }
  App& app() { return *app_; }

  // Loads the slot and waits for the chip's first strikes.
  void start() {
    ASSERT_TRUE(app_->wait_window()) << app_->err() << app_->out();
    app_->key("3");
    ASSERT_TRUE(heard(half_of(0), 0)) << "the slot's chip never sounded";
  }

  // Waits until a tone of this half period starts after sample `from`.
  bool heard(int half, size_t from, int timeout_ms = 30000) {
    return e2e::eventually(
        [&] { return !onsets_of(e2e::tone_onsets(app_->audio(), from, SIZE_MAX, kQuiet), half).empty(); },
        timeout_ms);
  }

  // The tones of the next `cycles` cycles after sample `from`.
  std::vector<Onset> listen(size_t from, double cycles) {
    EXPECT_TRUE(app_->wait_audio(from + static_cast<size_t>(cycles * kCycle), 60000));
    return e2e::tone_onsets(app_->audio(), from, from + static_cast<size_t>(cycles * kCycle), kQuiet);
  }

  size_t now() { return app_->audio().size(); }

 private:
  e2e::TempDir dir_;
  std::unique_ptr<App> app_;
};

}  // namespace

// Each tap is Alt down, Up down, Up up, Alt up, sent while the program is stopped so that it
// reads all of them at once: by the time it handles the Up, the Alt is already up again, and
// only the key event still carries it.
TEST(Keys, QuickAltUpTapsEachRaiseTheChipAtTheCentreASemitone) {
  constexpr int kTaps = 4;
  OneChip board(0.0);
  ASSERT_NO_FATAL_FAILURE(board.start());
  const size_t before = board.now();
  for (int i = 0; i < kTaps; ++i) {
    board.app().stop();
    board.app().key("alt+Up");
    board.app().resume();
  }
  ASSERT_TRUE(board.heard(half_of(kTaps), before, 20000)) << "some taps were read without their Alt";
  // From then on the chip strikes at the new pitch only, once a cycle.
  const std::vector<Onset> after = board.listen(board.now(), 2.2);
  const std::vector<size_t> strikes = onsets_of(after, half_of(kTaps));
  EXPECT_GE(strikes.size(), 2u);
  EXPECT_EQ(strikes.size(), after.size());
  board.app().key("Escape");
  EXPECT_EQ(board.app().wait_exit(), 0);
}

// The scroll buttons over the hub, then a wheel notch over the chip: once the notch is heard,
// both were handled, and the arm still strikes the chip every cycle.
TEST(Keys, SidewaysScrollOverTheHubChangesNothing) {
  OneChip board(0.3);
  ASSERT_NO_FATAL_FAILURE(board.start());
  const size_t before = board.now();
  board.app().click(160, 240, 6);
  board.app().click(161, 241, 7);
  board.app().click(232, 240, 4);
  ASSERT_TRUE(board.heard(half_of(1), before)) << "the wheel notch over the chip was never heard";
  const std::vector<Onset> after = board.listen(board.now(), 2.2);
  const std::vector<size_t> strikes = onsets_of(after, half_of(1));
  ASSERT_GE(strikes.size(), 2u) << "the arm stopped";
  for (size_t k = 1; k < strikes.size(); ++k)
    EXPECT_NEAR(static_cast<double>(strikes[k] - strikes[k - 1]), kCycle, 1);
  EXPECT_EQ(strikes.size(), after.size());
  board.app().key("Escape");
  EXPECT_EQ(board.app().wait_exit(), 0);
}
