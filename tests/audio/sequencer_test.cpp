// sequencer_test.cpp: the audio callback sample by sample on private circles: strike times
// and offsets, play-now, the stop/start click, short cycles, gain and clipping, voice choice.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "audio/audio_internal.h"
#include "audio_fixture.h"

namespace {

constexpr int kBuffer = 256;
const int16_t kFirstSquare = out_of(-0.1);  // a fresh square tone's first output sample

class SequencerTest : public ::testing::Test {
 protected:
  void SetUp() override { ticks.store(77); }
  circle c;
};

TEST_F(SequencerTest, ChipAtTheArmStrikesAtOnceAndFlashes) {
  test_chip ch(c, 1, 0.0);
  std::vector<int16_t> out = render(c, kBuffer);
  EXPECT_EQ(out[0], kFirstSquare);
  EXPECT_EQ(ch.record.struck.load(), 77);
  EXPECT_DOUBLE_EQ(c.time.load(), kBuffer / 200000.0);
  EXPECT_EQ(c.sample_count, kBuffer);
}

TEST_F(SequencerTest, ChipOneBufferAheadStrikesInTheNextBuffer) {
  double per = kBuffer / 200000.0;
  test_chip ch(c, 1, per);
  std::vector<int16_t> first = render(c, kBuffer);
  for (int16_t s : first) ASSERT_EQ(s, 0);
  EXPECT_EQ(ch.record.struck.load(), 0);
  std::vector<int16_t> second = render(c, kBuffer);
  EXPECT_EQ(second[0], kFirstSquare);
  EXPECT_EQ(ch.record.struck.load(), 77);
}

TEST_F(SequencerTest, StrikeOffsetIsTheDistanceToTheArmInSamples) {
  test_chip ch(c, 1, 0.0005);  // default tempo: 0.0005 of 200000 samples
  std::vector<int16_t> out = render(c, kBuffer);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(out[i], 0) << i;
  EXPECT_EQ(out[100], kFirstSquare);
  ASSERT_NE(c.voices, nullptr);
  EXPECT_EQ(c.voices->start, 100);
}

TEST_F(SequencerTest, ChipJustAfterTheWrapIsReachedAcrossIt) {
  // t = 0.999, p = 0.0005: the next passage is 0.0015 of a revolution away.
  struct Case {
    double tempo;
    int due_in_buffer;  // 0: the first buffer
    int offset;
  };
  // tempo 0.2: L = 100000, per = 0.00256 > 0.0015, so this buffer, 0.0015 x L = 150 samples
  // in. tempo 0.4: per = 0.00128 < 0.0015, so the next buffer, at 0.0015 - 0.00128 = 0.00022,
  // 44 samples in. In doubles both deltas fall just short (1.0005 - 0.999 is
  // 0.0014999999999999458, then 0.0005 - 0.00028000000000005798 is 0.00021999999999994203), and
  // the offset truncates: 149 and 43, where rounding would give 150 and 44.
  const Case cases[] = {{0.2, 0, 149}, {0.4, 1, 43}};
  for (const Case& k : cases) {
    circle run;
    run.tempo.store(k.tempo);
    run.time.store(0.999);
    test_chip ch(run, 1, 0.0005);
    for (int b = 0; b < k.due_in_buffer; ++b) {
      render(run, kBuffer);
      EXPECT_EQ(voice_count(run), 0) << k.tempo;
    }
    int64_t before = run.sample_count;
    std::vector<int16_t> out = render(run, kBuffer);
    ASSERT_EQ(voice_count(run), 1) << k.tempo;
    EXPECT_EQ(run.voices->start - before, k.offset) << k.tempo;
    EXPECT_EQ(out[run.voices->start - before], kFirstSquare) << k.tempo;
  }
}

TEST_F(SequencerTest, PlayNowWhileStoppedSoundsOnceWithoutFlash) {
  c.paused = true;
  c.time.store(0.25);
  test_chip ch(c, 1, 0.25);  // right at the stopped arm: still not struck
  ch.record.feedback.store(true);
  std::vector<int16_t> out = render(c, kBuffer);
  EXPECT_EQ(out[0], kFirstSquare);
  EXPECT_FALSE(ch.record.feedback.load());
  EXPECT_EQ(ch.record.struck.load(), 0);
  EXPECT_EQ(c.time.load(), 0.25);
  EXPECT_EQ(voice_count(c), 1);
  // The tone rings out over 5000 samples and is never struck again.
  for (int i = 0; i < 20; ++i) render(c, 250);
  EXPECT_EQ(voice_count(c), 0);
  for (int16_t s : render(c, kBuffer)) ASSERT_EQ(s, 0);
}

TEST_F(SequencerTest, PlayNowOnAChipTheArmPassesSoundsOnce) {
  test_chip ch(c, 1, 0.0);
  ch.record.feedback.store(true);
  std::vector<int16_t> out = render(c, kBuffer);
  EXPECT_EQ(voice_count(c), 1);
  EXPECT_EQ(out[0], kFirstSquare);
  EXPECT_EQ(ch.record.struck.load(), 77);
  EXPECT_FALSE(ch.record.feedback.load());
}

TEST_F(SequencerTest, StopAndStartEachClickAndTheArmResumesWhereItStood) {
  double per = kBuffer / 200000.0;
  double stood = 0.0;

  for (bool expect_paused : {true, false}) {
    // The previous click rings out first, so each buffer below holds one click alone.
    for (int i = 0; i < 16; ++i) render(c, kBuffer);
    if (expect_paused) stood = c.time.load();
    c.pause_toggle.store(true);
    int64_t before = c.sample_count;
    std::vector<int16_t> out = render(c, kBuffer);
    EXPECT_EQ(c.paused, expect_paused);
    EXPECT_FALSE(c.pause_toggle.load());
    ASSERT_NE(c.voices, nullptr);
    EXPECT_NE(dynamic_cast<notone*>(c.voices->tone), nullptr);
    EXPECT_LE(c.voices->start, before);  // due at once
    bool heard = false;
    for (int16_t s : out) {
      ASSERT_LE(std::abs(s), 3277);
      heard = heard || s != 0;
    }
    EXPECT_TRUE(heard);
    if (expect_paused) {
      EXPECT_EQ(c.time.load(), stood);
      for (int i = 0; i < 16; ++i) render(c, kBuffer);
      EXPECT_EQ(c.time.load(), stood);
    }
  }
  // Stopped until the second click's buffer, which runs again: one advance since it stood.
  EXPECT_DOUBLE_EQ(c.time.load(), stood + per);
}

TEST_F(SequencerTest, OneSampleCycleStrikesEveryChipInEveryBuffer) {
  c.tempo.store(3e-6);  // L = trunc(1.5) = 1
  test_chip a(c, 1, 0.3), b(c, 2, 0.7);
  for (int buffer = 1; buffer <= 3; ++buffer) {
    render(c, kBuffer);
    EXPECT_EQ(voice_count(c), 2 * buffer);
  }
}

TEST_F(SequencerTest, CycleShorterThanOneSampleWritesSilenceAndAdvancesNothing) {
  const double tempos[] = {1e-6, 0.0, -0.4, std::numeric_limits<double>::quiet_NaN(),
                           -std::numeric_limits<double>::infinity()};
  for (double tempo : tempos) {
    circle run;
    run.tempo.store(tempo);
    run.time.store(0.5);
    run.pause_toggle.store(true);
    test_chip ch(run, 1, 0.5);
    ch.record.feedback.store(true);
    std::vector<int16_t> out(kBuffer, 0x5555);
    audio_callback(&run, reinterpret_cast<Uint8*>(out.data()), 2 * kBuffer);
    for (int16_t s : out) ASSERT_EQ(s, 0) << tempo;
    EXPECT_EQ(run.time.load(), 0.5);
    EXPECT_EQ(run.sample_count, 0);
    EXPECT_TRUE(run.pause_toggle.load());
    EXPECT_TRUE(ch.record.feedback.load());
    EXPECT_EQ(ch.record.struck.load(), 0);
    EXPECT_EQ(voice_count(run), 0);

    // Raised again, everything resumes where it stood: the request and the chip are taken.
    run.tempo.store(0.4);
    render(run, kBuffer);
    EXPECT_TRUE(run.paused);
    EXPECT_FALSE(run.pause_toggle.load());
    EXPECT_EQ(voice_count(run), 2);
  }
}

TEST_F(SequencerTest, GainClipsToFullScaleNeverBeyond) {
  c.gain.store(16.0);
  test_chip ch(c, 1, 0.0);
  std::vector<int16_t> out = render(c, kBuffer);
  EXPECT_EQ(out[0], -32767);    // -0.1 * 16 = -1.6
  EXPECT_EQ(out[101], 32767);   // the first positive half period
  for (int16_t s : out) ASSERT_GE(s, -32767);
}

TEST_F(SequencerTest, GainScalesTheMix) {
  c.gain.store(0.5);
  test_chip ch(c, 1, 0.0);
  std::vector<int16_t> out = render(c, kBuffer);
  EXPECT_EQ(out[0], out_of(-0.05));
}

TEST(RatioSearch, WalksTheFractionsTowardsTheRatio) {
  struct Case {
    double r;
    int num, den;
  };
  const Case cases[] = {
      {std::pow(halfstep, -12), 512, 1024},  // octave up: just below 0.5
      {std::pow(halfstep, 12), 1024, 512},   // octave down: just above 2
      {std::pow(halfstep, -1), 966, 1024},   // semitone up
      {1.0, 1, 1},
  };
  for (const Case& k : cases) {
    int num = 0, den = 0;
    ratio_search(k.r, &num, &den);
    EXPECT_EQ(num, k.num) << k.r;
    EXPECT_EQ(den, k.den) << k.r;
  }
}

TEST(RatioSearch, OctaveUpRatioIsJustBelowOneHalf) {
  EXPECT_DOUBLE_EQ(halfstep, 1.0594630943592953);
  EXPECT_LT(std::pow(halfstep, -12), 0.5);
}

TEST_F(SequencerTest, SampleChipsPlayAtTheirPitch) {
  double data[4] = {0.5, -0.5, 0.25, 1.0};
  sample_inst plain{"plain", data, 4, 0, nullptr};
  sample_inst lowered{"lowered", data, 4, -5, nullptr};
  struct Case {
    int note;
    sample_inst* sample;
    std::vector<double> heard;
  };
  const Case cases[] = {
      {0, &plain, {0.5, -0.5, 0.25, 1.0, 0.0}},    // untouched, through sampletone
      {12, &plain, {0.5, 0.25, 0.0}},              // an octave up: every second value
      {5, &lowered, {0.5, -0.5, 0.25, 1.0, 0.0}},  // note + base = 0: resampled at 1/1
  };
  for (const Case& k : cases) {
    circle run;
    test_chip ch(run, 1, 0.0, k.note, k.sample);
    std::vector<int16_t> out = render(run, kBuffer);
    for (size_t i = 0; i < k.heard.size(); ++i) EXPECT_EQ(out[i], out_of(k.heard[i])) << k.note;
    EXPECT_EQ(voice_count(run), 0) << k.note;
  }
}

TEST(VoiceFor, ChoosesTheKindFromThePayload) {
  double data[2] = {0.0, 1.0};
  sample_inst plain{"plain", data, 2, 0, nullptr};
  sample_inst lowered{"lowered", data, 2, -5, nullptr};
  noise* square = voice_for(3, nullptr);
  noise* untouched = voice_for(0, &plain);
  noise* unit = voice_for(5, &lowered);
  noise* octave = voice_for(12, &plain);
  EXPECT_NE(dynamic_cast<sqtone*>(square), nullptr);
  EXPECT_NE(dynamic_cast<sampletone*>(untouched), nullptr);
  auto* u = dynamic_cast<resampletone*>(unit);
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->num, 1);
  EXPECT_EQ(u->den, 1);
  auto* o = dynamic_cast<resampletone*>(octave);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->num, 512);
  EXPECT_EQ(o->den, 1024);
  for (noise* n : {square, untouched, unit, octave}) delete n;
}

