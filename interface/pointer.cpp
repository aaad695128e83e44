// pointer.cpp: the mouse on the board: bar buttons, picking, copying, dragging, snapping and
// dropping chips, re-pitching a chip (the twist), the tempo handle and the hub (main thread).
#include <algorithm>
#include <cstdint>

#include "audio/audio.h"
#include "board/board.h"
#include "documents/documents.h"
#include "graphics/graphics.h"
#include "interface/interface.h"
#include "scene/scene.h"
#include "shell/shell.h"

namespace {

constexpr double kHandleReach = 0.0666;   // a press this near the handle's tip grabs it
constexpr double kTwistPerPixel = -0.25;  // semitones per pixel of middle drag; up raises
constexpr int kNoHubClick = -10;          // far enough back that the hub does not flash at start
constexpr int kScrollLeft = 6;            // a touchpad's sideways scroll, as X numbers it
constexpr int kScrollRight = 7;

}  // namespace

dragtouch globaldrag = {};             // written only by the pointer code and destroy_chip's hook
bool is_righting = false;              // set by a press of 2, 4 or 5; cleared when the twist ends
cpVect right_at = {0, 0};              // set by the twist's press
cpBody* right_at_target = nullptr;     // set by the twist's press; cleared by release or destroy
int toggle_fire_at = kNoHubClick;      // set by a hub click; read by the hub drawing

namespace {

// One mouse event as the pointer code sees it.
struct pointer_event {
  touch_type t;
  int button;  // press/release: button number; motion: held-button mask
  int x, y;    // window pixels, y down
};

// The shell passes mouse events only: anything but a button event is read as motion.
pointer_event decode(const SDL_Event& e) {
  switch (e.type) {
    case SDL_MOUSEBUTTONDOWN: return {TOUCH_BEGAN, e.button.button, e.button.x, e.button.y};
    case SDL_MOUSEBUTTONUP: return {TOUCH_ENDED, e.button.button, e.button.x, e.button.y};
    default: return {TOUCH_MOVED, e.motion.state, e.motion.x, e.motion.y};
  }
}

// The board point under a window position, on board level 0.
cpVect board_point(cpVect screen) {
  goOrtho();
  return screenToGL(static_cast<int>(screen.x), static_cast<int>(screen.y), spaces.front().z);
}

guichip* chip_of_shape(cpShape* shape) { return chip_of_body(cpShapeGetBody(shape)); }

void stamp(chip* c) { c->updated = ++chip::updated_gen; }

// Stores a re-pitched note, held within the note limit; the chip sounds (play-on-touch) only
// when the note changed.
void set_note(guichip* c, int64_t wanted) {
  const int note = held_note(wanted);
  if (doPlayFeedback && note != c->payload.note.load(std::memory_order_relaxed)) {
    c->feedback.store(true, std::memory_order_relaxed);
  }
  c->payload.note.store(note, std::memory_order_relaxed);
  stamp(c);
}

bool is_twist_button(int button) {
  return button == SDL_BUTTON_MIDDLE || button == SDL_BUTTON_WHEELUP ||
         button == SDL_BUTTON_WHEELDOWN;
}

// Starts a twist at the press; true when a wheel notch over a chip finished it at once.
bool twist_press(const pointer_event& p) {
  is_righting = true;
  right_at = cpv(p.x, p.y);
  right_at_target = nullptr;
  cpShape* pick = board_pick(board_point(right_at), kind_pick);
  if (!pick) return false;
  guichip* c = chip_of_shape(pick);
  if (!c) return false;  // a pick circle always belongs to a chip
  right_at_target = cpShapeGetBody(pick);
  c->twistBase = c->payload.note.load(std::memory_order_relaxed);
  if (p.button == SDL_BUTTON_MIDDLE) return false;
  set_note(c, int64_t{c->twistBase} + (p.button == SDL_BUTTON_WHEELUP ? 1 : -1));
  is_righting = false;
  return true;
}

// The note follows the pointer's height from the twist's start: 4 pixels up, one semitone.
void twist_update(const pointer_event& p, bool ending) {
  if (right_at_target) {
    guichip* c = chip_of_body(right_at_target);
    set_note(c, static_cast<int64_t>(c->twistBase + (p.y - right_at.y) * kTwistPerPixel));
  }
  if (ending) is_righting = false;
}

// The button under the pointer: button i covers the i-th of n equal slices of the bar, and the
// right edge itself belongs to the last one.
cpShape* click_bar(cpShape* shape) {
  cpBody* body = cpShapeGetBody(shape);
  bardata* bar = bar_of_body(body);
  const int n = bar ? bar->button_count() : 0;
  if (n == 0) return nullptr;
  const double k = (draggingMeInto.x + 1 / aspect) / (2 / aspect);
  const int i = std::clamp(static_cast<int>(n * k), 0, n - 1);
  return bar->button(i)->click(cpvadd(cpBodyGetPosition(body), draggingMeInto));
}

// A touched chip sounds; the right button or Shift drags a copy, which copy mode swaps.
cpShape* touch_chip(cpShape* pick, const dragtouch& d) {
  guichip* c = chip_of_shape(pick);
  if (doPlayFeedback) c->feedback.store(true, std::memory_order_relaxed);
  const bool copy = d.button == SDL_BUTTON_RIGHT || (SDL_GetModState() & KMOD_SHIFT) != 0;
  if (copy == do_dupe) return pick;
  return make_chip(d.pos, c->payload, false, random_chip_id());
}

// The handle is held exactly while the state is DRAG_TEMPO, however that state is left.
void enter(dragtouch& d, drag_state state) {
  d.state = state;
  metro_special_happening = state == DRAG_TEMPO;
}

// A press on nothing else: the handle where it was last drawn, else the hub.
void press_handle_or_hub(dragtouch& d) {
  if (cpvdistsq(metro_at_drawn, d.pos) < kHandleReach * kHandleReach) {
    enter(d, DRAG_TEMPO);
  } else if (board_pick(d.pos, kind_arm)) {
    mainCircle.pause_toggle.store(true, std::memory_order_relaxed);
    toggle_fire_at = ticks.load(std::memory_order_relaxed);
    enter(d, DRAG_BOARD);
  }
}

// A press on the board: a bar button, else a chip, else the handle or the hub.
void press(dragtouch& d) {
  cpShape* dragged = nullptr;
  bool hit = true;
  if (cpShape* bar = board_pick(d.pos, kind_bar)) {
    dragged = click_bar(bar);
  } else if (cpShape* pick = board_pick(d.pos, kind_pick)) {
    dragged = touch_chip(pick, d);
  } else {
    hit = false;
  }
  // NOTE: a bar click may have destroyed every chip (and with it the old d.chip); the press
  // replaces it in any case.
  d.chip = dragged;
  if (hit) {
    enter(d, DRAG_BOARD);
  } else {
    press_handle_or_hub(d);
  }
}

// The dragged chip's centre jumps to the pointer, or to the guide under it while snapping.
void drag_chip(const dragtouch& d) {
  cpVect to = d.pos;
  if (do_grid) {
    if (cpShape* guide = board_pick(d.pos, kind_guide)) to = cpBodyGetPosition(cpShapeGetBody(guide));
  }
  cpBody* body = cpShapeGetBody(d.chip);
  cpBodySetPosition(body, to);
  stamp(chip_of_body(body));
}

// Released over a bar (tested where the pointer last was), the dragged chip is deleted.
void drop_chip(dragtouch& d) {
  cpBody* body = cpShapeGetBody(d.chip);
  if (board_pick(d.pos, kind_bar)) destroy_chip(body, true, true);
  d.chip = nullptr;
}

// The handle's distance from the centre is the tempo, at most 1.0.
void drag_tempo(const dragtouch& d) {
  mainCircle.tempo.store(std::min(cpvlength(d.pos) / radmin, 1.0), std::memory_order_relaxed);
  metro_dirty = true;
}

// destroy_chip's hook: neither the drag nor the twist may keep a freed chip.
void forget_chip(cpBody* body, cpShape* pick) {
  if (globaldrag.chip == pick) globaldrag.chip = nullptr;
  if (right_at_target == body) right_at_target = nullptr;
}

// NOTE: set at static initialisation, so the hook is in place before any chip exists.
const bool hooked = (on_chip_destroyed = forget_chip, true);

}  // namespace

