// sequencer.cpp: the sequencer state and the audio callback (audio thread).
#include <cmath>
#include <cstring>

#include "audio/audio.h"

const double halfstep = std::pow(2.0, 1 / 12.0);
circle mainCircle;

circle::circle(const circle& other)
    : gain(other.gain.load(std::memory_order_relaxed)),
      tempo(other.tempo.load(std::memory_order_relaxed)) {
  chips = other.chips;
}

circle::~circle() {}

void audio_callback(void*, Uint8* stream, int len) { std::memset(stream, 0, len); }

void audio_init() {}
