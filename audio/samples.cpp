// samples.cpp: the sample cache (`library`) and the WAV and raw sample loaders (main thread;
// palettes are read there, before any chip plays the samples they name).
#include <sys/stat.h>  // stat: only regular files are opened, so a FIFO cannot block a read

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "audio/audio.h"
#include "graphics/graphics.h"
#include "shell/shell.h"

std::unordered_map<std::string, sample_inst*> library{100};  // sample name -> record, kept
                                                             // until exit; palette reading

namespace {

texture_atlas* icon_atlas = nullptr;  // "interface-1.png", found at the first icon lookup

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

// Reads up to n little-endian 16-bit values; fewer when the file ends first, so a short
// read never yields values that were not in the file. NOTE: never more than a file of
// kSampleMaxBytes holds, whatever a header claims or however the file grows meanwhile.
std::vector<int16_t> read_values(FILE* f, uint64_t n) {
  n = std::min<uint64_t>(n, kSampleMaxBytes / 2);
  std::vector<int16_t> values;
  unsigned char bytes[8192];
  while (values.size() < n) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof bytes / 2, n - values.size()));
    size_t got = std::fread(bytes, 2, want, f);
    for (size_t i = 0; i < got; ++i)
      values.push_back(static_cast<int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8));
    if (got < want) break;
  }
  return values;
}

// A new array of value / 32767 * gain; stores the count when count is given.
double* convert(const std::vector<int16_t>& values, double gain, int* count) {
  double* data = new double[values.size()];
  for (size_t i = 0; i < values.size(); ++i) data[i] = values[i] / 32767.0 * gain;
  if (count) *count = static_cast<int>(values.size());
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

subtexture_slice* find_icon(const char* icon) {
  if (!icon_atlas) {
    auto it = atlas_root.find("interface-1.png");
    if (it != atlas_root.end()) icon_atlas = it->second;
  }
  if (!icon_atlas) return nullptr;
  auto it = icon_atlas->images.find(icon);
  return it == icon_atlas->images.end() ? nullptr : it->second;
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
    data = convert(read_values(f, size / 2), gain, count);
  std::fclose(f);
  return data;
}

double* audio_load(const char* name, int* count, bool internal, double gain) {
  FILE* f = open_sample(name, internal, "r");
  if (!f) return nullptr;
  double* data = nullptr;
  long size = std::fseek(f, 0, SEEK_END) == 0 ? std::ftell(f) : -1;
  if (size >= 0 && std::fseek(f, 0, SEEK_SET) == 0) {
    uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(size) / 2, INT_MAX);
    data = convert(read_values(f, n), gain, count);
  }
  std::fclose(f);
  return data;
}
