// draw.cpp: how each kind of board shape looks: chips, bars with their buttons, guide points
// and the hub, pushed into the frame's batches; and the draw of the grid points (main thread).
#include <GL/gl.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "audio/audio.h"
#include "board/board.h"
#include "graphics/graphics.h"
#include "interface/interface.h"
#include "scene/scene.h"

namespace {

constexpr int kFlashFrames = 10;    // a struck chip returns to its full colour over 10 frames
constexpr int kHubFlashFrames = 10; // the hub's upper layer stays red this long after a click
constexpr int kColourSlotBits = 8;   // 256 remembered sprite colours
constexpr int kColourSlots = 1 << kColourSlotBits;

void push_white_line(cpVect a, cpVect b) {
  _scratch_lines.push(a, b, true, 1, 1, 1, 1);
  pushed_lines++;
}

// A chip's pick circle: the note's hue, washed out to white by a recent strike.
void draw_pick(cpShape* shape, cpVect p) {
  const guichip* c = chip_of_body(cpShapeGetBody(shape));
  if (!c) {
    simpleDrawSprite(p.x, p.y, cpCircleShapeGetRadius(shape), 0, 0, fcircle[0]);
    return;
  }
  const int age = ticks.load(std::memory_order_relaxed) - c->struck.load(std::memory_order_relaxed);
  const double sat = age < kFlashFrames ? age / 10.0 : 1.0;
  const double r = c->oversize ? chipSizePlus : chipSize;
  simpleDrawSprite(p.x, p.y, r, c->payload.h(), sat, c->payload.icon());
}

// The corners of a polygon's bounding box. Chipmunk keeps a polygon's corners in its own hull
// order, so the top left and bottom right are found, not assumed to sit at fixed indexes.
void bar_corners(cpShape* shape, cpVect p, cpVect* top_left, cpVect* bottom_right) {
  const int n = cpPolyShapeGetNumVerts(shape);
  cpVect lo = cpPolyShapeGetVert(shape, 0), hi = lo;
  for (int i = 1; i < n; i++) {
    const cpVect v = cpPolyShapeGetVert(shape, i);
    lo = cpv(std::min(lo.x, v.x), std::min(lo.y, v.y));
    hi = cpv(std::max(hi.x, v.x), std::max(hi.y, v.y));
  }
  *top_left = cpvadd(p, cpv(lo.x, hi.y));
  *bottom_right = cpvadd(p, cpv(hi.x, lo.y));
}

// A bar: white outline, one equal cell per button from the left, each icon centred in its cell
// at two thirds of the bar's height.
void draw_bar(cpShape* shape, cpVect p) {
  bardata* bar = bar_of_body(cpShapeGetBody(shape));
  if (!bar || board_obscured) return;
  const int n = cpPolyShapeGetNumVerts(shape);
  for (int i = 0; i < n; i++)
    push_white_line(cpvadd(p, cpPolyShapeGetVert(shape, i)),
                    cpvadd(p, cpPolyShapeGetVert(shape, (i + 1) % n)));
  const int count = bar->button_count();
  if (count <= 0) return;
  cpVect tl, br;
  bar_corners(shape, p, &tl, &br);
  const double w = (br.x - tl.x) / count;
  const double ymid = (tl.y + br.y) * 0.5;
  const double h = (br.y - tl.y) / 3;  // negative: y points up
  for (int i = 0; i < count; i++) {
    const double x = tl.x + i * w;
    push_white_line(cpv(x, tl.y), cpv(x, br.y));
    const double cx = x + w * 0.5;
    const barbutton* b = bar->button(i);
    if (!b || !b->icon) continue;
    _scratch.push(static_cast<float>(cx + h), static_cast<float>(ymid - h),
                  static_cast<float>(cx - h), static_cast<float>(ymid + h), true, b->colour,
                  b->icon);
    pushed++;
  }
}

void draw_guide(cpVect p) {
  if (!do_grid) return;
  _scratch_points.push(p, false, 0, 0, 0, 0, nullptr);
  pushed_points++;
}

// The hub: a white circle under a black one that turns red for a while after a click. Both sit
// on the origin, whatever the body's position.
void draw_hub(cpShape* shape) {
  const float r = static_cast<float>(cpCircleShapeGetRadius(shape));
  const bool flash = ticks.load(std::memory_order_relaxed) - toggle_fire_at < kHubFlashFrames;
  if (fcircle[1]) {
    _scratch.push(-r, r, r, -r, 1, 1, 1, 1, fcircle[1]);
    pushed++;
  }
  if (fcircle[2]) {
    _scratch.push(-r, r, r, -r, flash ? 1.0f : 0.0f, 0, 0, 1, fcircle[2]);
    pushed++;
  }
}

// The colour word of a sprite at full value, remembered by hue and saturation: a board holds
// a few dozen notes, so thousands of chips share each colour, and the conversion is the same
// for every one of them. A slot holds the last pair that mapped to it; keys compare bit for
// bit, so a NaN hue is never wrongly matched.
unsigned int sprite_colour(double hue, double sat) {
  struct Slot {
    uint64_t hue_bits, sat_bits;
    unsigned int word;
    bool set;
  };
  static Slot slots[kColourSlots];
  uint64_t hue_bits, sat_bits;
  std::memcpy(&hue_bits, &hue, sizeof hue_bits);
  std::memcpy(&sat_bits, &sat, sizeof sat_bits);
  const uint64_t mixed = (hue_bits ^ (sat_bits * 0xFF51AFD7ED558CCDull)) * 0x9E3779B97F4A7C15ull;
  Slot& slot = slots[mixed >> (64 - kColourSlotBits)];
  if (!slot.set || slot.hue_bits != hue_bits || slot.sat_bits != sat_bits) {
    double red, green, blue;
    HSVtoRGB(&red, &green, &blue, hue, sat, 1.0);
    slot = {hue_bits, sat_bits,
            colourWord(static_cast<float>(red), static_cast<float>(green),
                       static_cast<float>(blue), 1.0f),
            true};
  }
  return slot.word;
}

}  // namespace

void display_object(void* shape_ptr, void*) {
  auto* shape = static_cast<cpShape*>(shape_ptr);
  const cpCollisionType kind = cpShapeGetCollisionType(shape);
  if (kind == kind_arm) {
    draw_hub(shape);
    return;
  }
  if (kind != kind_pick && kind != kind_bar && kind != kind_guide) return;  // a chip's core circle
  const cpVect p = cpBodyGetPosition(cpShapeGetBody(shape));
  switch (kind) {
    case kind_pick: draw_pick(shape, p); break;
    case kind_bar: draw_bar(shape, p); break;
    default: draw_guide(p); break;
  }
}

void simpleDrawSprite(double x, double y, double r, double hue, double sat,
                      subtexture_slice* icon) {
  if (!icon) return;
  const double x1 = x - r, y1 = y + r;
  const double x2 = x1 + 2 * r, y2 = y1 - 2 * r;
  _scratch.push(static_cast<float>(x1), static_cast<float>(y1), static_cast<float>(x2),
                static_cast<float>(y2), true, sprite_colour(hue, sat), icon);
  pushed++;
}

void display_points() {
  States(false, false, false);
  gwColor4f(1.0f / 3, 1.0f / 3, 1.0f / 3, 1);
  glPointSize(8);
  gwVertexPointer(2, GL_FLOAT, 8, _scratch_points.data());
  glDrawArrays(GL_POINTS, 0, pushed_points);
}
