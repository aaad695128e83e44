// sequencer.cpp: the sequencer state (mainCircle) and the audio callback that strikes the
// chips the arm passes and mixes the sounding voices (audio thread; the main thread for the
// WAV export, on a private circle).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "audio/audio.h"
#include "audio/audio_internal.h"
#include "board/board.h"

const double halfstep = std::pow(2.0, 1 / 12.0);  // one semitone; set at static initialisation
circle mainCircle;                                // the live circle; lives until exit

namespace {

constexpr int kMixBlock = 256;  // samples mixed at a time: one device buffer

// Puts a new voice at the head of c's list, mixed from sample_count `start` on.
void push_voice(circle& c, noise* tone, int64_t start) {
  c.voices = new voice{tone, c.voices, start};
}

// Strikes ch at `offset` samples into the buffer.
void strike(circle& c, const chip& ch, int64_t offset) {
  int note = ch.payload.note.load(std::memory_order_relaxed);
  // Acquire: the main thread may have just attached a sample it made (release).
  const sample_inst* sample = ch.payload.sample.load(std::memory_order_acquire);
  push_voice(c, voice_for(note, sample), c.sample_count + offset);
}

// Strike scan (under c.mutex): every chip the arm reaches within this buffer, and every
// chip flagged to play now. `cycle` is the cycle length L and `per` the share of a
// revolution this buffer covers.
void scan(circle& c, double cycle, double per) {
  double t = std::fmod(c.time.load(std::memory_order_relaxed), 1.0);
  for (const auto& entry : c.chips) {
    chip& ch = *static_cast<guichip*>(cpBodyGetUserData(entry.second));
    double p = ch.time.load(std::memory_order_relaxed);
    double p2 = p >= t ? p : p + 1.0;
    double delta = c.paused ? per : p2 - t;
    // The flag is taken with an exchange, so a play-now request is consumed exactly once
    // even when the export's copy scans the same chips. The load first keeps the scan from
    // writing to every chip in every buffer.
    bool flagged = ch.feedback.load(std::memory_order_relaxed) &&
                   ch.feedback.exchange(false, std::memory_order_relaxed);
    if (delta < per) {
      ch.struck.store(ticks.load(std::memory_order_relaxed), std::memory_order_relaxed);
      strike(c, ch, static_cast<int64_t>(delta * cycle));
    } else if (flagged) {
      strike(c, ch, 0);  // play-now: at once, without a strike flash
    }
  }
}

// Adds the values of v's generator due in the `count` samples from sample_count `first` to
// acc; true when the generator has ended (it must then be freed).
bool mix_voice(const voice& v, int64_t first, double* acc, int count) {
  int64_t from = v.start - first;
  for (int64_t i = from > 0 ? from : 0; i < count; ++i) {
    v.tone->to(acc[i]);
    if (v.tone->left <= 0) return true;
  }
  return false;
}

// Mixes `count` samples from c.sample_count on into acc (zeroed), freeing voices that end.
// NOTE: voice by voice rather than sample by sample: each sample still receives the voices'
// values in list order, so the sums are the same to the last bit, and the walk stays on one
// generator at a time.
void mix_block(circle& c, double* acc, int count) {
  for (voice** link = &c.voices; *link;) {
    voice* v = *link;
    if (mix_voice(*v, c.sample_count, acc, count)) {
      *link = v->next;
      delete v->tone;
      delete v;
      continue;
    }
    link = &v->next;
  }
  c.sample_count += count;
}

// One output sample: acc times the gain, clipped to [-1, 1], scaled and truncated.
int16_t to_output(double acc, double gain) {
  acc *= gain;
  if (acc < -1.0) acc = -1.0;
  if (acc > 1.0) acc = 1.0;
  if (std::isnan(acc)) acc = 0.0;  // a gain that is not a number must not reach the cast
  return static_cast<int16_t>(32767.0 * acc);
}

// Stores output sample i; the buffer need not be aligned for 16-bit access.
void put_sample(Uint8* stream, int i, int16_t value) {
  std::memcpy(stream + 2 * i, &value, sizeof value);
}

}  // namespace

circle::circle(const circle& other)
    : gain(other.gain.load(std::memory_order_relaxed)),
      chips(other.chips),
      tempo(other.tempo.load(std::memory_order_relaxed)) {}

circle::~circle() {
  while (voices) {
    voice* v = voices;
    voices = v->next;
    delete v->tone;
    delete v;
  }
}

// Runs on SDL's audio thread (and on the main thread for the export copy). Takes no lock but
// c.mutex, does no I/O; a strike allocates one generator and one node.
void audio_callback(void* userdata, Uint8* stream, int len) {
  circle& c = userdata ? *static_cast<circle*>(userdata) : mainCircle;
  int n = len / 2;

  // Cycle length: a cycle shorter than one sample plays silence and leaves everything,
  // the stop/start request included, as it stands. SDL 1.2 does not pre-fill the buffer.
  double cycle = std::trunc(500000.0 * c.tempo.load(std::memory_order_relaxed));
  if (!(cycle >= 1.0)) {
    std::memset(stream, 0, 2 * static_cast<size_t>(n > 0 ? n : 0));
    return;
  }

  // Stop/start request: one exchange, so a click on the hub during the callback waits for
  // the next call instead of being lost.
  if (c.pause_toggle.exchange(false, std::memory_order_relaxed)) {
    push_voice(c, new notone(), 0);
    c.paused = !c.paused;
  }

  double per = n / cycle;
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    scan(c, cycle, per);
    if (!c.paused)
      c.time.store(c.time.load(std::memory_order_relaxed) + per, std::memory_order_relaxed);
  }

  double gain = c.gain.load(std::memory_order_relaxed);
  double acc[kMixBlock];
  for (int done = 0; done < n; done += kMixBlock) {
    const int count = n - done < kMixBlock ? n - done : kMixBlock;
    std::fill(acc, acc + count, 0.0);
    mix_block(c, acc, count);
    for (int i = 0; i < count; ++i) put_sample(stream, done + i, to_output(acc[i], gain));
  }
}

void audio_init() {}
