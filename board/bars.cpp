// bars.cpp: the two bars (the palette and the interface bar), their rows and their buttons:
// palette notes, the row arrow and the interface bar's seven (main thread).
#include <cassert>

#include "board/board_internal.h"
#include "graphics/graphics.h"
#include "scene/scene.h"

namespace {

constexpr unsigned int kWhite = 0xFFFFFFFF;
constexpr int kInterfaceButtons = 7;

}  // namespace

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

// The icon and colour are fixed here: a change of doLetters shows only after a reload.
generator_bb::generator_bb(chip_payload p) : payload(p) {
  double r, g, b;
  HSVtoRGB(&r, &g, &b, payload.h(), 1.0, 1.0);
  icon = payload.icon();
  colour = colourWord(static_cast<float>(r), static_cast<float>(g), static_cast<float>(b), 1.0f);
}

// While the first server reply is awaited the board is about to be replaced: no new chips.
cpShape* generator_bb::click(cpVect p) {
  if (board_loading) return nullptr;
  return make_chip(p, payload, true, random_chip_id());
}

barop_bb::barop_bb(multibardata* bar) : owner(bar) {
  icon = farrow;
  colour = kWhite;
}

cpShape* barop_bb::click(cpVect) {
  const int n = static_cast<int>(owner->rows.size());
  if (n > 0) owner->currentRow = (owner->currentRow + 1) % n;
  return nullptr;
}

ibar_bb::ibar_bb(int i) : index(i) {
  assert(i >= 0 && i < kInterfaceButtons);
  icon = finter[i];
  colour = kWhite;
}

// NOTE: the sprite tables must be filled (display_init) before this runs: every button
// copies its icon pointer at construction.
void make_all_bars() {
  auto* palette = new multibardata;
  make_bar(cpv(0, -0.9), palette);
  interface_bar = new onebardata;
  make_bar(cpv(0, 0.9), interface_bar);
  populate_all(palette);
  for (int i = 0; i < kInterfaceButtons; i++) interface_bar->buttons.push_back(new ibar_bb(i));
  last_inventory = palette;
}
