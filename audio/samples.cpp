// samples.cpp: the sample cache (`library`) and the WAV and raw sample loaders (main thread;
// palettes are read there, before any chip plays the samples they name).
#include <sys/stat.h>  // stat: only regular files are opened, so a FIFO cannot block a read

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "audio/audio.h"
#include "graphics/graphics.h"
#include "shell/shell.h"

// Sample name -> record. Never destroyed: the records live until the process ends.
std::unordered_map<std::string, sample_inst*>& library =
    *new std::unordered_map<std::string, sample_inst*>(100);

namespace {

// Opens a sample file for reading: name is a working-directory path, or a resource name when
// internal is set. Names past the path limit, anything but a regular file and files above
// kSampleMaxBytes fail.
FILE* open_sample(const char* name, bool internal, const char* mode) {
  char path[kPathSize];
  if (std::strlen(name) >= sizeof path) return nullptr;
  if (internal)
    internalPathLiteral(path, name);
  else
    std::strcpy(path, name);
  struct stat st;
  if (!*path || stat(path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kSampleMaxBytes)
    return nullptr;
  return std::fopen(path, mode);
}

// The bytes from the read position to the end of the file as it is now.
uint64_t bytes_left(FILE* f) {
  struct stat st;
  const long at = std::ftell(f);
  if (at < 0 || fstat(fileno(f), &st) != 0 || st.st_size < at) return 0;
  return static_cast<uint64_t>(st.st_size - at);
}

// Up to n little-endian 16-bit values read and converted to value / 32767 * gain, in a new
// array; fewer when the file ends first, so a short read never yields values that were not in
// the file. The count goes to *count when count is given. NOTE: the array is sized by what the
// file holds, never by a header's claim, and never past kSampleMaxBytes however the file grows
// meanwhile; the values are converted a block at a time, so a large sample costs its doubles
// and no second copy. None when the memory cannot hold the sample.
double* read_values(FILE* f, uint64_t n, double gain, int* count) {
  n = std::min({n, bytes_left(f) / 2, static_cast<uint64_t>(kSampleMaxBytes / 2)});
  double* data = new (std::nothrow) double[n];
  if (!data) return nullptr;
  unsigned char bytes[8192];
  uint64_t done = 0;
  while (done < n) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof bytes / 2, n - done));
    const size_t got = std::fread(bytes, 2, want, f);
    double* out = data + done;
    for (const unsigned char* p = bytes; p < bytes + 2 * got; p += 2)
      *out++ = static_cast<int16_t>(p[0] | p[1] << 8) / 32767.0 * gain;
    done += got;
    if (got < want) break;
  }
  if (count) *count = static_cast<int>(done);
  return data;
}

bool read_tag(FILE* f, const char* tag) {
  char got[4];
  return std::fread(got, 1, 4, f) == 4 && std::memcmp(got, tag, 4) == 0;
}

bool read_u32(FILE* f, uint32_t* value) {
  unsigned char b[4];
  if (std::fread(b, 1, 4, f) != 4) return false;
  *value = b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
  return true;
}

// Walks the RIFF chunks after "WAVE" up to "data"; gives the data chunk's size.
bool find_data_chunk(FILE* f, uint32_t* size) {
  for (;;) {
    char id[4];
    if (std::fread(id, 1, 4, f) != 4 || !read_u32(f, size)) return false;
    if (std::memcmp(id, "data", 4) == 0) return true;
    long skip = static_cast<long>(*size) + (*size & 1);  // odd chunks carry a pad byte
    if (std::fseek(f, skip, SEEK_CUR) != 0) return false;
  }
}

// The first of the sample's files that loads: name.wav, name.raw, then name.raw among the
// resources.
double* load_sample_file(const std::string& name, int* length) {
  if (double* data = wav_load((name + ".wav").c_str(), length, false, 1.0)) return data;
  if (double* data = audio_load((name + ".raw").c_str(), length, false, 1.0)) return data;
  return audio_load((name + ".raw").c_str(), length, true, 1.0);
}

// The atlas is looked up anew each time: a window re-creation replaces it (its rectangles,
// which icons hold, live on).
subtexture_slice* find_icon(const char* icon) {
  auto atlas = atlas_root.find("interface-1.png");
  if (atlas == atlas_root.end()) return nullptr;
  auto it = atlas->second->images.find(icon);
  return it == atlas->second->images.end() ? nullptr : it->second;
}

}  // namespace

sample_inst* library_check(const char* name, int base, const char* icon) {
  sample_inst* sample;
  auto it = library.find(name);
  if (it != library.end()) {
    sample = it->second;
  } else {
    sample = new sample_inst;
    sample->name = name;
    sample->base = base;
    sample->data = load_sample_file(sample->name, &sample->length);
    library[sample->name] = sample;  // failed names too: they stay silent, never retried
  }
  if (icon && !sample->icon) sample->icon = find_icon(icon);
  return sample;
}

double* wav_load(const char* name, int* count, bool internal, double gain) {
  FILE* f = open_sample(name, internal, "rb");
  if (!f) return nullptr;
  uint32_t size = 0;
  double* data = nullptr;
  if (read_tag(f, "RIFF") && std::fseek(f, 4, SEEK_CUR) == 0 && read_tag(f, "WAVE") &&
      find_data_chunk(f, &size))
    data = read_values(f, size / 2, gain, count);
  std::fclose(f);
  return data;
}

double* audio_load(const char* name, int* count, bool internal, double gain) {
  FILE* f = open_sample(name, internal, "r");
  if (!f) return nullptr;
  double* data = nullptr;
  long size = std::fseek(f, 0, SEEK_END) == 0 ? std::ftell(f) : -1;
  if (size >= 0 && std::fseek(f, 0, SEEK_SET) == 0) {
    data = read_values(f, static_cast<uint64_t>(size) / 2, gain, count);
  }
  std::fclose(f);
  return data;
}
