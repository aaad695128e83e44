// ibar.cpp: what the interface bar's seven buttons do: back to the main menu, the slot screen
// to save or load, clear the board, copy mode, grid snapping and the settings (main thread).
#include <mutex>

#include "audio/audio.h"
#include "board/board.h"
#include "documents/documents.h"
#include "interface/interface.h"
#include "scene/scene.h"

namespace {

enum ibar_index { IBAR_ESC, IBAR_SAVE, IBAR_LOAD, IBAR_RESET, IBAR_DUPE, IBAR_GRID, IBAR_SETTINGS };

// The bar is clicked inside the board's pointer handling, not through the controls' query
// after which the shell would build the screen: so it is built here, at once.
void show_screen(int screen) {
  wantClearUi = true;
  want = screen;
  program_interface();
}

void show_slots(bool save) {
  diskDirection = save;
  show_screen(4);
}

// Offline, with the arm back on the +x axis and an empty board, at the main menu. An exchange
// in flight still runs to its end, but its reply is never applied; what is unsent goes in a
// final upload. Online mode ends before the board is cleared, so the clearing records no
// deletions.
void back_to_main_menu() {
  {
    std::lock_guard<std::mutex> lock(mainCircle.mutex);
    mainCircle.time.store(0.0, std::memory_order_relaxed);
  }
  go_offline();
  destroy_all_chips();
  show_screen(1);
}

}  // namespace

cpShape* ibar_bb::click(cpVect) {
  switch (index) {
    case IBAR_ESC: back_to_main_menu(); break;
    case IBAR_SAVE: show_slots(true); break;
    case IBAR_LOAD:
      if (!xml_updating) show_slots(false);
      break;
    case IBAR_RESET: destroy_all_chips(); break;
    case IBAR_DUPE:
      do_dupe = !do_dupe;
      icon = do_dupe ? falter[IBAR_DUPE] : finter[IBAR_DUPE];
      break;
    case IBAR_GRID:
      do_grid = !do_grid;
      icon = do_grid ? finter[IBAR_GRID] : falter[IBAR_GRID];
      break;
    case IBAR_SETTINGS: show_screen(3); break;
    default: break;
  }
  return nullptr;
}
