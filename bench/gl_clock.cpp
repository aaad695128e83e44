// gl_clock.cpp: a library preloaded into the running program by cpu_bench: it stands in front of
// the GL calls where GL does its work on the calling thread (draws, clears, uploads, the
// immediate-mode calls FTGL makes, the buffer swap) and adds the CPU time the calling thread
// spends inside them to a counter kept in a file that the benchmark reads
// ($ORBILOOM_GL_CLOCK_FILE: three 64-bit words, GL nanoseconds, swaps, and the CPU time spent
// polling SDL's events, which is where the frame loop waits between its sleep and the next
// frame). Any thread that calls.
#include <GL/gl.h>
#include <SDL/SDL.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <ctime>

namespace {

struct gl_clock_words {
  std::atomic<uint64_t> nanoseconds;  // CPU time inside the calls below
  std::atomic<uint64_t> swaps;        // buffer swaps: frames shown
  std::atomic<uint64_t> polling;      // CPU time inside SDL_PollEvent
};

gl_clock_words* open_words() {
  const char* path = std::getenv("ORBILOOM_GL_CLOCK_FILE");
  if (!path) return nullptr;
  const int fd = open(path, O_RDWR);
  if (fd < 0) return nullptr;
  void* words = mmap(nullptr, sizeof(gl_clock_words), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  return words == MAP_FAILED ? nullptr : static_cast<gl_clock_words*>(words);
}

gl_clock_words* words() {
  static gl_clock_words* const shared = open_words();
  return shared;
}

uint64_t thread_ns() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
}

// The next definition of `name` after this library: the real GL (or SDL) entry point.
template <typename F>
F real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// Calls the real function and charges the thread's CPU time spent in it to one word.
template <typename F, typename... A>
auto charged(std::atomic<uint64_t> gl_clock_words::*word, F f, A... args) {
  struct charge {
    std::atomic<uint64_t> gl_clock_words::*word;
    uint64_t start;
    ~charge() {
      if (gl_clock_words* w = words()) (w->*word) += thread_ns() - start;
    }
  } c{word, thread_ns()};
  return f(args...);
}

template <typename F, typename... A>
auto timed(F f, A... args) {
  return charged(&gl_clock_words::nanoseconds, f, args...);
}

}  // namespace

extern "C" {

void glDrawElements(GLenum mode, GLsizei count, GLenum type, const void* indices) {
  static auto f = real<void (*)(GLenum, GLsizei, GLenum, const void*)>("glDrawElements");
  timed(f, mode, count, type, indices);
}

void glDrawArrays(GLenum mode, GLint first, GLsizei count) {
  static auto f = real<void (*)(GLenum, GLint, GLsizei)>("glDrawArrays");
  timed(f, mode, first, count);
}

void glClear(GLbitfield mask) {
  static auto f = real<void (*)(GLbitfield)>("glClear");
  timed(f, mask);
}

void glBegin(GLenum mode) {
  static auto f = real<void (*)(GLenum)>("glBegin");
  timed(f, mode);
}

void glEnd() {
  static auto f = real<void (*)()>("glEnd");
  timed(f);
}

void glTexImage2D(GLenum target, GLint level, GLint internal, GLsizei w, GLsizei h, GLint border,
                  GLenum format, GLenum type, const void* pixels) {
  static auto f = real<void (*)(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum,
                                const void*)>("glTexImage2D");
  timed(f, target, level, internal, w, h, border, format, type, pixels);
}

void glFinish() {
  static auto f = real<void (*)()>("glFinish");
  timed(f);
}

void glFlush() {
  static auto f = real<void (*)()>("glFlush");
  timed(f);
}

// SDL reaches glXSwapBuffers through a pointer of its own, so the swap is timed at SDL's door.
void SDL_GL_SwapBuffers() {
  static auto f = real<void (*)()>("SDL_GL_SwapBuffers");
  timed(f);
  if (gl_clock_words* w = words()) ++w->swaps;
}

int SDL_PollEvent(SDL_Event* event) {
  static auto f = real<int (*)(SDL_Event*)>("SDL_PollEvent");
  return charged(&gl_clock_words::polling, f, event);
}

}  // extern "C"
