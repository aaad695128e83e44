// recording_gl.h: a stand-in for the few GL entry points the graphics layer's state, batch and
// matrix code calls. Linked into its own test program, these definitions take the place of
// libGL's for every caller in the program, so each call is recorded instead of drawn.
#pragma once

#include <GL/gl.h>

#include <cstdint>
#include <string>
#include <vector>

// One vertex as GL would read it through the array pointers at a draw.
struct recorded_vertex {
  float position[3];
  uint8_t colour[4];  // 0 when the colour array is off
  float texcoord[2];  // 0 when the texture-coordinate array is off
};

struct recorded_draw {
  GLenum mode;
  std::vector<unsigned> indices;          // glDrawElements only
  std::vector<recorded_vertex> vertices;  // in drawing order
};

extern std::vector<std::string> gl_calls;  // e.g. "glEnable(GL_TEXTURE_2D)", in call order
extern std::vector<recorded_draw> gl_draws;
extern const void* gl_vertex_pointer;      // pointers as last set
extern const void* gl_colour_pointer;
extern const void* gl_texcoord_pointer;

void gl_reset();  // forgets every recorded call and draw
