// prepare.cpp: the scene's globals and their preparation at start-up and after every window
// re-creation: sizes, font, atlases, sprite tables, clear colour (main thread, GL context current).
#include <GL/gl.h>

#include <cmath>
#include <utility>

#include "graphics/graphics.h"
#include "scene/scene.h"
#include "shell/shell.h"

double glPixel = 1.0;                    // 2 / window height; set by display_init
double chipSize = 0.0666;                // set by display_init for windows up to 499 px
double chipSizePlus = 0.0666;            // likewise, for oversize chips
texture_slice* interface_atlas = nullptr;  // set by display_init
subtexture_slice* fcircle[3] = {};       // sprite tables, filled by display_init
subtexture_slice* finter[7] = {};
subtexture_slice* falter[13] = {};
subtexture_slice* farrow = nullptr;
subtexture_slice* fletter[12] = {};
const char* lettername[12] = {"a", "as", "b", "c", "cs", "d", "ds", "e", "f", "fs", "g", "gs"};
quadpile _scratch;                       // emptied and filled by display each frame
linepile _scratch_lines;
pile _scratch_points;
int pushed = 0;                          // counts of this frame's pushes; reset by display
int pushed_lines = 0;
int pushed_points = 0;
cpVect metro_at_drawn = {0, 0};          // written by display, read by the pointer code
bool display_board = true;               // written by the menus and the online sync
bool board_obscured = false;
bool board_loading = false;
bool metro_special_happening = false;    // written by the pointer code

namespace {

constexpr const char* kInterfaceAtlas = "interface-1.png";
constexpr int kChipSizeWindowLimit = 499;
constexpr double kChipCore = 0.0333;

const char* const kCircleNames[3] = {"circle1", "circle2", "circle3"};
const char* const kInterNames[7] = {"esc", "save", "load", "reset", "dupe", "grid", "settings"};

subtexture_slice* sprite(const texture_atlas* atlas, const char* name) {
  if (!atlas) return nullptr;
  auto found = atlas->images.find(name);
  return found == atlas->images.end() ? nullptr : found->second;
}

// The core radius plus half the icon's pixels, reduced modulo the icon's pixels.
void set_chip_sizes() {
  if (surfaceh > kChipSizeWindowLimit || surfacew > kChipSizeWindowLimit) return;
  chipSize = std::fmod(16 * glPixel * 0.5 + kChipCore, 16 * glPixel);
  chipSizePlus = std::fmod(17 * glPixel * 0.5 + kChipCore, 17 * glPixel);
}

void fill_sprite_tables(const texture_atlas* atlas) {
  for (int i = 0; i < 3; ++i) fcircle[i] = sprite(atlas, kCircleNames[i]);
  for (int i = 0; i < 7; ++i) finter[i] = sprite(atlas, kInterNames[i]);
  falter[4] = sprite(atlas, "drag");
  falter[5] = sprite(atlas, "nogrid");
  farrow = sprite(atlas, "downarrow");
  for (int i = 0; i < 12; ++i) fletter[i] = sprite(atlas, lettername[i]);
}

}  // namespace

// A new window's context starts from GL's initial state, so nothing cached is trusted.
void display_init(bool) {
  rinseGl();
  glPixel = 2.0 / surfaceh;
  set_chip_sizes();
  text_init();
  // The atlases of an earlier preparation go; their rectangles, which buttons and sample icons
  // hold, take the places of this preparation's own.
  auto replaced = std::move(atlas_root);
  atlas_root = atlas_load("atlasDictionary.xml");
  atlas_retire(replaced, atlas_root);
  auto found = atlas_root.find(kInterfaceAtlas);
  const texture_atlas* atlas = found == atlas_root.end() ? nullptr : found->second;
  interface_atlas = atlas ? atlas->texture : nullptr;
  fill_sprite_tables(atlas);
  glClearColor(0, 0, 0, 1);
}
