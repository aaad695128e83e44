// recording_frame_gl.cpp: the GL entry points a frame calls beyond those of the graphics
// layer's recording stand-in (clear, line width, point size), recorded the same way.
#include <GL/gl.h>

#include <cstdio>
#include <string>

#include "graphics/recording_gl.h"

namespace {

std::string number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", v);
  return text;
}

}  // namespace

extern "C" {

void glClear(GLbitfield mask) {
  std::string which;
  if (mask & GL_COLOR_BUFFER_BIT) which += "GL_COLOR_BUFFER_BIT";
  if (mask & GL_DEPTH_BUFFER_BIT) which += which.empty() ? "GL_DEPTH_BUFFER_BIT" : " | GL_DEPTH_BUFFER_BIT";
  gl_calls.push_back("glClear(" + which + ")");
}
void glLineWidth(GLfloat width) { gl_calls.push_back("glLineWidth(" + number(width) + ")"); }
void glPointSize(GLfloat size) { gl_calls.push_back("glPointSize(" + number(size) + ")"); }

}  // extern "C"
