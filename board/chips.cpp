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

// The most entries the chip map takes or gives up in one hold of its lock, a few tenths of a
// millisecond of work: the audio thread walks the map under the lock every buffer, and waits
// for whatever the lock's holder does.
constexpr size_t kMapChangesUnderLock = 1024;

using chip_map = std::unordered_map<int, cpBody*>;

// A chip on the board, not yet in the map.
cpBody* new_chip(cpVect pos, const chip_payload& payload, bool feedback, int id) {
  auto* c = new guichip;
  cpBody* body = new_board_body(c);
  c->id = id;
  c->payload = payload;
  c->time.store(vectToTime(pos), std::memory_order_relaxed);
  c->updated = ++chip::updated_gen;
  c->oversize = payload.oversize();
  c->feedback.store(feedback && doPlayFeedback, std::memory_order_relaxed);
  cpShape* core = new_board_circle(body, kCoreRadius, kind_chip);
  cpShape* pick = new_board_circle(body, kPickRadius, kind_pick);
  cpBodySetPosition(body, pos);
  add_to_board(body, {core, pick});
  c->shapes = {core, pick};
  return body;
}

// Whether the map takes `more` entries without growing its table, which would move every
// entry under the lock.
bool map_holds(const chip_map& map, size_t more) {
  return static_cast<double>(map.size() + more) <=
         map.max_load_factor() * static_cast<double>(map.bucket_count());
}

// The map on the side takes the chip map's place under the lock; the old map, now in
// `replacement`, is freed by its owner after the lock.
void replace_chip_map(chip_map& replacement) {
  std::lock_guard<std::mutex> lock(mainCircle.mutex);
  mainCircle.chips.swap(replacement);
}

// Enters the chips of `made` in the map (each in place of a chip of its id there) and empties
// it: a few at a time under the lock while the map's table holds them all; otherwise they are
// merged with the map beside it, and the merged map replaces it, since growing the table moves
// every entry.
void enter_chips(chip_map& made) {
  chip_map& chips = mainCircle.chips;
  if (map_holds(chips, made.size())) {
    auto entry = made.begin();
    while (entry != made.end()) {
      std::lock_guard<std::mutex> lock(mainCircle.mutex);
      for (size_t n = 0; n < kMapChangesUnderLock && entry != made.end(); n++, ++entry)
        chips[entry->first] = entry->second;
    }
  } else if (made.size() >= chips.size()) {
    chip_map merged;
    merged.swap(made);
    merged.reserve(merged.size() + chips.size());
    merged.insert(chips.begin(), chips.end());  // keeps the new chips of an id
    replace_chip_map(merged);
  } else {
    chip_map merged(chips);
    merged.reserve(chips.size() + made.size());
    for (const auto& entry : made) merged[entry.first] = entry.second;
    replace_chip_map(merged);
  }
  made.clear();
}

// Takes the chips of bodies out of the map, a few at a time under the lock (the chips stay
// whole until they are freed, so the audio thread may still strike them in between).
void leave_chip_map(const std::vector<cpBody*>& bodies) {
  std::vector<int> ids;  // read from the chips before the lock
  ids.reserve(bodies.size());
  for (cpBody* body : bodies) ids.push_back(chip_of_body(body)->id);
  for (size_t from = 0; from < ids.size(); from += kMapChangesUnderLock) {
    const size_t to = std::min(ids.size(), from + kMapChangesUnderLock);
    std::lock_guard<std::mutex> lock(mainCircle.mutex);
    for (size_t i = from; i < to; i++) mainCircle.chips.erase(ids[i]);
  }
}

// A chip that has left the space and the map: the pointer forgets it, the deletion is noted
// for the next upload when `data` (a bool) says so, and its shapes, body and record are freed.
void free_chip(cpBody* body, void* data) {
  guichip* c = chip_of_body(body);
  if (on_chip_destroyed) on_chip_destroyed(body, c->shapes[1]);
  if (*static_cast<const bool*>(data) && xml_updating)
    deadchips[c->id] = nullptr;  // sent with the next upload
  for (cpShape* shape : c->shapes) cpShapeFree(shape);
  cpBodyFree(body);
  delete c;
}

// The chips of bodies, none of them in the map any more, leave the board and are freed.
void remove_chips(const std::vector<cpBody*>& bodies, bool record) {
  cpSpaceRemoveStaticBodies(level0_space(), bodies.data(), static_cast<int>(bodies.size()),
                            free_chip, &record);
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
  cpBody* body = new_chip(pos, payload, feedback, id);
  chip_map one{{id, body}};
  enter_chips(one);
  return chip_of_body(body)->shapes[1];
}

chip_batch::~chip_batch() { enter(); }

cpShape* chip_batch::make(cpVect pos, const chip_payload& payload, int id) {
  cpBody* body = new_chip(pos, payload, false, id);
  made_[id] = body;
  return chip_of_body(body)->shapes[1];
}

cpBody* chip_batch::find(int id) const {
  auto found = made_.find(id);
  return found == made_.end() ? nullptr : found->second;
}

void chip_batch::enter() {
  if (!made_.empty()) enter_chips(made_);
}

void destroy_chips(const std::vector<cpBody*>& bodies, bool unregister, bool record) {
  if (bodies.empty()) return;
  if (unregister) leave_chip_map(bodies);
  remove_chips(bodies, record);
}

void destroy_chip(cpBody* body, bool unregister, bool record) {
  destroy_chips({body}, unregister, record);
}

void destroy_all_chips() {
  // Only the map changes under the lock: once it is swapped out, the audio thread can no
  // longer reach these chips, so freeing them never holds up a buffer.
  chip_map doomed(kChipMapBuckets);
  replace_chip_map(doomed);
  std::vector<cpBody*> bodies;
  bodies.reserve(doomed.size());
  for (const auto& entry : doomed) bodies.push_back(entry.second);
  remove_chips(bodies, true);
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
