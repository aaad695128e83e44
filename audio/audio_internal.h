// audio_internal.h: the audio engine's private parts: the voice generators and the pitch
// ratio search. Only audio/ and its tests include it. Everything here runs on the thread
// that runs the callback on the owning circle.
#pragma once

#include <cstdint>

struct sample_inst;

// A voice generator: adds its sound to the mix one sample per call of `to`, until `left`
// falls to 0 or below, when the mixer deletes it. `to` never allocates, locks or blocks.
class noise {
 public:
  int left = 0;  // samples still to play; the mixer drops the generator when left <= 0
  virtual ~noise() = default;
  virtual void to(double& acc) = 0;  // adds the next value to acc and advances
};

// A decaying square tone at a note's pitch, starting with a negative half period.
class sqtone : public noise {
 public:
  int length = 5000;   // total samples (0.113 s)
  int half = 1;        // half period in samples, at least 1
  double amp = 0.1;    // peak amplitude

  explicit sqtone(int note);
  void to(double& acc) override;
  double sample();     // the next value; advances
};

// A sample at its recorded rate, no envelope.
class sampletone : public noise {
 public:
  int length;            // values in the sample
  const double* data;    // the sample's data, shared, not owned
  double amp = 1.0;

  explicit sampletone(const sample_inst& s);
  void to(double& acc) override;
};

// A sample read at den / num input samples per output sample, with linear interpolation.
// `left` is only a live flag here: 1 while playing, 0 at the end. Positions are 64-bit so
// long samples read at num 1024 cannot overflow.
class resampletone : public noise {
 public:
  int64_t end;           // last read position allowed, (length - 1) * num
  const double* data;    // shared, not owned
  double amp = 1.0;
  int64_t pos = 0;       // read position in units of 1/num input sample
  int num;               // 1..1024
  int den;               // 1..1024; the step of pos per output sample

  resampletone(const sample_inst& s, int num, int den);
  void to(double& acc) override;
  double sample();       // the next value; advances
};

// The stop/start click: stepped random levels, 11 samples each, decaying over 4000 samples.
class notone : public noise {
 public:
  int length = 4000;     // total samples (0.091 s)
  int next_step = 3989;  // the value of left at which the next level is drawn
  int step = 11;         // samples per level
  double amp = 0.1;
  double level = 0.0;    // current level in [-1, 1]

  notone();
  void to(double& acc) override;
  double sample();       // the next value; advances
  void stairstep();      // draws a new level from a generator private to the calling thread
};

// The fraction num / den the resampler uses for pitch ratio r: walks up the grid of
// fractions from 1/1 towards r until it meets r or a term exceeds 1023.
void ratio_search(double r, int* num, int* den);

// A new generator for a struck chip's payload: square tone, sample, or resampled sample.
noise* voice_for(int note, const sample_inst* sample);
