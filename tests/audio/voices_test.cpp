// voices_test.cpp: the generators value by value: the square tone's shape and pitch, the
// sample players over ordinary, one-value and empty samples, the click's steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "audio/audio.h"
#include "audio/audio_internal.h"

namespace {

// Every value a generator produces until the mixer would drop it.
std::vector<double> play_out(noise& tone) {
  std::vector<double> values;
  do {
    double acc = 0.0;
    tone.to(acc);
    values.push_back(acc);
  } while (tone.left > 0 && values.size() < 100000);
  return values;
}

TEST(Sqtone, DecaysOverFiveThousandSamplesStartingNegative) {
  sqtone tone(0);
  EXPECT_EQ(tone.half, 101);
  std::vector<double> v = play_out(tone);
  ASSERT_EQ(v.size(), 5000u);
  EXPECT_EQ(v.front(), -0.1);
  EXPECT_DOUBLE_EQ(v.back(), 0.00002);  // e = 4999 lies in a positive half period
  for (int e = 0; e < 5000; ++e) {
    double sign = (e / 101) % 2 == 0 ? -1.0 : 1.0;
    ASSERT_DOUBLE_EQ(v[e], (5000 - e) / 5000.0 * sign * 0.1) << e;
  }
}

TEST(Sqtone, HalfPeriodFollowsThePitchAndStaysPositive) {
  struct Case {
    int note;
    int half;  // 0: only checked to be a usable period
  };
  const Case cases[] = {{0, 101}, {40, 10}, {80, 1}, {INT_MAX, 1},
                        {-280, 0}, {-281, 0}, {-2000, 0}, {INT_MIN, 0}};
  for (const Case& k : cases) {
    sqtone tone(k.note);
    if (k.half) {
      EXPECT_EQ(tone.half, k.half) << k.note;
    }
    EXPECT_GE(tone.half, 1) << k.note;
    EXPECT_LE(tone.half, INT_MAX / 2) << k.note;
    std::vector<double> v = play_out(tone);
    EXPECT_EQ(v.size(), 5000u) << k.note;
    for (double x : v) ASSERT_LE(std::fabs(x), 0.1) << k.note;
  }
}

TEST(Sampletone, PlaysTheSampleOnceUntouched) {
  double data[3] = {0.25, -1.0, 0.5};
  sample_inst s{"s", data, 3, 0, nullptr};
  sampletone tone(s);
  EXPECT_EQ(play_out(tone), (std::vector<double>{0.25, -1.0, 0.5}));
}

TEST(Sampletone, EmptySampleAddsNothingAndEndsAtOnce) {
  sample_inst s{"s", nullptr, 0, 0, nullptr};
  sampletone tone(s);
  EXPECT_EQ(play_out(tone), std::vector<double>{0.0});
}

TEST(Resampletone, UnitRatioReproducesTheSample) {
  double data[5] = {0.1, -0.2, 0.3, -0.4, 1.0};
  sample_inst s{"s", data, 5, 0, nullptr};
  resampletone tone(s, 1, 1);
  EXPECT_EQ(play_out(tone), (std::vector<double>{0.1, -0.2, 0.3, -0.4, 1.0}));
}

TEST(Resampletone, InterpolatesBetweenValues) {
  double data[2] = {0.0, 1.0};
  sample_inst s{"s", data, 2, 0, nullptr};
  resampletone slow(s, 4, 1);  // a quarter of the recorded rate: trunc(4 / 1) + 1 values
  EXPECT_EQ(play_out(slow), (std::vector<double>{0.0, 0.25, 0.5, 0.75, 1.0}));
  resampletone odd(s, 3, 2);  // end 3, steps of 2: positions 0 and 2
  std::vector<double> v = play_out(odd);
  ASSERT_EQ(v.size(), 2u);
  EXPECT_DOUBLE_EQ(v[1], 2.0 / 3.0);
}

TEST(Resampletone, OneValueSampleGivesOneValue) {
  double data[1] = {0.75};
  sample_inst s{"s", data, 1, 0, nullptr};
  resampletone tone(s, 512, 1024);
  EXPECT_EQ(play_out(tone), std::vector<double>{0.75});
}

TEST(Resampletone, EmptySampleProducesNothing) {
  sample_inst s{"s", nullptr, 0, 0, nullptr};
  resampletone tone(s, 966, 1024);
  EXPECT_LT(tone.end, 0);
  EXPECT_EQ(tone.left, 0);
  EXPECT_EQ(play_out(tone), std::vector<double>{0.0});
}

TEST(Notone, ElevenSampleStepsWithinATenth) {
  notone tone;
  std::vector<double> v = play_out(tone);
  ASSERT_EQ(v.size(), 4000u);
  // Undo the envelope to recover the level of each sample.
  std::vector<double> level(v.size());
  for (int i = 0; i < 4000; ++i) {
    ASSERT_LE(std::fabs(v[i]), 0.1) << i;
    level[i] = v[i] / ((4000 - i) / 4000.0 * 0.1);
    ASSERT_LE(std::fabs(level[i]), 1.0 + 1e-9) << i;
  }
  for (int i = 1; i < 4000; ++i) {
    if (i % 11 == 0)
      EXPECT_NE(level[i], level[i - 1]) << i;  // a fresh draw (equal ones: odds 2^-31)
    else
      ASSERT_NEAR(level[i], level[i - 1], 1e-9) << i;
  }
}

TEST(Notone, LevelsSpreadOverTheRangeWithoutTheSystemGenerator) {
  // The click runs inside the callback, so it must not draw from random(), whose lock the main
  // thread holds while drawing chip ids: random()'s sequence is left where it stood.
  srandom(4242);
  const long expected = ::random();
  srandom(4242);
  notone tone;
  std::vector<double> v = play_out(tone);
  EXPECT_EQ(::random(), expected);
  double lowest = 1.0, highest = -1.0;
  for (int i = 0; i < 4000; i += 11) {
    const double level = v[i] / ((4000 - i) / 4000.0 * 0.1);
    lowest = std::min(lowest, level);
    highest = std::max(highest, level);
  }
  // 364 uniform levels: the odds that none lies beyond +-0.9 on either side are about 2^-50.
  EXPECT_LT(lowest, -0.9);
  EXPECT_GT(highest, 0.9);
}

}  // namespace
