// audio_bench.cpp: the audio callback's cost per 256-sample buffer with 16, 256 and 1024
// sounding voices, with 10,000 chips in the map, and with both, as a share of the buffer's
// period (256 samples at 44100 Hz, 5.8 ms). Runs the callback on private circles, as the WAV
// export does; no device, no window.
// Usage: bench_audio [buffers]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "audio/audio.h"
#include "audio/audio_internal.h"
#include "board/board.h"
#include "shell/shell.h"

namespace {

constexpr int kFrames = 256;
constexpr double kPeriodMs = 1000.0 * kFrames / 44100.0;
constexpr double kTargetShare = 25.0;  // per cent of the period, for 1024 voices + 10,000 chips
constexpr int kChips = 10000;
constexpr int kSampleLength = 44100 * 30;  // long enough to sound through every run

using Clock = std::chrono::steady_clock;

// Voices that sound for the whole run: square tones of notes across the board's range, and
// one in four a sample read at another pitch, as a full board plays them.
void add_voices(circle& c, int count, const sample_inst& sample) {
  for (int i = 0; i < count; i++) {
    noise* tone;
    if (i % 4 == 3) {
      tone = voice_for(i % 24 - 12, &sample);
    } else {
      auto* square = new sqtone(i % 36 - 19);
      square->length = square->left = 1 << 30;
      tone = square;
    }
    c.voices = new voice{tone, c.voices, 0};
  }
}

int voice_count(const circle& c) {
  int n = 0;
  for (const voice* v = c.voices; v; v = v->next) n++;
  return n;
}

// Chips spread evenly over the cycle, so the arm strikes about as many in every buffer as a
// full board gives (10,000 x 256 / 200,000 = 13 at the default tempo).
void fill_board() {
  for (int i = 0; i < kChips; i++) {
    const double a = 6.283185307179586 * i / kChips;
    const double r = 0.2 + 0.4 * (i % 7) / 7.0;
    make_chip(cpv(r * std::cos(a), r * std::sin(a)), chip_payload(i % 36 - 19, nullptr), false,
              random_chip_id());
  }
}

struct Figures {
  double median_ms, worst_ms;
  int voices_at_end;
};

// Times `buffers` callbacks on c, after a few untimed ones that warm the caches.
Figures run(circle& c, int buffers) {
  std::vector<int16_t> out(kFrames);
  auto* stream = reinterpret_cast<Uint8*>(out.data());
  for (int i = 0; i < 20; i++) audio_callback(&c, stream, 2 * kFrames);
  std::vector<double> times;
  for (int i = 0; i < buffers; i++) {
    const auto start = Clock::now();
    audio_callback(&c, stream, 2 * kFrames);
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return {times[times.size() / 2], times.back(), voice_count(c)};
}

void report(const char* what, const Figures& f, bool targeted) {
  std::printf("%-30s %7.3f ms  %5.1f%%   worst %7.3f ms  %5.1f%%   %5d voices", what,
              f.median_ms, 100 * f.median_ms / kPeriodMs, f.worst_ms,
              100 * f.worst_ms / kPeriodMs, f.voices_at_end);
  if (targeted)
    std::printf("   target < %.0f%%: %s", kTargetShare,
                100 * f.median_ms / kPeriodMs < kTargetShare ? "met" : "MISSED");
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  const int buffers = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
  aspect = 1.5;
  program_init();
  static std::vector<double> data(kSampleLength);
  for (int i = 0; i < kSampleLength; i++) data[i] = (i % 100 - 50) / 100.0;
  sample_inst sample{"bench", data.data(), kSampleLength, 0, nullptr};

  std::printf("audio callback, %d buffers of %d samples; period %.2f ms; median and worst\n",
              buffers, kFrames, kPeriodMs);
  for (int voices : {16, 256, 1024}) {
    circle c;
    add_voices(c, voices, sample);
    char what[64];
    std::snprintf(what, sizeof what, "%d voices", voices);
    report(what, run(c, buffers), false);
  }
  fill_board();
  {
    circle c(mainCircle);  // the chips' entries, as the export's copy holds them
    report("10,000 chips (their strikes)", run(c, buffers), false);
  }
  {
    circle c(mainCircle);
    add_voices(c, 1024, sample);
    report("1024 voices + 10,000 chips", run(c, buffers), true);
  }
  return 0;
}
