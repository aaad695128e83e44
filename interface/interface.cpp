// interface.cpp: the menu screens' requests and program_interface, the one place where a screen
// is removed and the next one built (main thread).
#include "interface/interface.h"

#include "board/board.h"

int want = 0;                 // set by program_init and the menu buttons; cleared here
bool wantClearUi = false;     // set by menu buttons that replace the screen on show

namespace {

// A container's deletion takes its controls' shapes out of uiSpace and deletes the controls.
void clear_screen() {
  for (ContainerBase* container : columns) delete container;
  columns.clear();
  wantClearUi = false;
}

}  // namespace

void program_interface() {
  if (wantClearUi) clear_screen();
  want = 0;
}