void offer_press_to_controls(cpVect p, int button) {
  cpSpacePointQueryFunc53 callback = wheeled;
  intptr_t direction = 0;
  switch (button) {
    case SDL_BUTTON_MIDDLE: direction = 0; break;
    case SDL_BUTTON_WHEELUP: direction = 1; break;
    case SDL_BUTTON_WHEELDOWN: direction = -1; break;
    default: callback = clicked; break;
  }
  void* data = callback == wheeled ? reinterpret_cast<void*>(direction) : nullptr;
  cpSpacePointQueryInside53(uiSpace, p, 0xFFFFFFFF, 0, callback, data);
}

bool interface_attempt_click(cpVect screen, int button) {
  goOrtho();
  gwLoadIdentity();
  const cpVect p = screenToGL(static_cast<int>(screen.x), static_cast<int>(screen.y), 0.0);
  clickConnected = false;
  offer_press_to_controls(p, button);
  if (!clickConnected) return false;
  program_interface();
  return true;
}

void program_metamouse(dragtouch& d, touch_type t, cpVect screen) {
  if (t == TOUCH_BEGAN && interface_attempt_click(screen, d.button)) {
    enter(d, DRAG_INTERFACE);
    return;
  }
  if (d.state == DRAG_INTERFACE) {
    if (t == TOUCH_ENDED) enter(d, DRAG_IDLE);
    return;
  }
  if (board_obscured) return;
  if (t == TOUCH_ENDED) {
    if (d.chip) {
      drop_chip(d);
      return;
    }
    enter(d, DRAG_IDLE);
  }
  d.pos = board_point(screen);
  if (t == TOUCH_BEGAN) press(d);
  if (t != TOUCH_ENDED && d.chip) drag_chip(d);
  if (d.state == DRAG_TEMPO) drag_tempo(d);
}

bool is_sideways_scroll(int button) { return button == kScrollLeft || button == kScrollRight; }

void program_eventmouse(SDL_Event& e) {
  const pointer_event p = decode(e);
  const cpVect screen = cpv(p.x, p.y);
  globaldrag.button = p.button;
  // No twist while a menu screen veils the board.
  if (board_obscured) {
    program_metamouse(globaldrag, p.t, screen);
    return;
  }
  if (p.t == TOUCH_BEGAN && is_twist_button(p.button) && twist_press(p)) return;
  if (is_righting) {
    // A release ends the twist and never re-pitches: its target goes first.
    const bool ending = p.t == TOUCH_ENDED;
    if (ending) right_at_target = nullptr;
    twist_update(p, ending);
    return;
  }
  program_metamouse(globaldrag, p.t, screen);
}
