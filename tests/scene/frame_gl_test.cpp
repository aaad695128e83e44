// frame_gl_test.cpp: display() in a real 320 x 480 GL window: every flag combination draws
// without a GL error and leaves GL as the frame loop and the pointer code expect it between
// frames (board projection, identity modelview, GL_MODELVIEW, vertex array on, no depth test).
#include <GL/gl.h>
#include <SDL.h>

#include <array>
#include <string>

#include "audio/audio.h"
#include "graphics/gl_window.h"
#include "scene_fixture.h"
#include "shell/shell.h"

namespace {

using Matrix = std::array<GLdouble, 16>;

Matrix current(GLenum which) {
  Matrix m;
  glGetDoublev(which, m.data());
  return m;
}

class FrameGl : public SceneTest {
 protected:
  static void SetUpTestSuite() { open_gl_window(); }

  void SetUp() override {
    SceneTest::SetUp();
    ASSERT_NE(SDL_GetVideoSurface(), nullptr);
    while (glGetError() != GL_NO_ERROR) {
    }
  }

  // The state every frame must leave behind, whatever it drew.
  void expect_between_frames_state(const char* what) {
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << what;
    GLint mode = 0;
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    EXPECT_EQ(mode, GL_MODELVIEW) << what;
    const Matrix identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    EXPECT_EQ(current(GL_MODELVIEW_MATRIX), identity) << what;
    const Matrix drawn = current(GL_PROJECTION_MATRIX);
    goOrtho();
    EXPECT_EQ(drawn, current(GL_PROJECTION_MATRIX)) << what << ": the board projection";
    EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST)) << what;
    EXPECT_TRUE(glIsEnabled(GL_VERTEX_ARRAY)) << what;
    EXPECT_EQ(glcsIs[0], 1) << what;
  }
};

TEST_F(FrameGl, EveryFlagCombinationDrawsCleanly) {
  make_chip(cpv(0.3, 0.2), chip_payload(0, nullptr), false, 11);
  for (int flags = 0; flags < 16; flags++) {
    display_board = flags & 1;
    board_obscured = flags & 2;
    board_loading = flags & 4;
    metro_special_happening = flags & 8;
    // A frame that starts from a scrambled matrix state must still end in the expected one.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glTranslatef(0.5f, 0.5f, 0);
    glEnable(GL_DEPTH_TEST);
    display();
    SDL_GL_SwapBuffers();
    expect_between_frames_state(("flags " + std::to_string(flags)).c_str());
  }
}

TEST_F(FrameGl, VertexArrayIsSwitchedBackOnAfterTheCacheIsRinsed) {
  rinseGl();
  glDisableClientState(GL_VERTEX_ARRAY);
  display();
  expect_between_frames_state("after rinseGl");
}

TEST_F(FrameGl, ThousandsOfChipsBeyondOneIndexListDrawCleanly) {
  // More quads than 16-bit indices can reach in one draw.
  for (int i = 0; i < 17000; i++)
    make_chip(cpv(-0.6 + (i % 130) * 0.01, -0.6 + (i / 130) * 0.01), chip_payload(i % 40, nullptr),
              false, i + 1);
  display();
  EXPECT_GT(pushed, 16384);
  EXPECT_LE(quadpile::megaIndex.size(), 16384u * 6) << "the shared list stays within 16 bits";
  expect_between_frames_state("17000 chips");
}

}  // namespace
