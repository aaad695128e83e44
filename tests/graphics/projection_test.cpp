// projection_test.cpp: the board projection and screenToGL against Mesa's matrices.
#include <GL/glu.h>
#include <gtest/gtest.h>

#include "graphics/gl_window.h"
#include "graphics/graphics.h"
#include "shell/shell.h"

namespace {

// A real Mesa window is opened, so the projection and modelview matrices that goOrtho leaves can
// be read back from GL itself rather than from recorded calls.
class Projection : public ::testing::Test {
 protected:
  void SetUp() override {
    open_gl_window();
    goOrtho();
    gwLoadIdentity();
  }
};

// In a 320x480 window the board spans x ±2/3 and y ±1, with window row 0 at the board's top. For
// example, pixel (100,100) maps to x (100-160)/160·2/3 = -0.25 and y (240-100)/240 = 0.5833.
TEST_F(Projection, WindowPixelsBecomeBoardPoints) {
  ASSERT_EQ(surfacew, 320);
  ASSERT_EQ(surfaceh, 480);
  const struct {
    int x, y;
    double bx, by;
  } cases[] = {{160, 240, 0, 0},
               {0, 0, -2.0 / 3, 1},
               {320, 480, 2.0 / 3, -1},
               {100, 100, -0.25, 0.58333333333333333}};
  for (const auto& c : cases) {
    // The depth argument is varied to show that it does not move the result under this
    // orthographic projection.
    for (double z : {0.0, -0.5, 0.75}) {
      const cpVect p = screenToGL(c.x, c.y, z);
      EXPECT_NEAR(p.x, c.bx, 1e-9) << c.x << "," << c.y << " z " << z;
      EXPECT_NEAR(p.y, c.by, 1e-9) << c.x << "," << c.y << " z " << z;
    }
  }
}

TEST_F(Projection, BoardCornersAreWindowCorners) {
  GLdouble model[16], proj[16];
  GLint view[4];
  glGetDoublev(GL_MODELVIEW_MATRIX, model);
  glGetDoublev(GL_PROJECTION_MATRIX, proj);
  glGetIntegerv(GL_VIEWPORT, view);
  GLdouble wx, wy, wz;
  gluProject(1 / aspect, 1, 0, model, proj, view, &wx, &wy, &wz);
  EXPECT_NEAR(wx, 320, 1e-6);
  EXPECT_NEAR(wy, 480, 1e-6);
  // With near -1 and far 5, board depth 0 lies (0+1)/6 of the way into the depth range.
  EXPECT_NEAR(wz, 1.0 / 6, 1e-6);
  gluProject(-1 / aspect, -1, 0, model, proj, view, &wx, &wy, &wz);
  EXPECT_NEAR(wx, 0, 1e-6);
  EXPECT_NEAR(wy, 0, 1e-6);
}

TEST_F(Projection, ProjectionsLeaveTheModelviewAlone) {
  gwTranslatef(3, 4, 0);
  // Each projection is entered while GL_PROJECTION is current. Afterwards the mode must be
  // GL_MODELVIEW, and the earlier translate must remain in matrix elements 12 and 13.
  for (void (*projection)() : {goOrtho, orthoText}) {
    glMatrixMode(GL_PROJECTION);
    projection();
    GLint mode = 0;
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    EXPECT_EQ(mode, GL_MODELVIEW);
    GLdouble model[16];
    glGetDoublev(GL_MODELVIEW_MATRIX, model);
    EXPECT_EQ(model[12], 3);
    EXPECT_EQ(model[13], 4);
  }
}

}  // namespace
