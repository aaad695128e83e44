// matrices.cpp: the matrix forwarders, the board and pixel projections, and the conversion of a
// window pixel to a board point (main thread, GL context current).
#include <GL/glu.h>

#include "graphics/graphics.h"
#include "shell/shell.h"

void gwMatrixMode(unsigned int mode) { glMatrixMode(mode); }
void gwLoadIdentity() { glLoadIdentity(); }
void gwPushMatrix() { glPushMatrix(); }
void gwPopMatrix() { glPopMatrix(); }
void gwTranslatef(float x, float y, float z) { glTranslatef(x, y, z); }
void gwScalef(float x, float y, float z) { glScalef(x, y, z); }
void gwRotatef(float angle, float x, float y, float z) { glRotatef(angle, x, y, z); }

void gwOrtho(float left, float right, float bottom, float top, float near, float far) {
  glOrtho(left, right, bottom, top, near, far);
}

// A board point (x, y, z) reaches clip space as (aspect x, y, -(z + 2) / 3).
void goOrtho() {
  gwMatrixMode(GL_PROJECTION);
  gwLoadIdentity();
  gwOrtho(-1, 1, -1, 1, -1, 5);
  gwScalef(static_cast<float>(aspect), 1, 1);
  gwMatrixMode(GL_MODELVIEW);
}

void orthoText() {
  const int hw = surfacew / 2;
  const int hh = surfaceh / 2;
  gwMatrixMode(GL_PROJECTION);
  gwLoadIdentity();
  gwOrtho(static_cast<float>(-hw), static_cast<float>(hw), static_cast<float>(-hh),
          static_cast<float>(hh), -1, 5);
  gwMatrixMode(GL_MODELVIEW);
}

// The window row is unprojected as it comes (counted from the top); negating the result's y
// does the row flip, since the board projection is symmetric about the window's centre line.
cpVect screenToGL(int x, int y, double z) {
  GLdouble model[16], proj[16];
  GLint view[4];
  glGetDoublev(GL_MODELVIEW_MATRIX, model);
  glGetDoublev(GL_PROJECTION_MATRIX, proj);
  glGetIntegerv(GL_VIEWPORT, view);
  GLdouble wx, wy, wz, ox, oy, oz;
  if (gluProject(0, 0, z, model, proj, view, &wx, &wy, &wz) != GL_TRUE) return cpvzero;
  if (gluUnProject(x, y, wz, model, proj, view, &ox, &oy, &oz) != GL_TRUE) return cpvzero;
  return cpv(ox, -oy);
}
