// glstate.cpp: the cached enable state of texturing and the client arrays, and the pointer and
// colour forwarders (main thread, GL context current).
#include "graphics/graphics.h"

const GLenum glcsEnum[3] = {GL_VERTEX_ARRAY, GL_COLOR_ARRAY, GL_TEXTURE_COORD_ARRAY};
uint8_t glcsIs[3] = {kGlUnset, kGlUnset, kGlUnset};  // unset by rinseGl and display_init
const GLenum gleEnum[2] = {GL_TEXTURE_2D, GL_DEPTH_TEST};
uint8_t gleIs[2] = {kGlUnset, kGlUnset};  // slot 1 is never driven, only unset

namespace {

constexpr int kTexturing = 0;
constexpr int kColourArray = 1;
constexpr int kTexCoordArray = 2;

// The byte is set before the GL call, so an unset byte always reaches GL once.
void capability(int slot, bool on) {
  const uint8_t wanted = on ? 1 : 0;
  if (gleIs[slot] == wanted) return;
  gleIs[slot] = wanted;
  if (on)
    glEnable(gleEnum[slot]);
  else
    glDisable(gleEnum[slot]);
}

void client_array(int slot, bool on) {
  const uint8_t wanted = on ? 1 : 0;
  if (glcsIs[slot] == wanted) return;
  glcsIs[slot] = wanted;
  if (on)
    glEnableClientState(glcsEnum[slot]);
  else
    glDisableClientState(glcsEnum[slot]);
}

}  // namespace

void States(bool textured, bool coloured, bool) {
  capability(kTexturing, textured);
  client_array(kTexCoordArray, textured);
  client_array(kColourArray, coloured);
}

void rinseGl() {
  for (uint8_t& b : glcsIs) b = kGlUnset;
  for (uint8_t& b : gleIs) b = kGlUnset;
}

void gwVertexPointer(int size, unsigned int type, int stride, const void* pointer) {
  glVertexPointer(size, type, stride, pointer);
}

void gwColorPointer(int size, unsigned int type, int stride, const void* pointer) {
  glColorPointer(size, type, stride, pointer);
}

void gwTexCoordPointer(int size, unsigned int type, int stride, const void* pointer) {
  glTexCoordPointer(size, type, stride, pointer);
}

void gwColor4f(float r, float g, float b, float a) { glColor4f(r, g, b, a); }
