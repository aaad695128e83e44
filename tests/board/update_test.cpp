// update_test.cpp: the per-frame board update and the palette paging keys.
#include "board_fixture.h"

namespace {

using Update = BoardTest;

TEST_F(Update, AdvancesTicksRehashesAndRetimesMovedChips) {
  cpShape* pick = make_chip(cpv(0.3, 0), chip_payload(0, nullptr), false, 1);
  cpBody* body = cpShapeGetBody(pick);
  guichip* c = chip_of_body(body);
  const int before = ticks.load();
  // Moving the body alone changes neither the chip's time nor the query index.
  cpBodySetPosition(body, cpv(0, -0.3));
  EXPECT_EQ(c->time.load(), 0.0);  // the old time until the update
  // Before the update the index still holds the shape at its old place, so the new spot finds
  // nothing.
  EXPECT_EQ(board_pick(cpv(0, -0.3), kind_pick), nullptr);
  // A single update advances ticks by one, retimes the moved chip (0.25 at this spot) and
  // re-hashes it, so it is found only at its new place.
  program_update();
  EXPECT_EQ(ticks.load(), before + 1);
  EXPECT_EQ(c->time.load(), 0.25);
  EXPECT_EQ(board_pick(cpv(0, -0.3), kind_pick), pick);
  EXPECT_EQ(board_pick(cpv(0.3, 0), kind_pick), nullptr);
}

TEST_F(Update, LeavesTheBoardsOwnBodiesAlone) {
  program_update();
  // The update leaves the board's 28 guide bodies in place.
  EXPECT_EQ(body_positions_of_kind(kind_guide).size(), 28u);
  // The interface bar stays where the query finds it.
  ASSERT_NE(board_pick(cpv(0, -0.85), kind_bar), nullptr);
}

class Paging : public BoardTest {
 protected:
  // Frees any rows from a previous case first, so the rows never pile up; current may lie outside
  // the rows, as the last paging case sets it.
  void set_rows(int n, int current) {
    clear_rows();
    for (int i = 0; i < n; i++) last_inventory->rows.push_back(new onebardata);
    last_inventory->currentRow = current;
  }
  void clear_rows() {
    for (onebardata* r : last_inventory->rows) delete r;
    last_inventory->rows.clear();
  }
  // Frees the rows this fixture added and zeroes currentRow before the base fixture's own
  // teardown.
  void TearDown() override {
    clear_rows();
    last_inventory->currentRow = 0;
    BoardTest::TearDown();
  }
};

TEST_F(Paging, UpAndDownWrapAround) {
  const struct {
    int rows, current;
    Uint8 type;
    SDLKey sym;
    SDLMod mod;
    int expect;
  } cases[] = {
      {3, 0, SDL_KEYDOWN, SDLK_UP, KMOD_NONE, 2},    {3, 2, SDL_KEYDOWN, SDLK_DOWN, KMOD_NONE, 0},
      {3, 1, SDL_KEYDOWN, SDLK_UP, KMOD_NONE, 0},    {3, 1, SDL_KEYDOWN, SDLK_DOWN, KMOD_NONE, 2},
      {3, 1, SDL_KEYDOWN, SDLK_DOWN, KMOD_LSHIFT, 2}, {1, 0, SDL_KEYDOWN, SDLK_UP, KMOD_NONE, 0},
      {1, 0, SDL_KEYDOWN, SDLK_DOWN, KMOD_NONE, 0},  {0, 0, SDL_KEYDOWN, SDLK_UP, KMOD_NONE, 0},
      {0, 0, SDL_KEYDOWN, SDLK_DOWN, KMOD_NONE, 0},  {3, 1, SDL_KEYUP, SDLK_UP, KMOD_NONE, 1},
      {3, 1, SDL_KEYDOWN, SDLK_LEFT, KMOD_NONE, 1},  {3, 1, SDL_KEYDOWN, SDLK_9, KMOD_NONE, 1},
      {2, 5, SDL_KEYDOWN, SDLK_DOWN, KMOD_NONE, 0},  // a row left past the end by a reload
  };
  // Up from row 0 of 3 wraps to 2 and down from 2 wraps to 0; shift does not change a step; with
  // one row or none the row stays 0; a key release and other keys leave it alone; from row 5 of 2,
  // down goes to 0.
  for (const auto& c : cases) {
    set_rows(c.rows, c.current);
    SDL_Event e = key_event(c.type, c.sym);
    // key_event takes only type and key, so the modifier is set afterwards.
    e.key.keysym.mod = c.mod;
    program_eventkey(e);
    EXPECT_EQ(last_inventory->currentRow, c.expect)
        << c.rows << " rows, from " << c.current << ", key " << c.sym;
  }
}

TEST_F(Paging, PaletteShowsTheButtonsOfTheCurrentRow) {
  set_rows(2, 0);
  last_inventory->rows[1]->buttons = {new barbutton, new barbutton};
  // Row 0 has no buttons, so the palette shows none.
  EXPECT_EQ(last_inventory->button_count(), 0);
  SDL_Event down = key_event(SDL_KEYDOWN, SDLK_DOWN);
  program_eventkey(down);
  ASSERT_EQ(last_inventory->button_count(), 2);
  EXPECT_EQ(last_inventory->button(1), last_inventory->rows[1]->buttons[1]);
  // A fresh barbutton's click yields nothing.
  EXPECT_EQ(last_inventory->button(0)->click(cpvzero), nullptr);
  // A row index past the rows shows no buttons.
  last_inventory->currentRow = 7;
  EXPECT_EQ(last_inventory->button_count(), 0);
}

TEST_F(Update, InterfaceBarHoldsItsSevenButtons) {
  EXPECT_EQ(interface_bar->button_count(), 7);
  // A query near the top with the bar mask finds a shape whose body belongs to the interface bar.
  EXPECT_EQ(bar_of_body(cpShapeGetBody(board_pick(cpv(0, 0.9), kind_bar))), interface_bar);
}

}  // namespace
