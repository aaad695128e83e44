// gl_window.h: the program's own 320 x 480 GL window for tests that need a real context
// (Mesa under Xvfb), and a read-back of what was drawn.
#pragma once

#include <cstdint>
#include <vector>

void open_gl_window();  // SDL video and the window, once per process; sets surfacew and friends
// The back buffer as RGBA bytes, row 0 at the bottom (GL's order).
std::vector<uint8_t> read_pixels();
