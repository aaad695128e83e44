// gl_window.cpp: opens the program's window through the shell's own window set-up.
#include "graphics/gl_window.h"

#include <SDL.h>
#include <GL/gl.h>

#include <cstdio>
#include <cstdlib>

#include "shell/shell.h"

// Xlib keeps a few blocks of every display it opens (visual lists, locale names) beyond the
// process's last reference; the sanitizer build's leak checker is told they are not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libX11.so\n"; }

void open_gl_window() {
  static bool open = false;
  if (open) return;
  if (SDL_Init(SDL_INIT_VIDEO) < 0) {
    std::fprintf(stderr, "SDL_Init: %s\n", SDL_GetError());
    std::abort();
  }
  sdl_surface_init(false);
  initGLBasic();
  open = true;
}

std::vector<uint8_t> read_pixels() {
  std::vector<uint8_t> pixels(static_cast<size_t>(surfacew) * surfaceh * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadBuffer(GL_BACK);
  glReadPixels(0, 0, surfacew, surfaceh, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  return pixels;
}
