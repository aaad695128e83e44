// frame.cpp: drawing one frame: the board's shapes and the arm with its tempo handle collected
// into the three per-frame batches (defined with the scene's other globals), then drawn, then
// the veil and the interface controls (main thread, GL context current).
#include <GL/gl.h>

#include <algorithm>
#include <cmath>

#include "audio/audio.h"
#include "board/board.h"
#include "graphics/graphics.h"
#include "interface/interface.h"
#include "scene/scene.h"
#include "shell/shell.h"

namespace {

constexpr double kHandleHalf = 0.0333;  // the tempo handle runs this far to each side of the arm
constexpr int kMaxQuadsPerDraw = 16384; // 16-bit indices reach 65536 vertices

void draw_shape(cpShape* shape, void* level) { display_object(shape, level); }

// Every shape of every level, the last level first; static shapes, then active ones. The
// static ones body by body in the order the bodies were added, so that of chips on one spot the
// one a press takes (the one added last) is drawn on top.
void push_board_shapes() {
  for (auto level = spaces.rbegin(); level != spaces.rend(); ++level) {
    cpSpaceEachStaticShapeAsAdded(level->space, draw_shape, &*level);
    cpSpaceEachActiveShape(level->space, draw_shape, &*level);
  }
}

// The tempo handle across the arm, at a distance from the centre that grows with the tempo,
// then the arm itself. The held handle blinks yellow and red every 5 frames.
void push_arm() {
  const double time = mainCircle.time.load(std::memory_order_relaxed);
  const double tempo = mainCircle.tempo.load(std::memory_order_relaxed);
  const cpVect v = cpvforangle(-M_PI * time * 2);
  const cpVect tip = cpvmult(v, tempo * radmin);
  metro_at_drawn = tip;
  const cpVect across = cpvmult(cpv(v.y, -v.x), kHandleHalf);
  float green = 1, blue = 1;
  if (metro_special_happening) {
    blue = 0;
    green = (ticks.load(std::memory_order_relaxed) / 5) % 2 == 0 ? 1 : 0;
  }
  _scratch_lines.push(cpvadd(tip, across), cpvsub(tip, across), true, 1, green, blue, 1);
  _scratch_lines.push(cpv(0, 0), cpvmult(v, radmin), true, 1, 1, 1, 1);
  pushed_lines += 2;
}

// Start of a frame: vertex array on (nothing ever turns it off), buffers cleared, the board
// projection with an identity modelview, no depth test.
void begin_frame() {
  if (glcsIs[0] != 1) {
    glcsIs[0] = 1;
    glEnableClientState(GL_VERTEX_ARRAY);
  }
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  goOrtho();
  gwLoadIdentity();
  glDisable(GL_DEPTH_TEST);
}

// All sprite quads from the one atlas texture. Past 16384 quads the indices would wrap, so a
// larger batch goes in several draws.
void draw_sprites() {
  States(true, true, false);
  quadpile::megaIndexEnsure(std::min(pushed, kMaxQuadsPerDraw));
  glBindTexture(GL_TEXTURE_2D, interface_atlas ? interface_atlas->texture : 0);
  const char* base = reinterpret_cast<const char*>(_scratch.data());
  for (int first = 0; first < pushed; first += kMaxQuadsPerDraw) {
    const char* chunk = base + static_cast<size_t>(first) * 4 * 20;
    gwVertexPointer(2, GL_FLOAT, 20, chunk);
    gwColorPointer(4, GL_UNSIGNED_BYTE, 20, chunk + 8);
    gwTexCoordPointer(2, GL_FLOAT, 20, chunk + 12);
    const int quads = std::min(pushed - first, kMaxQuadsPerDraw);
    glDrawElements(GL_TRIANGLES, 6 * quads, GL_UNSIGNED_SHORT, quadpile::megaIndex.data());
  }
}

void draw_lines() {
  States(false, true, false);
  glLineWidth(4);
  const char* base = reinterpret_cast<const char*>(_scratch_lines.data());
  gwVertexPointer(2, GL_FLOAT, 12, base);
  gwColorPointer(4, GL_UNSIGNED_BYTE, 12, base + 8);
  glDrawArrays(GL_LINES, 0, 2 * pushed_lines);
}

// The whole window in black at 0.8 alpha: the board shows through at a fifth of its brightness.
void draw_veil() {
  States(false, false, false);
  quadpile veil;
  const float half_width = static_cast<float>(1 / aspect);
  veil.push(-half_width, 1, half_width, -1, false, 0, static_cast<float*>(nullptr));
  quadpile::megaIndexEnsure(1);
  gwColor4f(0, 0, 0, 0.8f);
  gwVertexPointer(2, GL_FLOAT, 8, veil.data());
  glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, quadpile::megaIndex.data());
}

}  // namespace

void display_fill_batches() {
  _scratch.clear();
  _scratch_lines.clear();
  _scratch_points.clear();
  pushed = pushed_lines = pushed_points = 0;
  if (!display_board) return;
  push_board_shapes();
  if (!board_loading) push_arm();
}

void display() {
  begin_frame();
  display_fill_batches();
  if (display_board) {
    display_points();
    draw_sprites();
    draw_lines();
  }
  if (board_obscured) draw_veil();
  display_interface();  // the controls of the screen on show, last, over everything
}
