// frame_bench.cpp: the cost of one frame, display() plus program_update(), on a board of
// 10,000 spread chips in a 320 x 480 window, split into the program's own work (the board
// update and the batch building) and what is left to GL (the draw calls, up to glFinish); then,
// on 20,000 chips stacked on one spot, a pick there and the program's own work in a frame
// that drags a chip over the stack.
// Usage: frame_bench [frames]; needs a display.
#include <GL/gl.h>
#include <SDL.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "audio/audio.h"
#include "board/board.h"
#include "graphics/graphics.h"
#include "interface/interface.h"
#include "scene/scene.h"
#include "shell/shell.h"

namespace {

constexpr int kChips = 10000;
constexpr double kTargetMs = 1.5;        // the program's share of a frame must stay under this
constexpr double kUpdateTargetMs = 1.0;  // ... and the board update alone under this
constexpr int kStacked = 20000;
constexpr double kPickTargetMs = 20.0;
constexpr int kPicks = 20;
constexpr double kDragTargetMs = 5.0;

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

// Chips spread over the board, of every hue.
void fill_board() {
  for (int i = 0; i < kChips; i++) {
    const cpVect p = cpv(randco() * radmin, randco() * radmin);
    make_chip(p, chip_payload(i % 45 - 19, nullptr), false, i + 1);
  }
}

// Chips all on the spot under window pixel (100, 200).
cpVect fill_stack() {
  const cpVect spot = cpv((100 / 160.0 - 1) / 1.5, 1 - 200 / 240.0);
  for (int i = 0; i < kStacked; i++)
    make_chip(spot, chip_payload(i % 45 - 19, nullptr), false, i + 1);
  return spot;
}

SDL_Event mouse_button(Uint8 type, int x, int y) {
  SDL_Event e{};
  e.type = type;
  e.button.type = type;
  e.button.button = SDL_BUTTON_LEFT;
  e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
  e.button.x = static_cast<Uint16>(x);
  e.button.y = static_cast<Uint16>(y);
  return e;
}

// A left-button motion event to window pixel (x, y).
SDL_Event mouse_motion(int x, int y) {
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.type = SDL_MOUSEMOTION;
  e.motion.state = SDL_BUTTON_LMASK;
  e.motion.x = static_cast<Uint16>(x);
  e.motion.y = static_cast<Uint16>(y);
  return e;
}

const char* verdict(double value, double target) { return value <= target ? "met" : "MISSED"; }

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
  std::printf("  program (update + batches): %.3f ms/frame (target at most %.1f ms: %s)\n", own,
              kTargetMs, verdict(own, kTargetMs));
  std::printf("    board update:              %.3f ms/frame (target at most %.1f ms: %s)\n",
              update, kUpdateTargetMs, verdict(update, kUpdateTargetMs));
  std::printf("    batch building:            %.3f ms/frame\n", batches);
  std::printf("  GL (draw calls to glFinish): %.3f ms/frame\n", whole - own);
  std::printf("  whole frame:                 %.3f ms/frame\n", whole);
  destroy_all_chips();
  program_update();

  // The stack: a pick on it, then a chip dragged to and fro across it, a pixel a frame, each
  // frame the motion, the board update and the batches (GL left out).
  do_grid = false;
  const cpVect spot = fill_stack();
  program_update();
  cpShape* top = nullptr;
  const double pick = per_frame(kPicks, [&] { top = board_pick(spot, kind_pick); });
  make_chip(cpv((60 / 160.0 - 1) / 1.5, spot.y), chip_payload(0, nullptr), false, 0);
  program_update();
  SDL_Event e = mouse_button(SDL_MOUSEBUTTONDOWN, 60, 200);
  program_eventmouse(e);
  int step = 0;
  double drag_batches = 0.0;
  const double drag = per_frame(frames, [&step, &drag_batches] {
    const int at = step++ % 160;
    SDL_Event motion = mouse_motion(60 + (at < 80 ? at : 160 - at), 200);
    program_eventmouse(motion);
    program_update();
    const Clock::time_point batches_start = Clock::now();
    display_fill_batches();
    drag_batches += ms_since(batches_start);
  });
  drag_batches /= frames;
  e = mouse_button(SDL_MOUSEBUTTONUP, 60, 200);
  program_eventmouse(e);
  std::printf("%d chips on one spot:\n", kStacked);
  std::printf("  a pick on the stack (mean of %d): %.3f ms (target at most %.0f ms: %s)%s\n", kPicks, pick,
              kPickTargetMs, verdict(pick, kPickTargetMs), top ? "" : " FOUND NOTHING");
  std::printf("  program, dragging a chip over the stack: %.3f ms/frame (target at most %.0f ms: "
              "%s)\n", drag, kDragTargetMs, verdict(drag, kDragTargetMs));
  std::printf("    motion and board update:   %.3f ms/frame\n", drag - drag_batches);
  std::printf("    batch building:            %.3f ms/frame\n", drag_batches);
  SDL_Quit();
  return 0;
}
