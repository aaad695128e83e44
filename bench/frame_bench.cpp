// frame_bench.cpp: the cost of one frame, display() plus program_update(), on a board of 1000
// chips in a 320 x 480 window, split into the program's own work (the board update and the
// batch building) and what is left to GL (the draw calls, up to glFinish).
// Usage: frame_bench [frames]; needs a display.
#include <GL/gl.h>
#include <SDL.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "audio/audio.h"
#include "board/board.h"
#include "graphics/graphics.h"
#include "scene/scene.h"
#include "shell/shell.h"

namespace {

constexpr int kChips = 1000;
constexpr double kTargetMs = 2.0;  // the program's share of a frame must stay under this

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A small atlas texture with one rectangle per sprite, so every chip, button and hub layer is
// a textured quad as in the real program, without the resource files.
void make_sprites() {
  auto* atlas = new texture_slice;
  atlas->init(64, 64);
  for (int x = 0; x < 64; x++)
    for (int y = 0; y < 64; y++) atlas->columns[x][y] = 0xFFFFFFFFu;
  atlas->construct();
  interface_atlas = atlas;
  auto sprite = [atlas](int i) { return atlas->sub(i / 32.0f, 0, (i + 1) / 32.0f, 0.5f); };
  int slot = 0;
  for (auto*& s : fcircle) s = sprite(slot++);
  for (auto*& s : finter) s = sprite(slot++);
  for (auto*& s : fletter) s = sprite(slot++);
  farrow = sprite(slot++);
}

void open_window() {
  if (SDL_Init(SDL_INIT_VIDEO) < 0) {
    std::fprintf(stderr, "Unable to initialize SDL: %s\n", SDL_GetError());
    std::exit(1);
  }
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_Surface* surface = SDL_SetVideoMode(320, 480, 0, SDL_OPENGL);
  if (!surface) {
    std::fprintf(stderr, "Unable to create OpenGL screen: %s\n", SDL_GetError());
    std::exit(2);
  }
  surfacew = surface->w;
  surfaceh = surface->h;
  aspect = static_cast<double>(surfaceh) / surfacew;
  initGLBasic();
}

// 1000 chips spread over the board, of every hue.
void fill_board() {
  for (int i = 0; i < kChips; i++) {
    const cpVect p = cpv(randco() * radmin, randco() * radmin);
    make_chip(p, chip_payload(i % 45 - 19, nullptr), false, i + 1);
  }
}

// Milliseconds per call of f, over `frames` calls.
template <typename F>
double per_frame(int frames, F f) {
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < frames; i++) f();
  return ms_since(start) / frames;
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::atoi(argv[1]) : 2000;
  open_window();
  make_sprites();
  program_init();
  fill_board();
  display();  // grows the batches and the index list once
  glFinish();

  // The program's own work, no GL call: the board update, then the batches.
  const double update = per_frame(frames, program_update);
  const double batches = per_frame(frames, display_fill_batches);
  const double own = update + batches;
  // The whole frame as the loop runs it, with GL made to finish inside the measurement.
  const double whole = per_frame(frames, [] {
    display();
    glFinish();
    program_update();
  });

  std::printf("frame with %d chips, %d frames: %d quads, %d lines, %d points\n", kChips, frames,
              pushed, pushed_lines, pushed_points);
  std::printf("  program (update + batches): %.3f ms/frame (target under %.1f ms: %s)\n", own,
              kTargetMs, own < kTargetMs ? "met" : "MISSED");
  std::printf("    board update:              %.3f ms/frame\n", update);
  std::printf("    batch building:            %.3f ms/frame\n", batches);
  std::printf("  GL (draw calls to glFinish): %.3f ms/frame\n", whole - own);
  std::printf("  whole frame:                 %.3f ms/frame\n", whole);
  SDL_Quit();
  return 0;
}
