// board_fixture.h: one board per test binary, built without a window, and a fixture that
// leaves the board without chips after every test.
#pragma once

#include <gtest/gtest.h>

#include "board/board.h"

// Builds the board once (aspect 1.5, as for the 320 x 480 window).
void ensure_board();

class BoardTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

// Keeps every sample of `library` reachable to the end: the map itself is destroyed at exit,
// before the sanitizer build's leak check, and a test may drop the last button naming one.
void keep_samples_reachable();

// A key event of the given type (SDL_KEYDOWN or SDL_KEYUP) for sym.
SDL_Event key_event(Uint8 type, SDLKey sym);

// The positions of the board's bodies whose shapes are all of `kind`, in the space's order.
std::vector<cpVect> body_positions_of_kind(unsigned kind);
