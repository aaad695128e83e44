// wav_threaded_test.cpp: the WAV export on the main thread while the audio thread plays the
// same board, and an export while another thread holds the live circle's lock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "audio_fixture.h"

namespace fs = std::filesystem;

namespace {

class WavThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/orbiloom-wav-threads-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    mainCircle.tempo.store(0.05);  // L = 25000: short exports, many live cycles
  }
  void TearDown() override {
    fs::remove_all(dir_);
    mainCircle.tempo.store(0.4);
  }
  fs::path dir_;
};

TEST_F(WavThreads, ExportWhileTheAudioThreadPlaysTheSameBoard) {
  std::vector<std::unique_ptr<test_chip>> board;
  for (int i = 0; i < 40; ++i)
    board.push_back(std::make_unique<test_chip>(mainCircle, i + 1, i / 40.0, i % 24 - 12));
  std::atomic<bool> stop{false};
  std::atomic<int> rendered{0};
  std::thread audio([&] {
    std::vector<int16_t> out(256);
    while (!stop.load()) {
      audio_callback(nullptr, reinterpret_cast<Uint8*>(out.data()), 2 * 256);
      rendered.fetch_add(1);
    }
  });

  while (rendered.load() == 0) std::this_thread::yield();  // the live sound is under way

  // The main thread flags chips for play-now, as drops with play-on-touch do, and the frame
  // counter moves between exports; both threads take the flags and stamp the strike frames.
  for (int round = 0; round < 8; ++round) {
    for (size_t i = round % 3; i < board.size(); i += 3) board[i]->record.feedback.store(true);
    ticks.fetch_add(1);
    mainCircle.pause_toggle.store(round % 2 == 0);
    const fs::path file = dir_ / ("out" + std::to_string(round) + ".wav");
    wav_write(file.c_str());
    ASSERT_EQ(fs::file_size(file), 44u + 2 * 25000) << round;
  }
  stop.store(true);
  audio.join();
  mainCircle.pause_toggle.store(false);
}

TEST_F(WavThreads, ExportNeverWaitsForTheLiveCirclesLock) {
  test_chip ch(mainCircle, 1, 0.75);
  // Another thread holds mainCircle's lock until the export is done, or for a minute at most:
  // an export that waited for that lock would finish only after the minute.
  std::mutex m;
  std::condition_variable cv;
  bool locked = false, exported = false, timed_out = false;
  std::thread holder([&] {
    std::lock_guard<std::mutex> live(mainCircle.mutex);
    std::unique_lock<std::mutex> lock(m);
    locked = true;
    cv.notify_all();
    timed_out = !cv.wait_for(lock, std::chrono::minutes(1), [&] { return exported; });
  });
  {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return locked; });
  }
  wav_write((dir_ / "out.wav").c_str());
  {
    std::lock_guard<std::mutex> lock(m);
    exported = true;
  }
  cv.notify_all();
  holder.join();
  EXPECT_FALSE(timed_out);
  EXPECT_EQ(fs::file_size(dir_ / "out.wav"), 44u + 2 * 25000);
}

}  // namespace
