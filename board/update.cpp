// update.cpp: the per-frame board update and the board keys (main thread).
#include "board/board_internal.h"
#include "documents/documents.h"
#include "net/net.h"
#include "scene/scene.h"

std::atomic<int> ticks{0};             // advanced by program_update; read by audio and drawing

namespace {

// A chip's cycle time follows its body, wherever the pointer or a document moved it. A chip
// gets its time when it is made, so only the chips that moved since the last update need it
// again: the re-hash names them.
void refresh_chip_time(cpBody* body, void*) {
  if (guichip* c = chip_of_body(body))
    c->time.store(vectToTime(cpBodyGetPosition(body)), std::memory_order_relaxed);
}

// Up shows the previous palette row, Down the next, both wrapping round.
void page_palette(int step) {
  if (!last_inventory) return;
  const int n = static_cast<int>(last_inventory->rows.size());
  if (n == 0) return;
  last_inventory->currentRow = (last_inventory->currentRow + step + n) % n;
}

// Keys 1 to 8 of the main keyboard (not the keypad) load save slots 1 to 8, only offline and
// while no screen veils the board.
void slot_key(SDLKey key) {
  if (key < SDLK_1 || key > SDLK_8 || board_obscured || xml_updating) return;
  load_slot(key - SDLK_0);
}

}  // namespace

void program_update() {
  ticks.fetch_add(1, std::memory_order_relaxed);
  for (const spaceinfo& level : spaces) {
    cpSpaceRehashStatic(level.space, refresh_chip_time, nullptr);
  }
  sync_collect_reply();
  sync_start_exchange();
  jobs_service();
}

void program_eventkey(SDL_Event& event) {
  if (event.type != SDL_KEYDOWN) return;
  switch (event.key.keysym.sym) {
    case SDLK_UP: page_palette(-1); break;
    case SDLK_DOWN: page_palette(+1); break;
    default: slot_key(event.key.keysym.sym); break;
  }
}
