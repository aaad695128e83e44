// voices.cpp: the voice generators (square tone, sample, resampled sample, stop/start click)
// and the pitch ratio search. Runs on the thread that runs the callback on their circle.
#include <chrono>
#include <cmath>
#include <cstdint>

#include "audio/audio.h"
#include "audio/audio_internal.h"

namespace {

// Largest half period kept, so that 2 * half still fits an int. Only notes far below the
// audible range (about -280 and lower) reach it; they must never give a zero or negative
// period.
constexpr double kMaxHalf = 1073741823.0;

// A splitmix64 state seeded from the clock and the state's own address on first use in each
// thread (no lock, no I/O).
uint64_t first_state(const uint64_t* self) {
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  return static_cast<uint64_t>(now) ^ reinterpret_cast<uintptr_t>(self);
}

// The next of 0 .. 2^31 - 1, uniform, from a generator private to the calling thread.
// NOTE: the click is made inside the callback, which must take no lock but the circle's: the
// system's random() sits behind board_random's lock, which the main thread holds while it
// draws chip ids, so the click has a generator of its own.
uint32_t thread_random() {
  thread_local uint64_t state = first_state(&state);
  uint64_t z = state += 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return static_cast<uint32_t>((z ^ (z >> 31)) >> 33);
}

}  // namespace

// --- Square tone ---

sqtone::sqtone(int note) {
  double h = std::pow(halfstep, -static_cast<double>(note)) * 100.0 + 1.0;
  half = h < kMaxHalf ? static_cast<int>(h) : static_cast<int>(kMaxHalf);
  left = length;
}

double sqtone::sample() {
  if (left < 1) return 0.0;
  int e = length - left;
  double sign = e % (2 * half) < half ? -1.0 : 1.0;
  double value = static_cast<double>(left) / length * sign * amp;
  --left;
  return value;
}

void sqtone::to(double& acc) { acc += sample(); }

// --- Sample at its recorded rate ---

sampletone::sampletone(const sample_inst& s) : length(s.length), data(s.data) { left = length; }

void sampletone::to(double& acc) {
  if (left <= 0) return;
  acc += data[length - left] * amp;
  --left;
}

// --- Resampled sample ---

resampletone::resampletone(const sample_inst& s, int num, int den)
    : end((static_cast<int64_t>(s.length) - 1) * num), data(s.data), num(num), den(den) {
  left = end >= 0 ? 1 : 0;
}

double resampletone::sample() {
  if (left < 1) return 0.0;
  int64_t i = pos / num;
  int64_t frac = pos % num;
  double f = static_cast<double>(frac) / num;
  // NOTE: at f = 0 the next value is not read; that is what keeps the last position
  // (i = length - 1) inside the data.
  double value = frac == 0 ? data[i] * amp : ((1.0 - f) * data[i] + f * data[i + 1]) * amp;
  pos += den;
  if (pos > end) left = 0;
  return value;
}

void resampletone::to(double& acc) { acc += sample(); }

// --- Stop/start click ---

notone::notone() {
  left = length;
  stairstep();
}

void notone::stairstep() { level = thread_random() / 2147483647.0 * 2 - 1; }

double notone::sample() {
  if (left < 1) return 0.0;
  if (left == next_step) {
    next_step = left - step;
    stairstep();
  }
  double value = static_cast<double>(left) / length * level * amp;
  --left;
  return value;
}

void notone::to(double& acc) { acc += sample(); }

// --- Choosing a voice ---

void ratio_search(double r, int* num, int* den) {
  int n = 1, d = 1;
  for (;;) {
    double q = static_cast<double>(n) / d;
    if (r > q) {
      ++n;
    } else if (q > r) {
      ++d;
    } else {
      break;  // r == q (or r is not a number, which no fraction approaches)
    }
    if (n > 1023 || d > 1023) break;
  }
  *num = n;
  *den = d;
}

noise* voice_for(int note, const sample_inst* sample) {
  if (!sample) return new sqtone(note);
  if (note == 0 && sample->base == 0) return new sampletone(*sample);
  // The interval is summed in 64 bits: a note near the int limits must not overflow.
  double interval = static_cast<double>(static_cast<int64_t>(note) + sample->base);
  int num, den;
  ratio_search(std::pow(halfstep, -interval), &num, &den);
  return new resampletone(*sample, num, den);
}
