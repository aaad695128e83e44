// pointer_fixture.h: a 320 x 480 SDL OpenGL window (screenToGL reads GL's matrices) and the
// board, made once per test binary; synthetic mouse events; a palette row of test buttons.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "board/board.h"

// A palette button that records its clicks and hands back what `make` returns.
class probe_bb : public barbutton {
 public:
  probe_bb(int index, std::vector<int>* log) : index_(index), log_(log) {}
  cpShape* click(cpVect p) override;
  cpVect last_at = {0, 0};           // the board position of the last click
  cpShape* (*make)(cpVect p) = nullptr;  // what the click returns; none when unset

 private:
  int index_;
  std::vector<int>* log_;
};

class PointerTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Replaces the palette's rows with one row of n probes (clicks logged in `clicks`).
  void use_probe_row(int n);

  std::vector<int> clicks;
  std::vector<probe_bb*> probes;

 private:
  std::vector<onebardata*> saved_rows_;
  int saved_row_ = 0;
  onebardata* probe_row_ = nullptr;
};

// Window pixel <-> board point for the 320 x 480 window.
int px(double board_x);
int py(double board_y);
cpVect board_of(int x, int y);

// Opens the window and builds the board, once per test binary.
void ensure_window_and_board();
// A mouse press (SDL_MOUSEBUTTONDOWN) or release at window pixel (x, y).
SDL_Event button_event(Uint8 type, int x, int y, int button);

// Synthetic SDL events through program_eventmouse.
void press(int x, int y, int button = SDL_BUTTON_LEFT);
void release(int x, int y, int button = SDL_BUTTON_LEFT);
void motion(int x, int y, int held_mask = SDL_BUTTON_LMASK);

// A square-tone chip (no feedback) at the board point under pixel (x, y).
guichip* chip_at(int x, int y, int note = 0);
guichip* chip_of_pick(cpShape* pick);
cpVect position_of(const guichip* c);
// Brings the board's hit index up to date after chips moved (the frame's re-hash).
void rehash();
