// frame_probe.cpp: a library that end-to-end tests preload into the running program: it stands
// in front of the buffer swap and keeps, in a file that the test maps too
// ($ORBILOOM_FRAME_PROBE_FILE, laid out as frame_probe.h says), the swaps made, the longest
// time from one swap to the next, the CLOCK_MONOTONIC time of the last swap and the most CPU
// time the main thread spent between two swaps. Called on the program's main thread.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "e2e/frame_probe.h"

using e2e::frame_probe_words;

namespace {

frame_probe_words* open_words() {
  const char* path = std::getenv("ORBILOOM_FRAME_PROBE_FILE");
  if (!path) return nullptr;
  const int fd = open(path, O_RDWR);
  if (fd < 0) return nullptr;
  void* words = mmap(nullptr, sizeof(frame_probe_words), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  return words == MAP_FAILED ? nullptr : static_cast<frame_probe_words*>(words);
}

uint64_t now_ns(clockid_t clock) {
  timespec t;
  clock_gettime(clock, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
}

// Raises longest to `interval`; a reset by the test meanwhile leaves this one.
void record(std::atomic<uint64_t>& longest, uint64_t interval) {
  uint64_t was = longest.load();
  while (interval > was && !longest.compare_exchange_weak(was, interval)) {
  }
}

}  // namespace

extern "C" {

// SDL reaches glXSwapBuffers through a pointer of its own, so the swap is seen at SDL's door.
void SDL_GL_SwapBuffers() {
  static auto const real = reinterpret_cast<void (*)()>(dlsym(RTLD_NEXT, "SDL_GL_SwapBuffers"));
  static frame_probe_words* const words = open_words();
  static uint64_t last = 0, last_cpu = 0;
  real();
  const uint64_t now = now_ns(CLOCK_MONOTONIC), cpu = now_ns(CLOCK_THREAD_CPUTIME_ID);
  if (words) {
    if (last) {
      record(words->longest_ns, now - last);
      record(words->longest_cpu_ns, cpu - last_cpu);
    }
    ++words->swaps;
    words->last_ns = now;
  }
  last = now;
  last_cpu = cpu;
}

}  // extern "C"
