// sounds.cpp: synthesises the default palette's samples and writes them as raw 16-bit files.
// Noise comes from a fixed-seed generator, so every build writes the same bytes.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "tools/make_resources.h"

namespace {

constexpr double kRate = 44100.0;
constexpr double kPi = 3.14159265358979323846;
constexpr double kPeak = 0.7;         // samples peak at 0.7 of full scale
constexpr double kFadeSeconds = 0.005;  // end ramp, so a sample never stops on a click

// Uniform noise in [-1, 1] from a 32-bit xorshift.
class Noise {
 public:
  explicit Noise(uint32_t seed) : state_(seed) {}
  double next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_ / 2147483647.5 - 1.0;
  }

 private:
  uint32_t state_;
};

std::vector<double> silence(double seconds) {
  return std::vector<double>(static_cast<size_t>(seconds * kRate), 0.0);
}

// Scales to the peak level and fades the last few milliseconds out.
std::vector<double> finish(std::vector<double> v) {
  double peak = 0;
  for (double x : v) peak = std::max(peak, std::fabs(x));
  size_t fade = std::min(v.size(), static_cast<size_t>(kFadeSeconds * kRate));
  for (size_t i = 0; i < v.size(); ++i) {
    double tail = v.size() - i <= fade ? static_cast<double>(v.size() - i) / fade : 1.0;
    v[i] *= (peak > 0 ? kPeak / peak : 0.0) * tail;
  }
  return v;
}

// A sine whose pitch falls quickly from 150 Hz towards 45 Hz under a fast decay.
std::vector<double> kick() {
  std::vector<double> v = silence(0.35);
  double phase = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    double t = i / kRate;
    phase += 2 * kPi * (45.0 + 105.0 * std::exp(-t / 0.035)) / kRate;
    v[i] = std::sin(phase) * std::exp(-t / 0.11);
  }
  return finish(v);
}

// A burst of brightened noise over a short 185 Hz tone.
std::vector<double> snare() {
  std::vector<double> v = silence(0.25);
  Noise noise(0x5eed0001u);
  double previous = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    double t = i / kRate;
    double n = noise.next();
    double bright = n - 0.5 * previous;  // tilts the noise towards the highs
    previous = n;
    v[i] = 0.8 * bright * std::exp(-t / 0.055) + 0.6 * std::sin(2 * kPi * 185.0 * t) * std::exp(-t / 0.04);
  }
  return finish(v);
}

// Very short high-passed noise: a closed hi-hat.
std::vector<double> hat() {
  std::vector<double> v = silence(0.09);
  Noise noise(0x5eed0002u);
  double previous = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    double n = noise.next();
    v[i] = (n - previous) * std::exp(-(i / kRate) / 0.018);
    previous = n;
  }
  return finish(v);
}

// A few inharmonic partials over A 440 Hz, the higher ones dying first.
std::vector<double> bell() {
  struct Partial {
    double ratio, amplitude, decay;
  };
  const Partial partials[] = {{1.0, 1.0, 0.45}, {2.76, 0.55, 0.25}, {5.40, 0.35, 0.14}, {8.93, 0.2, 0.08}};
  std::vector<double> v = silence(0.8);
  for (size_t i = 0; i < v.size(); ++i) {
    double t = i / kRate;
    double attack = std::min(1.0, t / 0.002);
    for (const Partial& p : partials)
      v[i] += attack * p.amplitude * std::sin(2 * kPi * 440.0 * p.ratio * t) * std::exp(-t / p.decay);
  }
  return finish(v);
}

}  // namespace

std::vector<SampleSound> make_sounds() {
  return {{"kick", "kick", kick()}, {"snare", "snare", snare()}, {"hat", "hat", hat()}, {"bell", "bell", bell()}};
}

bool write_raw(const std::vector<double>& values, const std::string& path) {
  std::vector<unsigned char> bytes;
  bytes.reserve(values.size() * 2);
  for (double x : values) {
    auto s = static_cast<int16_t>(std::lround(std::clamp(x, -1.0, 1.0) * 32767.0));
    auto u = static_cast<uint16_t>(s);
    bytes.push_back(static_cast<unsigned char>(u & 0xFF));  // little-endian
    bytes.push_back(static_cast<unsigned char>(u >> 8));
  }
  FILE* f = std::fopen(path.c_str(), "wb");
  bool ok = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  if (f && std::fclose(f) != 0) ok = false;
  if (!ok) std::fprintf(stderr, "make_resources: cannot write %s\n", path.c_str());
  return ok;
}
