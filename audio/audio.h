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

extern std::unordered_map<std::string, sample_inst*>& library;  // name -> sample (main thread)

// The cached record for name, made and cached on first use (base is taken only then), never
// none. Its data is the first of name.wav, name.raw, resource name.raw that loads; a name
// with no file stays silent and is not tried again. icon (may be none) names an image of the
// atlas "interface-1.png": the first that resolves becomes the sample's icon. Main thread.
sample_inst* library_check(const char* name, int base, const char* icon);
// The largest sample file read: 1 GiB holds more than three hours of 16-bit sound at
// 44100 Hz (4 GiB once converted); a bigger file, or one the memory cannot hold once
// converted, fails to load as an unreadable one does.
constexpr long long kSampleMaxBytes = 1LL << 30;
// A RIFF/WAVE file's "data" chunk read as 16-bit mono, each value / 32767 * gain, in a new
// array of *count values; none on failure (count untouched). name is a working-directory
// path, or a resource name when internal is set; it is taken literally, never as a format.
double* wav_load(const char* name, int* count, bool internal, double gain);
// The same for a raw file of 16-bit little-endian values (an odd last byte is ignored; an
// empty file gives 0 values and counts as loaded).
double* audio_load(const char* name, int* count, bool internal, double gain);

// --- Sequencer ---

class noise;

// One node of a circle's list of sounding voices. Only the callback makes and frees nodes,
// and only the thread running the callback on that circle touches them.
struct voice {
  noise* tone;                         // the generator, owned by the node
  voice* next;                         // the next (older) node
  int64_t start;                       // sample_count from which the voice is mixed
};

// The sequencer and mixer state. Fields shared between the threads without the lock are
// atomic single values, read and written with relaxed order. NOTE: `chips` is written only
// by the main thread, always under `mutex`; the callback reads it under `mutex`.
class circle {
 public:
  voice* voices = nullptr;                  // sounding voices, newest first (callback only)
  std::atomic<double> time{0.0};            // revolutions of the arm; written under mutex
                                            // (callback advance, main-menu reset)
  std::atomic<double> gain{1.0};            // master gain; written by the preamp setting
  int64_t sample_count = 0;                 // output samples so far (callback only)
  std::unordered_map<int, cpBody*> chips{100};  // chip id -> body (user data: guichip)
  std::mutex mutex;                         // guards chips and the advance of time
  std::atomic<double> tempo{0.4};           // one cycle lasts trunc(500000 * tempo) samples
  bool paused = false;                      // the arm stands still (callback only)
  std::atomic<bool> pause_toggle{false};    // request to flip paused: set by a click on the
                                            // hub, taken by the callback with one exchange

  circle() = default;
  // Main thread only: gain, tempo and the map's entries (not the chips), read without the
  // lock; no voices, time 0, unpaused, no request, a new mutex.
  circle(const circle& other);
  circle& operator=(const circle&) = delete;
  ~circle();                                // frees the map and the voices, never chips
};

extern circle mainCircle;              // the circle the player hears; lives until exit
extern const double halfstep;          // one semitone, 2^(1/12)

// Fills len / 2 signed 16-bit samples for the circle userdata (mainCircle when null): strikes
// the chips the arm passes, advances the arm, mixes. SDL's audio thread; the WAV export calls
// it on the main thread on a private copy.
void audio_callback(void* userdata, Uint8* stream, int len);
void audio_init();                     // hook run once after the device opens; does nothing

// --- WAV export ---

// The longest cycle the export renders: ten minutes at 44100 Hz (tempo 52.92), held in memory
// as 53 MB of samples. Longer cycles, which only a document can set, write no file.
constexpr int64_t wav_max_cycle = 44100 * 60 * 10;

// Writes one cycle of the board, starting with the arm pointing up, to path (taken literally,
// relative to the working directory) as a mono 44100 Hz 16-bit PCM WAV file: two revolutions
// of a copy of mainCircle are rendered and the second is kept, so the tails of the previous
// cycle ring in at the start. The copy consumes the chips' play-now flags and stamps their
// strike frames. The file appears whole or not at all; a path that cannot be written leaves
// nothing behind. A cycle shorter than one sample writes a bare header (data size 0), and one
// longer than wav_max_cycle samples writes nothing. Main thread; the audio thread plays on.
void wav_write(const char* path);