TEST_F(SequencerTest, VoiceEndsInTheSampleOfItsLastValue) {
  test_chip ch(c, 1, 0.0);
  render(c, 4999);  // the arm has moved on: no second strike
  EXPECT_EQ(voice_count(c), 1);
  render(c, 1);
  EXPECT_EQ(voice_count(c), 0);
}

TEST(CircleCopy, TakesGainTempoAndMapStartsFresh) {
  circle source;
  source.gain.store(3.0);
  source.tempo.store(0.7);
  source.time.store(0.6);
  source.pause_toggle.store(true);
  test_chip ch(source, 9, 0.1);
  render(source, kBuffer);  // gives the source a voice, a count and a stopped arm

  circle copy(source);
  EXPECT_EQ(copy.gain.load(), 3.0);
  EXPECT_EQ(copy.tempo.load(), 0.7);
  EXPECT_EQ(copy.chips.size(), 1u);
  EXPECT_EQ(copy.chips.at(9), ch.body);
  EXPECT_EQ(copy.time.load(), 0.0);
  EXPECT_EQ(copy.sample_count, 0);
  EXPECT_EQ(copy.voices, nullptr);
  EXPECT_FALSE(copy.paused);
  EXPECT_FALSE(copy.pause_toggle.load());
}

TEST(CircleLifetime, DestroyingACircleFreesItsVoicesButNotItsChips) {
  guichip record;  // on the stack: a circle that freed it would fail under ASan
  cpBody* body = cpBodyNewStatic();
  cpBodySetUserData(body, &record);
  {
    circle run;
    run.chips[1] = body;
    render(run, kBuffer);
    ASSERT_EQ(voice_count(run), 1);  // a leaked voice would fail under LeakSanitizer
  }
  EXPECT_EQ(cpBodyGetUserData(body), &record);
  cpBodyFree(body);
}

}  // namespace
