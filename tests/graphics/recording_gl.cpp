// recording_gl.cpp: the recording GL entry points (see recording_gl.h). The recorded client
// array state is the stand-in's own, so a draw reads exactly the arrays GL would read.
#include "graphics/recording_gl.h"

#include <cstdio>
#include <cstring>

std::vector<std::string> gl_calls;
std::vector<recorded_draw> gl_draws;
const void* gl_vertex_pointer = nullptr;
const void* gl_colour_pointer = nullptr;
const void* gl_texcoord_pointer = nullptr;

namespace {

// The arguments of the last gl*Pointer call for one client array. Draws use them to read vertex
// memory the way GL would.
struct array_pointer {
  int size = 0;
  GLenum type = 0;
  int stride = 0;
  const void* pointer = nullptr;
};

array_pointer vertex_array, colour_array, texcoord_array;
// Only the colour and texture-coordinate arrays are tracked. fetch always reads positions,
// whatever the GL_VERTEX_ARRAY state.
bool colour_on = false, texcoord_on = false;

// Enums outside this list are recorded as their decimal value, so an unexpected argument still
// shows up in the call text.
std::string name(GLenum e) {
  switch (e) {
    case GL_TEXTURE_2D: return "GL_TEXTURE_2D";
    case GL_DEPTH_TEST: return "GL_DEPTH_TEST";
    case GL_VERTEX_ARRAY: return "GL_VERTEX_ARRAY";
    case GL_COLOR_ARRAY: return "GL_COLOR_ARRAY";
    case GL_TEXTURE_COORD_ARRAY: return "GL_TEXTURE_COORD_ARRAY";
    case GL_FLOAT: return "GL_FLOAT";
    case GL_UNSIGNED_BYTE: return "GL_UNSIGNED_BYTE";
    case GL_UNSIGNED_SHORT: return "GL_UNSIGNED_SHORT";
    case GL_TRIANGLES: return "GL_TRIANGLES";
    case GL_LINE_LOOP: return "GL_LINE_LOOP";
    case GL_LINES: return "GL_LINES";
    case GL_PROJECTION: return "GL_PROJECTION";
    case GL_MODELVIEW: return "GL_MODELVIEW";
    default: return std::to_string(e);
  }
}

std::string number(double v) {
  char text[32];
  // Nine significant digits print a float's exact single-precision value and drop trailing zeros.
  // For example, 0.1f gives 0.100000001, 1.5 gives 1.5 and 2 gives 2.
  std::snprintf(text, sizeof text, "%.9g", v);
  return text;
}

void record(const std::string& call) { gl_calls.push_back(call); }

void record_pointer(const char* fn, array_pointer& slot, GLint size, GLenum type, GLsizei stride,
                    const void* pointer) {
  // The pointer is stored for later draws, but only size, type and stride go into the recorded
  // text, so the strings do not depend on addresses.
  slot = {size, type, stride, pointer};
  record(std::string(fn) + "(" + std::to_string(size) + ", " + name(type) + ", " +
         std::to_string(stride) + ")");
}

const char* element(const array_pointer& a, unsigned index, size_t bytes) {
  // A zero stride means tightly packed, as in GL. For example, two floats with stride 0 step 8
  // bytes, while the sprite layout steps its 20-byte stride.
  const size_t stride = a.stride ? static_cast<size_t>(a.stride) : bytes;
  return static_cast<const char*>(a.pointer) + stride * index;
}

recorded_vertex fetch(unsigned index) {
  // Value-initialised, so the colour and texcoord stay 0 when their arrays are off.
  recorded_vertex v{};
  // vertex_array.size floats are copied from the element's start, and at most 3 fit in position.
  std::memcpy(v.position, element(vertex_array, index, vertex_array.size * sizeof(float)),
              vertex_array.size * sizeof(float));
  // Colour is read as 4 bytes and texcoords as two floats, which are the strides used when their
  // arrays are packed.
  if (colour_on) std::memcpy(v.colour, element(colour_array, index, 4), 4);
  if (texcoord_on) std::memcpy(v.texcoord, element(texcoord_array, index, 8), 8);
  return v;
}

// Other arrays, GL_VERTEX_ARRAY included, change no flag and are only recorded by the caller.
void client_state(GLenum array, bool on) {
  if (array == GL_COLOR_ARRAY) colour_on = on;
  if (array == GL_TEXTURE_COORD_ARRAY) texcoord_on = on;
}

}  // namespace

// Only the logs are cleared. Array pointers and client-state flags keep their last values across a
// reset.
void gl_reset() {
  gl_calls.clear();
  gl_draws.clear();
}

