// piles.cpp: the per-frame vertex batches, the shared quad index list, the colour word and the
// HSV conversion. Plain memory, no GL (main thread).
#include <climits>
#include <cmath>
#include <cstring>

#include "graphics/graphics.h"
#include "graphics/graphics_internal.h"

std::vector<uint16_t> quadpile::megaIndex;  // grown by megaIndexEnsure, never shrunk

namespace {

void push_word(std::vector<float>& batch, unsigned int word) {
  float slot;
  std::memcpy(&slot, &word, sizeof slot);
  batch.push_back(slot);
}

void push_vertex(std::vector<float>& batch, float x, float y, bool coloured, unsigned int colour,
                 const float* uv) {
  batch.push_back(x);
  batch.push_back(y);
  if (coloured) push_word(batch, colour);
  if (uv) {
    batch.push_back(uv[0]);
    batch.push_back(uv[1]);
  }
}

double clamp01(double c) { return c < 0 ? 0 : c > 1 ? 1 : c; }

}  // namespace

int truncate_to_int(double value) {
  if (!(value > static_cast<double>(INT_MIN) - 1.0 && value < static_cast<double>(INT_MAX) + 1.0))
    return 0;
  return static_cast<int>(value);
}

unsigned int colourWord(float r, float g, float b, float a) {
  const float components[4] = {r, g, b, a};
  uint8_t bytes[4];
  for (int i = 0; i < 4; ++i) {
    const float scaled = components[i] * 255.0f;  // single precision, as the rule says
    bytes[i] = static_cast<uint8_t>(truncate_to_int(scaled));
  }
  unsigned int word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

void pile::push(cpVect p, bool coloured, float r, float g, float b, float a, float* uv) {
  const unsigned int colour = coloured ? colourWord(r, g, b, a) : 0;
  push_vertex(*this, static_cast<float>(p.x), static_cast<float>(p.y), coloured, colour, uv);
}

void linepile::push(cpVect p1, cpVect p2, bool coloured, float r, float g, float b, float a) {
  const unsigned int colour = coloured ? colourWord(r, g, b, a) : 0;
  push_vertex(*this, static_cast<float>(p1.x), static_cast<float>(p1.y), coloured, colour,
              nullptr);
  push_vertex(*this, static_cast<float>(p2.x), static_cast<float>(p2.y), coloured, colour,
              nullptr);
}

void linepile::push(float x1, float y1, float x2, float y2, bool coloured, float r, float g,
                    float b, float a) {
  push(cpv(x1, y1), cpv(x2, y2), coloured, r, g, b, a);
}

void quadpile::megaIndexEnsure(int quads) {
  int covered = static_cast<int>(megaIndex.size() / 6);
  for (; covered < quads; ++covered) {
    const int b = 4 * covered;
    for (int offset : {0, 3, 1, 1, 3, 2}) megaIndex.push_back(static_cast<uint16_t>(b + offset));
  }
}

// Corners bottom-left, top-left, top-right, bottom-right when y1 is the top edge. The four
// vertices are laid out here and appended in one go: a stacked board pushes tens of thousands
// of quads a frame, and one capacity check per quad instead of one per float tells.
void quadpile::push(float x1, float y1, float x2, float y2, bool coloured, unsigned int colour,
                    float* uv) {
  const float corners[4][2] = {{x1, y2}, {x1, y1}, {x2, y1}, {x2, y2}};
  float colour_slot;
  std::memcpy(&colour_slot, &colour, sizeof colour_slot);
  float quad[20];
  float* out = quad;
  for (int k = 0; k < 4; ++k) {
    *out++ = corners[k][0];
    *out++ = corners[k][1];
    if (coloured) *out++ = colour_slot;
    if (uv) {
      *out++ = uv[2 * k];
      *out++ = uv[2 * k + 1];
    }
  }
  insert(end(), quad, out);
}

void quadpile::push(float x1, float y1, float x2, float y2, bool coloured, unsigned int colour,
                    std::nullptr_t) {
  push(x1, y1, x2, y2, coloured, colour, static_cast<float*>(nullptr));
}

void quadpile::push(float x1, float y1, float x2, float y2, bool coloured, unsigned int colour,
                    subtexture_slice* image) {
  float uv[8] = {};
  if (image) {
    const float rect[8] = {image->left,  image->bottom, image->left,  image->top,
                           image->right, image->top,    image->right, image->bottom};
    std::memcpy(uv, rect, sizeof uv);
  }
  push(x1, y1, x2, y2, coloured, colour, uv);
}

void quadpile::push(float x1, float y1, float x2, float y2, float r, float g, float b, float a,
                    subtexture_slice* image) {
  push(x1, y1, x2, y2, true, colourWord(r, g, b, a), image);
}

// The single-precision roundings of f, p, q and t are part of the note colours.
void HSVtoRGB(double* r, double* g, double* b, double h, double s, double v) {
  s = clamp01(s);
  v = clamp01(v);
  if (s == 0) {
    *r = *g = *b = v;
    return;
  }
  if (!(h >= 0 && h < 360)) h = 0;  // no wrap-around; NaN counts as 0 too
  const double x = h / 60;
  const int i = static_cast<int>(std::floor(x));
  const float f = static_cast<float>(x - i);
  const float p = static_cast<float>((1 - s) * v);
  const float q = static_cast<float>((1 - f * s) * v);
  const float t = static_cast<float>((1 - (1.0f - f) * s) * v);
  double rgb[3];
  switch (i) {
    case 0: rgb[0] = v; rgb[1] = t; rgb[2] = p; break;
    case 1: rgb[0] = q; rgb[1] = v; rgb[2] = p; break;
    case 2: rgb[0] = p; rgb[1] = v; rgb[2] = t; break;
    case 3: rgb[0] = p; rgb[1] = q; rgb[2] = v; break;
    case 4: rgb[0] = t; rgb[1] = p; rgb[2] = v; break;
    default: rgb[0] = v; rgb[1] = p; rgb[2] = q; break;
  }
  *r = rgb[0];
  *g = rgb[1];
  *b = rgb[2];
}
