// audio_fixture.h: helpers for driving the audio callback without a device or a board.
#pragma once

#include <chipmunk/chipmunk.h>

#include <cstdint>
#include <vector>

#include "audio/audio.h"
#include "board/board.h"

// A chip entered in a circle's map through a bare static body, as the board would enter it.
struct test_chip {
  guichip record;
  cpBody* body;
  circle& owner;
  int id;

  test_chip(circle& c, int chip_id, double time, int note = 0, sample_inst* sample = nullptr)
      : body(cpBodyNewStatic()), owner(c), id(chip_id) {
    record.id = chip_id;
    record.time.store(time);
    record.payload.note.store(note);
    record.payload.sample.store(sample);
    cpBodySetUserData(body, &record);
    std::lock_guard<std::mutex> lock(c.mutex);
    c.chips[chip_id] = body;
  }
  ~test_chip() {
    {
      std::lock_guard<std::mutex> lock(owner.mutex);
      owner.chips.erase(id);
    }
    cpBodyFree(body);
  }
};

// Runs the callback once on c for n samples and returns them.
inline std::vector<int16_t> render(circle& c, int n) {
  std::vector<int16_t> out(n, 0);
  audio_callback(&c, reinterpret_cast<Uint8*>(out.data()), 2 * n);
  return out;
}

inline int voice_count(const circle& c) {
  int count = 0;
  for (const voice* v = c.voices; v; v = v->next) ++count;
  return count;
}

// trunc(32767 * x), the output of a lone voice value x at gain 1.
inline int16_t out_of(double x) { return static_cast<int16_t>(32767.0 * x); }