extern "C" {

// These extern "C" definitions carry libGL's names, so the graphics code's calls resolve to them
// at link time.
void glEnable(GLenum cap) { record("glEnable(" + name(cap) + ")"); }
void glDisable(GLenum cap) { record("glDisable(" + name(cap) + ")"); }

void glEnableClientState(GLenum array) {
  client_state(array, true);
  record("glEnableClientState(" + name(array) + ")");
}

void glDisableClientState(GLenum array) {
  client_state(array, false);
  record("glDisableClientState(" + name(array) + ")");
}

void glVertexPointer(GLint size, GLenum type, GLsizei stride, const GLvoid* pointer) {
  gl_vertex_pointer = pointer;
  record_pointer("glVertexPointer", vertex_array, size, type, stride, pointer);
}

void glColorPointer(GLint size, GLenum type, GLsizei stride, const GLvoid* pointer) {
  gl_colour_pointer = pointer;
  record_pointer("glColorPointer", colour_array, size, type, stride, pointer);
}

void glTexCoordPointer(GLint size, GLenum type, GLsizei stride, const GLvoid* pointer) {
  gl_texcoord_pointer = pointer;
  record_pointer("glTexCoordPointer", texcoord_array, size, type, stride, pointer);
}

void glColor4f(GLfloat r, GLfloat g, GLfloat b, GLfloat a) {
  record("glColor4f(" + number(r) + ", " + number(g) + ", " + number(b) + ", " + number(a) + ")");
}

void glDrawElements(GLenum mode, GLsizei count, GLenum type, const GLvoid* indices) {
  record("glDrawElements(" + name(mode) + ", " + std::to_string(count) + ", " + name(type) + ")");
  recorded_draw draw{mode, {}, {}};
  // Indices are read as 16-bit values. Each one is kept along with the vertex fetched through the
  // current array pointers.
  const auto* list = static_cast<const GLushort*>(indices);
  for (GLsizei i = 0; i < count; ++i) {
    draw.indices.push_back(list[i]);
    draw.vertices.push_back(fetch(list[i]));
  }
  gl_draws.push_back(draw);
}

void glDrawArrays(GLenum mode, GLint first, GLsizei count) {
  record("glDrawArrays(" + name(mode) + ", " + std::to_string(first) + ", " +
         std::to_string(count) + ")");
  recorded_draw draw{mode, {}, {}};
  // Vertices first..first+count-1 are read in order. indices stays empty for this kind of draw.
  for (GLsizei i = 0; i < count; ++i) draw.vertices.push_back(fetch(first + i));
  gl_draws.push_back(draw);
}

void glMatrixMode(GLenum mode) { record("glMatrixMode(" + name(mode) + ")"); }
void glLoadIdentity() { record("glLoadIdentity()"); }
void glPushMatrix() { record("glPushMatrix()"); }
void glPopMatrix() { record("glPopMatrix()"); }

void glTranslatef(GLfloat x, GLfloat y, GLfloat z) {
  record("glTranslatef(" + number(x) + ", " + number(y) + ", " + number(z) + ")");
}

void glScalef(GLfloat x, GLfloat y, GLfloat z) {
  record("glScalef(" + number(x) + ", " + number(y) + ", " + number(z) + ")");
}

void glRotatef(GLfloat angle, GLfloat x, GLfloat y, GLfloat z) {
  record("glRotatef(" + number(angle) + ", " + number(x) + ", " + number(y) + ", " + number(z) +
         ")");
}

void glOrtho(GLdouble l, GLdouble r, GLdouble b, GLdouble t, GLdouble n, GLdouble f) {
  record("glOrtho(" + number(l) + ", " + number(r) + ", " + number(b) + ", " + number(t) + ", " +
         number(n) + ", " + number(f) + ")");
}

// Texture calls: recorded so that code meant to stay off GL shows up if it reaches it.
void glGenTextures(GLsizei n, GLuint* textures) {
  // Every generated name is 1, and each texture call records only its function name.
  for (GLsizei i = 0; i < n; ++i) textures[i] = 1;
  record("glGenTextures");
}
void glBindTexture(GLenum, GLuint) { record("glBindTexture"); }
void glTexParameteri(GLenum, GLenum, GLint) { record("glTexParameteri"); }
void glTexImage2D(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const GLvoid*) {
  record("glTexImage2D");
}
void glDeleteTextures(GLsizei, const GLuint*) { record("glDeleteTextures"); }

}  // extern "C"
