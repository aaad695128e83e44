// sequencer_threaded_test.cpp: the callback on mainCircle on its own thread while the main
// thread does what the interface and the board do: writes tempo, gain and the stop/start
// request, re-pitches, moves and flags chips, enters and removes chips, resets the arm.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "audio_fixture.h"

namespace {

TEST(SequencerThreads, CallbackOnMainCircleAgainstTheMainThread) {
  constexpr int kBuffers = 1000;
  test_chip steady(mainCircle, 1, 0.0);
  std::atomic<bool> stop{false};
  std::atomic<int> rendered{0};

  std::thread audio([&] {
    std::vector<int16_t> out(256);
    while (!stop.load()) {
      audio_callback(nullptr, reinterpret_cast<Uint8*>(out.data()), 2 * 256);
      rendered.fetch_add(1);
    }
  });

  for (int i = 0; rendered.load() < kBuffers && i < 10000000; ++i) {
    mainCircle.tempo.store(i % 7 == 0 ? 0.0000001 : 0.0001 * (1 + i % 50));
    mainCircle.gain.store(1.0 + i % 4);
    if (i % 13 == 0) mainCircle.pause_toggle.store(true);
    steady.record.payload.note.store(i % 60 - 30);
    steady.record.time.store((i % 100) / 100.0);
    steady.record.feedback.store(i % 3 == 0);
    ticks.fetch_add(1);
    if (i % 5 == 0) {
      test_chip passing(mainCircle, 2 + i % 3, (i % 10) / 10.0, i % 12);
      passing.record.feedback.store(true);
    }
    if (i % 17 == 0) {
      std::lock_guard<std::mutex> lock(mainCircle.mutex);
      mainCircle.time.store(0.0);  // the main-menu reset
    }
    (void)mainCircle.time.load(std::memory_order_relaxed);  // drawing reads the arm
    (void)steady.record.struck.load(std::memory_order_relaxed);
  }
  stop.store(true);
  audio.join();
  EXPECT_GE(rendered.load(), kBuffers);

  // Leave mainCircle as other tests expect it.
  mainCircle.tempo.store(0.4);
  mainCircle.gain.store(1.0);
}

}  // namespace
