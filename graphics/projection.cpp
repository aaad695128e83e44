// projection.cpp: the board projection and the window-to-board conversion (main thread).
#include <GL/gl.h>
#include <GL/glu.h>

#include "graphics/graphics.h"
#include "shell/shell.h"

// Scaling after the ortho call applies to x first, so a board point (x, y, z) reaches clip space
// as (aspect x, y, -(z + 2) / 3).
void goOrtho() {
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(-1, 1, -1, 1, -1, 5);
  glScalef(static_cast<float>(aspect), 1, 1);
  glMatrixMode(GL_MODELVIEW);
}

// The pixel is unprojected at the window depth of the board origin at z; negating y flips the row
// about the symmetric projection's centre line.
cpVect screenToGL(int x, int y, double z) {
  GLdouble model[16], proj[16];
  GLint view[4];
  glGetDoublev(GL_MODELVIEW_MATRIX, model);
  glGetDoublev(GL_PROJECTION_MATRIX, proj);
  glGetIntegerv(GL_VIEWPORT, view);
  GLdouble wx, wy, wz, ox, oy, oz;
  gluProject(0, 0, z, model, proj, view, &wx, &wy, &wz);
  gluUnProject(x, y, wz, model, proj, view, &ox, &oy, &oz);
  return cpv(ox, -oy);
}
