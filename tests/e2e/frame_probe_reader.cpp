// frame_probe_reader.cpp: the tests' reader of the frame probe's words (frame_probe.h).
#include "e2e/frame_probe.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>

namespace e2e {

// Writing zeroed bytes of the words' full size first gives the shared map a backing file of the
// right length and starts every count at zero. The program's preloaded probe later maps the same
// path.
FrameProbe::FrameProbe(const std::string& path) : path_(path) {
  write_file(path, std::string(sizeof(frame_probe_words), '\0'));
  const int fd = open(path.c_str(), O_RDWR);
  // If open failed, fd is -1 and mmap fails, so words_ stays null and ok() reports false.
  void* mapped = mmap(nullptr, sizeof(frame_probe_words), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (mapped != MAP_FAILED) words_ = static_cast<frame_probe_words*>(mapped);
}

FrameProbe::~FrameProbe() {
  if (words_) munmap(words_, sizeof(frame_probe_words));
}

AppOptions FrameProbe::options() const {
  AppOptions o;
  o.env = {{"LD_PRELOAD", ORBILOOM_FRAME_PROBE}, {"ORBILOOM_FRAME_PROBE_FILE", path_}};
  return o;
}

// last_ns is kept, so longest_ms() still counts the frame running at the reset.
void FrameProbe::reset() {
  words_->swaps = 0;
  words_->longest_ns = 0;
  words_->longest_cpu_ns = 0;
}

double FrameProbe::longest_ms() const {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  const uint64_t now =
      static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
  const uint64_t last = words_->last_ns;
  // Clamps to zero rather than letting the unsigned subtraction wrap when the probe's last swap is
  // stamped later than this reading of the clock.
  const uint64_t running = now > last ? now - last : 0;
  return static_cast<double>(std::max<uint64_t>(words_->longest_ns, running)) / 1e6;
}

}  // namespace e2e
