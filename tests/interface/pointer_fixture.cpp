// pointer_fixture.cpp: the window, the board and the event helpers of the pointer tests.
#include "pointer_fixture.h"

#include <GL/gl.h>

#include <cmath>

#include "audio/audio.h"
#include "graphics/graphics.h"
#include "interface/interface.h"
#include "scene/scene.h"
#include "shell/shell.h"

namespace {


// The pointer's state and the settings it reads, as at start with the board shown.
void reset_pointer_and_settings() {
  // Runs from both SetUp and TearDown, so a drag, a twist target, a modifier or a changed setting
  // that one test leaves behind never reaches the next test.
  globaldrag = dragtouch{};
  is_righting = false;
  right_at_target = nullptr;
  do_dupe = false;
  do_grid = true;
  doPlayFeedback = true;
  board_obscured = false;
  metro_special_happening = false;
  metro_at_drawn = cpv(0.4 * radmin, 0);  // the tip as drawn at the default tempo
  // The tempo stays in step with metro_at_drawn above: the tip is drawn at 0.4 * radmin for a
  // tempo of 0.4.
  mainCircle.tempo.store(0.4);
  mainCircle.pause_toggle.store(false);
  SDL_SetModState(KMOD_NONE);
}

}  // namespace

void ensure_window_and_board() {
  // A failed ASSERT returns from this void function before built is set, so the next test tries to
  // open the window again.
  static bool built = false;
  if (built) return;
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
  ASSERT_NE(SDL_SetVideoMode(320, 480, 0, SDL_OPENGL), nullptr) << SDL_GetError();
  surfacew = 320;
  surfaceh = 480;
  // 480 / 320 = 1.5, the same factor that px and board_of use for the x axis.
  aspect = 1.5;
  goOrtho();
  glLoadIdentity();
  program_init();
  built = true;
}

// Both e.type and e.button.type are set, and state follows the type, so the event matches what SDL
// delivers for a press or release.
SDL_Event button_event(Uint8 type, int x, int y, int button) {
  SDL_Event e{};
  e.type = type;
  e.button.type = type;
  e.button.button = static_cast<Uint8>(button);
  e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
  // Pixels go through Uint16, so a negative x or y wraps to a large value and is not clamped.
  e.button.x = static_cast<Uint16>(x);
  e.button.y = static_cast<Uint16>(y);
  return e;
}

cpShape* probe_bb::click(cpVect p) {
  // The index is logged before `make` runs, so a click is recorded even when `make` is unset and
  // the click returns null.
  log_->push_back(index_);
  last_at = p;
  return make ? make(p) : nullptr;
}

void PointerTest::SetUp() {
  ensure_window_and_board();
  reset_pointer_and_settings();
  // The palette's rows are saved here and put back in TearDown, so use_probe_row can replace them
  // freely.
  saved_rows_ = last_inventory->rows;
  saved_row_ = last_inventory->currentRow;
}

void PointerTest::TearDown() {
  // The chips go before the checks, so a drag or twist left open must have been let go when its
  // chip was destroyed.
  destroy_all_chips();
  EXPECT_EQ(globaldrag.chip, nullptr);
  EXPECT_EQ(right_at_target, nullptr);
  last_inventory->rows = saved_rows_;
  last_inventory->currentRow = saved_row_;
  // This is null unless use_probe_row ran, and deleting null does nothing.
  delete probe_row_;
  reset_pointer_and_settings();
}

void PointerTest::use_probe_row(int n) {
  probe_row_ = new onebardata;
  for (int i = 0; i < n; i++) {
    probes.push_back(new probe_bb(i, &clicks));
    probe_row_->buttons.push_back(probes.back());
  }
  last_inventory->rows = {probe_row_};
  last_inventory->currentRow = 0;
}

// The window centre is board (0, 0). For example, px(0) = 160, px(1 / 1.5) = 320, py(1) = 0 and
// py(-0.9) = lround(240 * 1.9) = 456.
int px(double board_x) { return static_cast<int>(std::lround(160 * (1 + 1.5 * board_x))); }
int py(double board_y) { return static_cast<int>(std::lround(240 * (1 - board_y))); }
// This inverts px and py without rounding, so board_of(px(x), py(y)) can differ from (x, y) by up
// to half a pixel.
cpVect board_of(int x, int y) { return cpv((x / 160.0 - 1) / 1.5, 1 - y / 240.0); }

void press(int x, int y, int button) {
  SDL_Event e = button_event(SDL_MOUSEBUTTONDOWN, x, y, button);
  program_eventmouse(e);
}

void release(int x, int y, int button) {
  SDL_Event e = button_event(SDL_MOUSEBUTTONUP, x, y, button);
  program_eventmouse(e);
}

void motion(int x, int y, int held_mask) {
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.type = SDL_MOUSEMOTION;
  e.motion.state = static_cast<Uint8>(held_mask);
  e.motion.x = static_cast<Uint16>(x);
  e.motion.y = static_cast<Uint16>(y);
  program_eventmouse(e);
}

guichip* chip_at(int x, int y, int note) {
  return chip_of_pick(make_chip(board_of(x, y), chip_payload(note, nullptr), false,
                                random_chip_id()));
}

guichip* chip_of_pick(cpShape* pick) { return chip_of_body(cpShapeGetBody(pick)); }

// The position is read from the body of shapes[1], the same shape that a drag holds as
// globaldrag.chip.
cpVect position_of(const guichip* c) { return cpBodyGetPosition(cpShapeGetBody(c->shapes[1])); }

void rehash() { cpSpaceRehashStatic(spaces.front().space); }
