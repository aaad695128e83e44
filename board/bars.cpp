// bars.cpp: the two bars (the palette and the interface bar), their rows and the bar-button
// base (main thread).
#include <cassert>

#include "board/board_internal.h"

multibardata* last_inventory = nullptr;  // set by make_all_bars; read by keys and settings
onebardata* interface_bar = nullptr;     // set by make_all_bars

cpShape* barbutton::click(cpVect) { return nullptr; }

onebardata::~onebardata() {
  for (barbutton* b : buttons) delete b;
}

barbutton* onebardata::button(int i) {
  assert(i >= 0 && i < button_count());
  return buttons[i];
}

int onebardata::button_count() { return static_cast<int>(buttons.size()); }

multibardata::~multibardata() {
  for (onebardata* row : rows) delete row;
}

// A reload may leave currentRow past the end of fewer rows: then no row is on show.
barbutton* multibardata::button(int i) {
  assert(i >= 0 && i < button_count());
  return rows[currentRow]->button(i);
}

int multibardata::button_count() {
  if (currentRow < 0 || currentRow >= static_cast<int>(rows.size())) return 0;
  return rows[currentRow]->button_count();
}

void make_all_bars() {
  auto* palette = new multibardata;
  make_bar(cpv(0, -0.9), palette);
  interface_bar = new onebardata;
  make_bar(cpv(0, 0.9), interface_bar);
  last_inventory = palette;
}
