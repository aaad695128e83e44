// sequencer_threaded_test.cpp: the callback on mainCircle on its own thread while the main
// thread does what the interface, the board and the documents do: writes tempo, gain and the
// stop/start request, re-pitches, moves and flags chips, gives them samples, enters and removes
// chips, resets the arm.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <memory>
#include <thread>
#include <vector>

#include "audio/audio_internal.h"
#include "audio_fixture.h"

namespace {

constexpr int kBuffer = 256;  // samples per callback, as the device asks

// Waits (bounded) until cond holds.
template <class Cond>
bool wait_for(Cond cond) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// A silent voice that never ends, through which a test acts in the middle of a callback's
// mix. It counts the callbacks that took a stop/start request (each sounds a new click), and
// in every other one of them, from the first, asks the main thread to click the hub and
// waits until it has.
class MixProbe : public noise {
 public:
  std::atomic<bool> asking{false};
  std::atomic<bool> clicked{false};
  bool fresh = false;  // set by the audio thread before each callback

  MixProbe() { left = INT_MAX; }
  void to(double&) override {
    if (!fresh) return;
    fresh = false;
    if (!took_click() || ++takes_ % 2 == 0) return;
    asking.store(true);
    wait_for([this] { return clicked.load(); });
  }

 private:
  int takes_ = 0;

  // This callback made a click voice: one that has sounded at most one buffer's values (the
  // mix may have run it ahead of the probe), where an older one has sounded more.
  static bool took_click() {
    for (const voice* v = mainCircle.voices; v; v = v->next) {
      const auto* click = dynamic_cast<const notone*>(v->tone);
      if (click && click->left >= click->length - kBuffer) return true;
    }
    return false;
  }
};

// The audio thread's part: buffer after buffer on mainCircle until told to stop. It counts
// the buffers, and the flips of the arm's stop/start state it sees between them (only the
// thread that runs the callback may read `paused` or touch the voices).
class AudioThread {
 public:
  std::atomic<int> rendered{0};
  int flips = 0;  // read only after join()

  explicit AudioThread(MixProbe* probe = nullptr) : probe_(probe), thread_([this] { run(); }) {}
  void join() {
    stop_.store(true);
    thread_.join();
  }

 private:
  MixProbe* probe_;
  std::atomic<bool> stop_{false};
  std::thread thread_;

  void run() {
    if (probe_) mainCircle.voices = new voice{probe_, mainCircle.voices, 0};
    std::vector<int16_t> out(kBuffer);
    bool paused = mainCircle.paused;
    while (!stop_.load()) {
      if (probe_) probe_->fresh = true;
      audio_callback(nullptr, reinterpret_cast<Uint8*>(out.data()), 2 * kBuffer);
      if (mainCircle.paused != paused) {
        paused = mainCircle.paused;
        ++flips;
      }
      rendered.fetch_add(1);
    }
    if (probe_) unlink_probe();
  }

  void unlink_probe() {
    for (voice** link = &mainCircle.voices; *link; link = &(*link)->next)
      if ((*link)->tone == probe_) {
        voice* v = *link;
        *link = v->next;
        delete v;
        return;
      }
  }
};

// Lets mainCircle's voices end (the callback on this thread, the audio thread stopped).
void ring_out() {
  for (int b = 0; b < 100 && mainCircle.voices; ++b) render(mainCircle, kBuffer);
}

// Puts the arm back as it was before a test that toggled it.
void restore_paused(bool paused_before) {
  if (mainCircle.paused == paused_before) return;
  mainCircle.pause_toggle.store(true);
  render(mainCircle, kBuffer);
}

// Waits (bounded) until the callback has taken the pending stop/start request.
bool request_taken() {
  return wait_for([] { return !mainCircle.pause_toggle.load(); });
}

TEST(SequencerThreads, CallbackOnMainCircleAgainstTheMainThread) {
  constexpr int kBuffers = 1000;
  test_chip steady(mainCircle, 1, 0.0);
  const bool paused_before = mainCircle.paused;
  AudioThread audio;
  int requests = 0;

  for (int i = 0; audio.rendered.load() < kBuffers && i < 10000000; ++i) {
    mainCircle.tempo.store(i % 7 == 0 ? 0.0000001 : 0.0001 * (1 + i % 50));
    mainCircle.gain.store(1.0 + i % 4);
    // A click on the hub whenever the last one has been taken: each must flip the arm once.
    if (!mainCircle.pause_toggle.load()) {
      mainCircle.pause_toggle.store(true);
      ++requests;
    }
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
  mainCircle.tempo.store(0.4);
  const bool taken = request_taken();
  audio.join();
  EXPECT_GE(audio.rendered.load(), kBuffers);
  EXPECT_TRUE(taken);
  EXPECT_EQ(audio.flips, requests);

  // Leave mainCircle as other tests expect it.
  restore_paused(paused_before);
  mainCircle.gain.store(1.0);
}

TEST(SequencerThreads, StopStartRequestMadeDuringAMixIsKept) {
  // Each round: one click, taken at the start of a callback, and a second one made in the
  // middle of that callback's mix. Both must flip the arm, the second in the next buffer; a
  // second click lost leaves the probe waiting for a take that never comes.
  constexpr int kRounds = 50;
  const bool paused_before = mainCircle.paused;
  ring_out();  // no click left from earlier tests
  ASSERT_EQ(mainCircle.voices, nullptr);
  MixProbe probe;
  AudioThread audio(&probe);
  int requests = 0;
  bool in_time = true;
  for (int round = 0; round < kRounds && in_time; ++round) {
    probe.asking.store(false);
    probe.clicked.store(false);
    mainCircle.pause_toggle.store(true);
    ++requests;
    in_time = wait_for([&] { return probe.asking.load(); });
    mainCircle.pause_toggle.store(true);  // the click that lands during the mix
    ++requests;
    probe.clicked.store(true);
    in_time = in_time && request_taken();
  }
  audio.join();
  EXPECT_TRUE(in_time);
  EXPECT_EQ(audio.flips, requests);
  restore_paused(paused_before);
}

TEST(SequencerThreads, SampleAttachedToAPlayingChip) {
  // The documents give a chip that is sounding a sample loaded just before (a server reply,
  // a slot): the strike must see the record and its data whole.
  constexpr int kSamples = 400;
  test_chip playing(mainCircle, 1, 0.0);
  mainCircle.tempo.store(0.0001);  // a cycle of 50 samples: struck in every buffer
  std::vector<std::unique_ptr<sample_inst>> made;
  std::vector<std::unique_ptr<double[]>> data;
  AudioThread audio;
  for (int i = 0; i < kSamples; ++i) {
    const int length = 64 + i % 32;
    data.emplace_back(new double[length]);
    for (int k = 0; k < length; ++k) data.back()[k] = 0.5 * ((k + i) % 7 - 3) / 3.0;
    made.emplace_back(new sample_inst{"s" + std::to_string(i), data.back().get(), length,
                                      i % 3 - 1, nullptr});
    playing.record.payload = chip_payload(i % 24 - 12, made.back().get());
    const int seen = audio.rendered.load();
    while (audio.rendered.load() < seen + 2) std::this_thread::yield();
  }
  audio.join();
  EXPECT_GE(audio.rendered.load(), 2 * kSamples);
  mainCircle.tempo.store(0.4);
  // The voices still sounding point into the data: let them end before it goes.
  ring_out();
  EXPECT_EQ(mainCircle.voices, nullptr);
}

}  // namespace
