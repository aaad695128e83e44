// chips.cpp: chips and their payloads, their creation and destruction with their entry in
// mainCircle's chip map, random chips, change stamps and the board's pick callback
// (main thread).
#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <mutex>

#include "audio/audio.h"
#include "board/board_internal.h"
#include "documents/documents.h"
#include "graphics/graphics.h"
#include "scene/scene.h"

namespace {

constexpr double kHueStep = 6.666666666666666;  // degrees per semitone, just below 20/3
constexpr double kHueMax = 300.0;
constexpr int kOversizeIconWidth = 17;
constexpr int kClutterChips = 16;
constexpr size_t kChipMapBuckets = 100;  // as the circle's map starts

// A chip's destruction up to its removal from the space: the pointer forgets it, and the
// deletion is noted for the next upload.
void forget_chip(cpBody* body, guichip* c, bool record) {
  if (on_chip_destroyed) on_chip_destroyed(body, c->shapes[1]);
  if (record && xml_updating) deadchips[c->id] = nullptr;  // sent with the next upload
}

// Frees a chip that has left the space: its shapes, its body, its record.
void free_chip(cpBody* body, guichip* c) {
  for (cpShape* shape : c->shapes) cpShapeFree(shape);
  cpBodyFree(body);
  delete c;
}

}  // namespace

unsigned chip::updated_gen = 0;        // advanced by every local change and by the online sync
cpVect lastClick = {0, 0};             // set by board_pick before each query
cpShape* draggingMe = nullptr;         // the winner so far; written by mouseDownOnShape
cpVect draggingMeInto = {0, 0};        // the winner's offset; written by mouseDownOnShape

subtexture_slice* chip_payload::icon() const {
  sample_inst* s = sample.load(std::memory_order_relaxed);
  if (s && s->icon) return s->icon;
  if (doLetters) {
    const int m = note.load(std::memory_order_relaxed) % 12;
    return fletter[m < 0 ? m + 12 : m];
  }
  return fcircle[0];
}

double chip_payload::h() const {
  const int steps = note.load(std::memory_order_relaxed) + 19;
  const double hue = steps * kHueStep;
  return hue > kHueMax ? kHueMax : hue;
}

bool chip_payload::oversize() const {
  sample_inst* s = sample.load(std::memory_order_relaxed);
  return s && s->icon && s->icon->pixelWidth == kOversizeIconWidth;
}

double vectToTime(cpVect v) { return std::fmod(1.0 + cpvtoangle(v) / -6.283185307179586, 1.0); }

double randco() {
  const double v = board_random() / 2147483647.0;
  return v + v - 1.0;
}

int random_chip_id() {
  int id;
  do {
    id = static_cast<int>(board_random());
  } while (mainCircle.chips.count(id));
  return id;
}

cpShape* make_chip(cpVect pos, chip_payload payload, bool feedback, int id) {
  auto* c = new guichip;
  cpBody* body = new_board_body(c);
  c->id = id;
  c->payload = payload;
  c->time.store(vectToTime(pos), std::memory_order_relaxed);
  c->updated = ++chip::updated_gen;
  c->oversize = payload.oversize();
  c->feedback.store(feedback && doPlayFeedback, std::memory_order_relaxed);
  {
    // The chip is complete before the audio thread can reach it through the map.
    std::lock_guard<std::mutex> lock(mainCircle.mutex);
    mainCircle.chips[id] = body;
  }
  cpShape* core = new_board_circle(body, kCoreRadius, kind_chip);
  cpShape* pick = new_board_circle(body, kPickRadius, kind_pick);
  cpBodySetPosition(body, pos);
  add_to_board(body, {core, pick});
  c->shapes = {core, pick};
  return pick;
}

void destroy_chip(cpBody* body, bool unregister, bool record) {
  guichip* c = chip_of_body(body);
  assert(c);
  if (unregister) {
    std::lock_guard<std::mutex> lock(mainCircle.mutex);
    mainCircle.chips.erase(c->id);
  }
  forget_chip(body, c, record);
  cpSpace* space = level0_space();
  // Not cpSpaceRemoveBody, which moves the last body into the gap: the drawing walks the
  // bodies and must keep drawing them in the order they were added.
  cpSpaceRemoveStaticBodies(space, &body, 1);
  free_chip(body, c);
}

void destroy_all_chips() {
  // Only the map changes under the lock: once it is swapped out, the audio thread can no
  // longer reach these chips, so freeing them never holds up a buffer. The empty map keeps
  // as many buckets as the old one had (as clearing it would), so loading a board of the same
  // size never rehashes it under the lock.
  std::unordered_map<int, cpBody*> doomed(
      std::max(kChipMapBuckets, mainCircle.chips.bucket_count()));
  {
    std::lock_guard<std::mutex> lock(mainCircle.mutex);
    doomed.swap(mainCircle.chips);
  }
  std::vector<cpBody*> bodies;
  bodies.reserve(doomed.size());
  for (auto& entry : doomed) {
    forget_chip(entry.second, chip_of_body(entry.second), true);
    bodies.push_back(entry.second);
  }
  cpSpaceRemoveStaticBodies(level0_space(), bodies.data(), static_cast<int>(bodies.size()));
  for (cpBody* body : bodies) free_chip(body, chip_of_body(body));
}

void make_clutter() {
  for (int i = 0; i < kClutterChips; i++) {
    const double y = randco() * radmin;
    const double x = randco() * radmin;
    const int id = random_chip_id();
    const int note = static_cast<int>(board_random() % 36) - 19;
    make_chip(cpv(x, y), chip_payload(note, nullptr), false, id);
  }
}

void mouseDownOnShape(cpShape* shape, void* data) {
  const auto mask = static_cast<unsigned>(reinterpret_cast<uintptr_t>(data));
  if (!(cpShapeGetCollisionType(shape) & mask)) return;
  cpBody* body = cpShapeGetBody(shape);
  const cpVect offset = cpvsub(lastClick, cpBodyGetPosition(body));
  if (draggingMe) {
    const double d = cpvlengthsq(offset), best = cpvlengthsq(draggingMeInto);
    // Of shapes at one distance (a stack), the one added last, which is drawn on top.
    if (d > best || (d == best && !cpShapeAddedAfter(shape, draggingMe))) return;
  }
  draggingMe = shape;
  draggingMeInto = cpvunrotate(offset, cpBodyGetRotation(body));
}

cpShape* board_pick(cpVect p, unsigned mask) {
  draggingMe = nullptr;
  lastClick = p;
  // A shape's layers are its kind, so the mask as layers lets through exactly the shapes the
  // callback keeps; the others (a stack's thousands of core circles) are turned away before
  // their hit test.
  cpSpacePointQuery53(level0_space(), p, mask, 0, mouseDownOnShape,
                      reinterpret_cast<void*>(static_cast<uintptr_t>(mask)));
  return draggingMe;
}
