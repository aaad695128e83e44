// wav.cpp: the WAV export of one cycle of the board (main thread). Renders two revolutions on
// a private copy of mainCircle through the audio callback, while the audio thread plays on,
// and writes the second revolution as a mono 16-bit PCM file.
#include <fcntl.h>   // open and its flags, for a temporary file that is new and ours alone
#include <unistd.h>  // write, fsync, close, unlink, getpid

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "audio/audio.h"

namespace {

constexpr int kChunk = 256;          // samples per callback, as the audio device asks for them
constexpr int kHeaderBytes = 44;
constexpr int kTemporaryTries = 100; // names tried beside the target before giving up

void put_u16(uint8_t* p, uint32_t v) {
  p[0] = v & 0xff;
  p[1] = (v >> 8) & 0xff;
}

void put_u32(uint8_t* p, uint32_t v) {
  put_u16(p, v & 0xffff);
  put_u16(p + 2, v >> 16);
}

// The RIFF/WAVE header of a mono 44100 Hz 16-bit file of `samples` samples.
void make_header(uint8_t* h, uint32_t samples) {
  std::memcpy(h, "RIFF", 4);
  put_u32(h + 4, 2 * samples + 36);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  put_u32(h + 16, 16);
  put_u16(h + 20, 1);      // PCM
  put_u16(h + 22, 1);      // one channel
  put_u32(h + 24, 44100);
  put_u32(h + 28, 88200);  // bytes per second
  put_u16(h + 32, 2);      // bytes per sample frame
  put_u16(h + 34, 16);
  std::memcpy(h + 36, "data", 4);
  put_u32(h + 40, 2 * samples);
}

// Renders two revolutions of a copy of mainCircle, starting with the arm pointing up, in
// callback-sized calls, and stores the second revolution (`cycle` samples) into `out` as
// little-endian bytes. The first revolution only supplies the tails that ring into the second.
void render_cycle(int64_t cycle, double tempo, uint8_t* out) {
  circle copy(mainCircle);
  copy.tempo.store(tempo, std::memory_order_relaxed);  // the tempo the length was taken from
  copy.time.store(0.75, std::memory_order_relaxed);
  int16_t chunk[kChunk];
  for (int64_t i = 0; i < 2 * cycle; i += kChunk) {
    int n = static_cast<int>(std::min<int64_t>(kChunk, 2 * cycle - i));
    audio_callback(&copy, reinterpret_cast<Uint8*>(chunk), 2 * n);
    for (int k = 0; k < n; ++k) {
      int64_t at = i + k - cycle;
      if (at >= 0) put_u16(out + 2 * at, static_cast<uint16_t>(chunk[k]));
    }
  }
}

// Creates a new, empty file in the folder of `path` that nothing else has open, and names it
// in `temporary`; -1 when the folder cannot take one. The name does not grow with path's own
// name, so a name at the file system's longest still gets a temporary file beside it.
int create_temporary(const std::string& path, std::string* temporary) {
  const std::string folder = path.substr(0, path.rfind('/') + 1);  // empty: the working folder
  for (int i = 0; i < kTemporaryTries; ++i) {
    *temporary =
        folder + ".export-" + std::to_string(getpid()) + "-" + std::to_string(i) + ".part";
    int fd = open(temporary->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

bool write_all(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t wrote = write(fd, p, n);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    p += wrote;
    n -= static_cast<size_t>(wrote);
  }
  return true;
}

// Writes the file's bytes through fd and closes it; false when any byte did not reach the
// disk (a full disk, a size limit, an I/O error).
bool finish_file(int fd, const uint8_t* bytes, size_t n) {
  bool ok = write_all(fd, bytes, n) && fsync(fd) == 0;
  return close(fd) == 0 && ok;
}

}  // namespace

// Main thread only (the frame loop waits for it). The file appears under `path` whole or not
// at all: it is written under a temporary name beside it and renamed when every byte is on the
// disk. A cycle longer than wav_max_cycle samples, or one that memory cannot hold, writes
// nothing; a cycle shorter than one sample writes the bare header.
void wav_write(const char* path) {
  if (!path || !*path) return;
  double tempo = mainCircle.tempo.load(std::memory_order_relaxed);
  double length = std::trunc(500000.0 * tempo);
  if (length > wav_max_cycle) return;  // also a tempo that is infinite
  int64_t cycle = length >= 1.0 ? static_cast<int64_t>(length) : 0;  // NaN and below: empty

  size_t bytes = kHeaderBytes + 2 * static_cast<size_t>(cycle);
  std::unique_ptr<uint8_t[]> file(new (std::nothrow) uint8_t[bytes]);
  if (!file) return;
  std::string temporary;
  int fd = create_temporary(path, &temporary);
  if (fd < 0) return;  // nothing rendered: the chips keep their play-now flags

  make_header(file.get(), static_cast<uint32_t>(cycle));
  if (cycle > 0) render_cycle(cycle, tempo, file.get() + kHeaderBytes);
  if (!finish_file(fd, file.get(), bytes) || std::rename(temporary.c_str(), path) != 0)
    unlink(temporary.c_str());
}
