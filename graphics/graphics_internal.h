// graphics_internal.h: what the graphics layer's own files share: the immediate batch's
// template, text rendering in the batch colour, the conversions and the pure rules behind the
// font size and the fatal error screen (exposed here so tests can reach them). Main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// One vertex of the immediate batch as handed to GL: 24 bytes, interleaved.
struct immediate_vertex {
  float x, y, z;       // bytes 0-11
  float s, t;          // bytes 12-19
  uint8_t rgba[4];     // bytes 20-23
};
static_assert(sizeof(immediate_vertex) == 24, "the batch's stride is 24 bytes");

extern immediate_vertex vab;  // the batch template: current colour and texture coordinate

// Truncation toward zero; NaN and values outside int give 0 (what the hardware's
// INT_MIN would leave in a colour byte), so garbage input never reaches undefined behaviour.
int truncate_to_int(double value);

// Renders text with uiFont with its pen origin at (x, y), in the batch template's colour.
void render_text(const std::string& text, float x, float y);

// Face size for a window of this height: height / 800 x 18, at least 16.2, truncated.
int face_size_for(int windowHeight);

// The fatal error screen's message split into lines: a newline ends a line, a final newline
// adds an empty line, and a line ends before the character that makes it wider than
// maxWidth (its first character is never measured). At most 512 characters a line.
std::vector<std::string> bomb_lines(const std::string& message, float maxWidth,
                                    const std::function<float(const std::string&)>& width);

// Where the fatal error screen puts its text column and frame, in pixels from the centre.
struct bomb_layout {
  float left;       // x of every line's pen
  float wrap;       // widest line before it breaks
  float frameLeft;  // x of the frame's left side; the right side mirrors it
  float frameTop;   // y of the frame's top side
};
// referenceWidth is the width of the reference sentence in the UI font.
bomb_layout bomb_layout_for(float referenceWidth, int windowWidth, int windowHeight);
