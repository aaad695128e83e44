// frame_probe.cpp: a library that end-to-end tests preload into the running program: it stands
// in front of the buffer swap and keeps, in a file that the test maps too
// ($ORBILOOM_FRAME_PROBE_FILE: three 64-bit words), the swaps made, the longest time from one
// swap to the next and the CLOCK_MONOTONIC time of the last swap, in nanoseconds. The test
// zeroes the first two to measure from that moment on (the interval running at that moment
// still counts), and reads the third to see how long the frame running now has taken.
// Called on the program's main thread.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <ctime>

namespace {

struct frame_probe_words {
  std::atomic<uint64_t> swaps;
  std::atomic<uint64_t> longest_ns;
  std::atomic<uint64_t> last_ns;
};

frame_probe_words* open_words() {
  const char* path = std::getenv("ORBILOOM_FRAME_PROBE_FILE");
  if (!path) return nullptr;
  const int fd = open(path, O_RDWR);
  if (fd < 0) return nullptr;
  void* words = mmap(nullptr, sizeof(frame_probe_words), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  return words == MAP_FAILED ? nullptr : static_cast<frame_probe_words*>(words);
}

uint64_t now_ns() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
}

// Raises the longest interval to `interval`; a reset by the test meanwhile leaves this one.
void record(frame_probe_words* w, uint64_t interval) {
  uint64_t longest = w->longest_ns.load();
  while (interval > longest && !w->longest_ns.compare_exchange_weak(longest, interval)) {
  }
}

}  // namespace

extern "C" {

// SDL reaches glXSwapBuffers through a pointer of its own, so the swap is seen at SDL's door.
void SDL_GL_SwapBuffers() {
  static auto const real = reinterpret_cast<void (*)()>(dlsym(RTLD_NEXT, "SDL_GL_SwapBuffers"));
  static frame_probe_words* const words = open_words();
  static uint64_t last = 0;
  real();
  const uint64_t now = now_ns();
  if (words) {
    if (last) record(words, now - last);
    ++words->swaps;
    words->last_ns = now;
  }
  last = now;
}

}  // extern "C"
