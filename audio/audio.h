// audio.h: the audio engine: the sequencer and mixer state shared with the audio thread,
// the audio callback, the voices, the sample cache and the WAV export of one cycle.
//
// Callback safety: audio_callback runs on SDL's audio thread (and on the main thread for the
// WAV export, on a private circle). Inside it: no lock but the circle's own mutex, no I/O, and
// no allocation in the mix (a strike allocates one generator and one node).
#pragma once

#include <SDL.h>
#include <chipmunk/chipmunk.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

class subtexture_slice;

// --- Samples ---

// One loaded sample; made by library_check, never freed, never changed after it is cached
// (but for its icon, which only drawing reads).
struct sample_inst {
  std::string name;                    // cache key, the palette's "s"
  double* data = nullptr;              // values in [-1, 1]; none when no file loaded
  int length = 0;                      // number of values
  int base = 0;                        // semitones added to the chip's note
  subtexture_slice* icon = nullptr;    // atlas image for chips and buttons, or none
};

extern std::unordered_map<std::string, sample_inst*> library;  // name -> sample (main thread)

// --- Sequencer ---

class noise;

// One node of a circle's list of sounding voices (only the callback makes and frees them).
struct voice {
  noise* tone;                         // the generator, owned by the node
  voice* next;
  int64_t start;                       // sample_count from which the voice is mixed
};

// The sequencer and mixer state. Fields shared between the threads without the lock are
// atomic single values, read and written with relaxed order.
class circle {
 public:
  voice* voices = nullptr;                  // sounding voices, newest first (callback only)
  std::atomic<double> time{0.0};            // revolutions of the arm; written under mutex
  std::atomic<double> gain{1.0};            // master gain (preamp setting)
  int64_t sample_count = 0;                 // output samples so far (callback only)
  std::unordered_map<int, cpBody*> chips{100};  // chip id -> body; written under mutex
  std::mutex mutex;                         // guards chips and the advance of time
  std::atomic<double> tempo{0.4};           // one cycle lasts trunc(500000 * tempo) samples
  bool paused = false;                      // the arm stands still (callback only)
  std::atomic<bool> pause_toggle{false};    // request to flip paused (a click on the hub)

  circle() = default;
  circle(const circle& other);              // gain, tempo and the map; everything else fresh
  circle& operator=(const circle&) = delete;
  ~circle();                                // frees voices, never chips
};

extern circle mainCircle;              // the circle the player hears
extern const double halfstep;          // one semitone, 2^(1/12)

// SDL's fill callback: runs userdata as a circle, or mainCircle when it is null.
void audio_callback(void* userdata, Uint8* stream, int len);
void audio_init();                     // hook run once after the device opens
