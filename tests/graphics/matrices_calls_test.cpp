// matrices_calls_test.cpp: the matrix forwarders and the two projections, in the GL calls made.
#include <gtest/gtest.h>

#include "graphics/graphics.h"
#include "graphics/recording_gl.h"
#include "shell/shell.h"

namespace {

using calls = std::vector<std::string>;

class MatrixCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    gl_reset();
    surfacew = 320;
    surfaceh = 480;
    aspect = 1.5;
  }
};

TEST_F(MatrixCalls, ForwardersReachGlEveryTimeEvenForANullRotation) {
  gwRotatef(0, 0, 0, 1);
  gwRotatef(0, 0, 0, 1);
  gwPushMatrix();
  gwTranslatef(1, 2, 3);
  gwScalef(2, 2, 1);
  gwPopMatrix();
  // number() prints nine significant digits, so the float 0.1f that gwOrtho passes on shows as
  // 0.100000001, while whole values such as 1 and 5 print bare.
  gwOrtho(0.1f, 1, 2, 3, 4, 5);
  EXPECT_EQ(gl_calls, (calls{"glRotatef(0, 0, 0, 1)", "glRotatef(0, 0, 0, 1)", "glPushMatrix()",
                             "glTranslatef(1, 2, 3)", "glScalef(2, 2, 1)", "glPopMatrix()",
                             // the float 0.1 widened, not the double 0.1
                             "glOrtho(0.100000001, 1, 2, 3, 4, 5)"}));
}

TEST_F(MatrixCalls, BoardProjectionLeavesModelviewCurrentAndUntouched) {
  // goOrtho's last call switches to GL_MODELVIEW and it issues no load or transform after that, so
  // the modelview matrix keeps whatever it held. The scale of 1.5 matches the fixture's aspect.
  goOrtho();
  EXPECT_EQ(gl_calls, (calls{"glMatrixMode(GL_PROJECTION)", "glLoadIdentity()",
                             "glOrtho(-1, 1, -1, 1, -1, 5)", "glScalef(1.5, 1, 1)",
                             "glMatrixMode(GL_MODELVIEW)"}));
}

// Each half is the integer size divided by two and truncated before negation. For example, 321
// wide gives ±160 and 7x3 gives ±3 and ±1. The near and far planes stay at -1 and 5.
TEST_F(MatrixCalls, PixelProjectionUsesTruncatedHalves) {
  const struct {
    int w, h;
    std::string ortho;
  } cases[] = {{320, 480, "glOrtho(-160, 160, -240, 240, -1, 5)"},
               {321, 480, "glOrtho(-160, 160, -240, 240, -1, 5)"},
               {320, 481, "glOrtho(-160, 160, -240, 240, -1, 5)"},
               {7, 3, "glOrtho(-3, 3, -1, 1, -1, 5)"}};
  for (const auto& c : cases) {
    // Clear the record for each case so only the calls of this orthoText are compared.
    gl_reset();
    surfacew = c.w;
    surfaceh = c.h;
    orthoText();
    EXPECT_EQ(gl_calls, (calls{"glMatrixMode(GL_PROJECTION)", "glLoadIdentity()", c.ortho,
                               "glMatrixMode(GL_MODELVIEW)"}))
        << c.w << "x" << c.h;
  }
}

}  // namespace
