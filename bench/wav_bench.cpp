// wav_bench.cpp: the WAV export of one cycle at tempo 0.4 and 1.0 with 100 and 10,000
// square-tone chips, as a multiple of real time (the cycle's length over the export's time,
// file writing and the sync to disk included). Runs in a temporary directory.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "audio/audio.h"
#include "board/board.h"
#include "shell/shell.h"

namespace {

constexpr int kRuns = 5;
constexpr double kTarget = 200.0;  // times real time, for 100 chips

// A board of `count` square-tone chips spread over the circle at random.
void fill_board(int count) {
  destroy_all_chips();
  for (int i = 0; i < count; i++) {
    const cpVect pos = cpv(randco() * radmin, randco() * radmin);
    make_chip(pos, chip_payload(i % 36 - 19, nullptr), false, random_chip_id());
  }
  program_update();  // the chips' cycle times from their angles
}

// The median time of kRuns exports, in seconds.
double median_export_seconds() {
  std::vector<double> times;
  for (int i = 0; i < kRuns; i++) {
    const auto start = std::chrono::steady_clock::now();
    wav_write("bench.wav");
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    times.push_back(took.count());
  }
  std::sort(times.begin(), times.end());
  return times[kRuns / 2];
}

}  // namespace

int main() {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "bench-wav";
  std::filesystem::create_directories(dir);
  if (chdir(dir.c_str()) != 0) return 1;
  aspect = 1.5;
  program_init();

  std::printf("WAV export of one cycle, median of %d runs\n", kRuns);
  for (int chips : {100, 10000}) {
    fill_board(chips);
    for (double tempo : {0.4, 1.0}) {
      mainCircle.tempo.store(tempo);
      const double cycle_seconds = static_cast<int>(500000.0 * tempo) / 44100.0;
      const double seconds = median_export_seconds();
      const double speed = cycle_seconds / seconds;
      std::printf("%6d chips, tempo %.1f (%5.2f s of sound): %8.2f ms, %7.1fx real time", chips,
                  tempo, cycle_seconds, seconds * 1000.0, speed);
      if (chips == 100)
        std::printf("    target >= %.0fx: %s\n", kTarget, speed >= kTarget ? "met" : "MISSED");
      else
        std::printf("    (no target)\n");
    }
  }
  std::filesystem::remove_all(dir);
  return 0;
}
