// immediate.cpp: the immediate-mode batch: vertices added one by one with a current colour and
// texture coordinate, drawn as interleaved client arrays, quads as indexed triangles
// (main thread, GL context current).
#include <cstddef>

#include "graphics/graphics.h"
#include "graphics/graphics_internal.h"

immediate_vertex vab{};  // all zero: transparent black, texture coordinate (0, 0)

namespace {

constexpr int kQuadIndexCount = kImmediateCapacity / 4 * 6;  // 4096 quads of 6 indices

immediate_vertex immediate[kImmediateCapacity];  // the current batch's vertices
int curr_vertex = 0;                             // vertices in the current batch
GLenum curr_prim = 0;                            // kImmediateQuads or a GL primitive
bool immediateTexture = false;                   // the current batch is textured
uint16_t quad_indexes[kQuadIndexCount];          // quad k: 4k, 4k+1, 4k+2, 4k, 4k+2, 4k+3
bool initted = false;                            // quad_indexes is filled

void fill_quad_indexes() {
  for (int i = 0; i < kQuadIndexCount; i += 6) {
    const uint16_t b = static_cast<uint16_t>(i / 6 * 4);
    const uint16_t quad[6] = {b, static_cast<uint16_t>(b + 1), static_cast<uint16_t>(b + 2),
                              b, static_cast<uint16_t>(b + 2), static_cast<uint16_t>(b + 3)};
    for (int k = 0; k < 6; ++k) quad_indexes[i + k] = quad[k];
  }
  initted = true;
}

uint8_t colour_byte(float c) { return static_cast<uint8_t>(truncate_to_int(c * 255.0f)); }

}  // namespace

void ftglBegin(GLenum prim) {
  if (!initted) fill_quad_indexes();
  curr_vertex = 0;
  curr_prim = prim;
  immediateTexture = false;
}

void ftglVertex3f(float x, float y, float z) {
  if (curr_vertex >= kImmediateCapacity) return;
  vab.x = x;
  vab.y = y;
  vab.z = z;
  immediate[curr_vertex++] = vab;
}

void ftglVertex2f(float x, float y) { ftglVertex3f(x, y, 0); }

void ftglColor4f(float r, float g, float b, float a) {
  vab.rgba[0] = colour_byte(r);
  vab.rgba[1] = colour_byte(g);
  vab.rgba[2] = colour_byte(b);
  vab.rgba[3] = colour_byte(a);
}

void ftglTexCoord2f(float s, float t) {
  vab.s = s;
  vab.t = t;
  immediateTexture = true;
}

// The cache is rinsed first, so all three state calls reach GL whatever was drawn before.
// GL_VERTEX_ARRAY is relied on being on (the frame drawing keeps it on); the caller binds
// the texture of a textured batch.
void ftglEnd() {
  rinseGl();
  States(immediateTexture, true, false);
  const char* base = reinterpret_cast<const char*>(immediate);
  gwVertexPointer(3, GL_FLOAT, sizeof(immediate_vertex), base + offsetof(immediate_vertex, x));
  if (immediateTexture)
    gwTexCoordPointer(2, GL_FLOAT, sizeof(immediate_vertex), base + offsetof(immediate_vertex, s));
  gwColorPointer(4, GL_UNSIGNED_BYTE, sizeof(immediate_vertex),
                 base + offsetof(immediate_vertex, rgba));
  if (curr_vertex > 0) {
    // Trailing vertices that make no whole quad are not drawn.
    if (curr_prim == kImmediateQuads)
      glDrawElements(GL_TRIANGLES, curr_vertex / 4 * 6, GL_UNSIGNED_SHORT, quad_indexes);
    else
      glDrawArrays(curr_prim, 0, curr_vertex);
    curr_vertex = 0;
  }
  curr_prim = 0;
}
