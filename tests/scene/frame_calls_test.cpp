// frame_calls_test.cpp: the GL calls and draws of whole frames, over the recording stand-in for
// GL: the frame start, the three board draws in their order with the arrays GL reads, and the
// veil.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "graphics/recording_gl.h"
#include "scene_fixture.h"

namespace {

constexpr float kNear = 1e-4f;

class FrameCalls : public SceneTest {
 protected:
  void SetUp() override {
    SceneTest::SetUp();
    rinseGl();  // the stand-in starts with every array off; so does the cache after this
    display();  // brings the stand-in's array state in line with the cache
    gl_reset();
  }
};

// Index of the first recorded call equal to `call` at or after `from`, or -1.
int find_call(const std::string& call, int from = 0) {
  for (int i = from; i < static_cast<int>(gl_calls.size()); i++)
    if (gl_calls[i] == call) return i;
  return -1;
}

int count_calls(const std::string& prefix) {
  return static_cast<int>(std::count_if(gl_calls.begin(), gl_calls.end(), [&](const std::string& c) {
    return c.compare(0, prefix.size(), prefix) == 0;
  }));
}

bool same_colour(const recorded_vertex& v, Rgba c) {
  return v.colour[0] == c.r && v.colour[1] == c.g && v.colour[2] == c.b && v.colour[3] == c.a;
}

TEST_F(FrameCalls, FrameStartsWithClearProjectionAndNoDepthTest) {
  glcsIs[0] = 255;  // as after a re-created window
  display();
  ASSERT_GE(gl_calls.size(), 4u);
  EXPECT_EQ(gl_calls[0], "glEnableClientState(GL_VERTEX_ARRAY)");
  EXPECT_EQ(gl_calls[1], "glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT)");
  const int modelview = find_call("glMatrixMode(GL_MODELVIEW)");
  ASSERT_GT(modelview, 1);
  EXPECT_EQ(gl_calls[modelview + 1], "glLoadIdentity()");
  EXPECT_EQ(gl_calls[modelview + 2], "glDisable(GL_DEPTH_TEST)");
  EXPECT_EQ(count_calls("glEnableClientState(GL_VERTEX_ARRAY)"), 1);
  EXPECT_EQ(count_calls("glMatrixMode"), 2) << "goOrtho's two, and nothing after them";
  gl_reset();
  display();
  EXPECT_EQ(count_calls("glEnableClientState(GL_VERTEX_ARRAY)"), 0) << "the cache knows it is on";
  EXPECT_EQ(gl_calls[0], "glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT)");
}

// Points first (beneath everything), then every sprite in one draw, then the lines over them.
TEST_F(FrameCalls, BoardIsThreeDrawsPointsSpritesLines) {
  make_chip(cpv(0.3, 0.2), chip_payload(-19, nullptr), false, 21);
  ticks.store(100);
  display();
  ASSERT_EQ(gl_draws.size(), 3u);
  EXPECT_EQ(count_calls("glDraw"), 3);

  const recorded_draw& points = gl_draws[0];
  EXPECT_EQ(points.mode, static_cast<GLenum>(GL_POINTS));
  ASSERT_EQ(points.vertices.size(), 28u);
  EXPECT_TRUE(same_colour(points.vertices[0], {0, 0, 0, 0})) << "flat colour, no colour array";
  const int point_size = find_call("glPointSize(8)");
  const int grey = find_call("glColor4f(0.333333343, 0.333333343, 0.333333343, 1)");
  // The stand-in names GL_POINTS by its number.
  const int points_draw = find_call("glDrawArrays(" + std::to_string(GL_POINTS) + ", 0, 28)");
  EXPECT_TRUE(point_size >= 0 && grey >= 0 && point_size < points_draw && grey < points_draw);

  const recorded_draw& sprites = gl_draws[1];
  EXPECT_EQ(sprites.mode, static_cast<GLenum>(GL_TRIANGLES));
  ASSERT_EQ(sprites.indices.size(), static_cast<size_t>(6 * pushed));
  const int bind = find_call("glBindTexture");
  EXPECT_GE(bind, 0);
  EXPECT_LT(bind, find_call("glDrawElements(GL_TRIANGLES, " + std::to_string(6 * pushed) +
                            ", GL_UNSIGNED_SHORT)"));
  // The chip's quad, read through the pointers as GL reads it: corners, tint and rectangle.
  const subtexture_slice& circle = fake_sprites().circle[0];
  int chip_corners = 0;
  for (const recorded_vertex& v : sprites.vertices) {
    if (std::fabs(v.position[0] - 0.3f) > 0.07f || std::fabs(v.position[1] - 0.2f) > 0.07f)
      continue;
    chip_corners++;
    EXPECT_TRUE(same_colour(v, {255, 0, 0, 255}));
    EXPECT_NEAR(std::fabs(v.position[0] - 0.3f), 0.0666f, kNear);
    EXPECT_NEAR(std::fabs(v.position[1] - 0.2f), 0.0666f, kNear);
    EXPECT_TRUE(v.texcoord[0] == circle.left || v.texcoord[0] == circle.right);
    EXPECT_TRUE(v.texcoord[1] == circle.top || v.texcoord[1] == circle.bottom);
  }
  EXPECT_EQ(chip_corners, 6) << "two triangles";

  const recorded_draw& lines = gl_draws[2];
  EXPECT_EQ(lines.mode, static_cast<GLenum>(GL_LINES));
  ASSERT_EQ(lines.vertices.size(), static_cast<size_t>(2 * pushed_lines));
  const recorded_vertex& arm_tip = lines.vertices.back();
  EXPECT_NEAR(arm_tip.position[0], 0.6667f, kNear);
  EXPECT_NEAR(arm_tip.position[1], 0.0f, kNear);
  EXPECT_TRUE(same_colour(arm_tip, {255, 255, 255, 255}));
  const int width = find_call("glLineWidth(4)");
  EXPECT_TRUE(width >= 0 && width < find_call("glDrawArrays(GL_LINES, 0, " +
                                              std::to_string(2 * pushed_lines) + ")"));
}

TEST_F(FrameCalls, VeilOverTheBoardIsTheWholeWindowInTranslucentBlack) {
  board_obscured = true;
  display();
  ASSERT_EQ(gl_draws.size(), 4u);
  const recorded_draw& veil = gl_draws[3];
  EXPECT_EQ(veil.mode, static_cast<GLenum>(GL_TRIANGLES));
  ASSERT_EQ(veil.indices.size(), 6u);
  float left = 1, right = -1, bottom = 1, top = -1;
  for (const recorded_vertex& v : veil.vertices) {
    EXPECT_TRUE(same_colour(v, {0, 0, 0, 0})) << "no colour array";
    EXPECT_EQ(v.texcoord[0], 0.0f) << "no texture coordinates";
    left = std::min(left, v.position[0]);
    right = std::max(right, v.position[0]);
    bottom = std::min(bottom, v.position[1]);
    top = std::max(top, v.position[1]);
  }
  EXPECT_NEAR(left, -2 / 3.0f, kNear);
  EXPECT_NEAR(right, 2 / 3.0f, kNear);
  EXPECT_EQ(bottom, -1.0f);
  EXPECT_EQ(top, 1.0f);
  const int black = find_call("glColor4f(0, 0, 0, 0.800000012)");
  EXPECT_GT(black, find_call("glLineWidth(4)")) << "after the board's lines";
  EXPECT_EQ(gl_calls.back(), "glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT)");
}

TEST_F(FrameCalls, HiddenBoardDrawsOnlyTheVeilOrNothing) {
  display_board = false;
  display();
  EXPECT_TRUE(gl_draws.empty()) << "a hidden, unveiled board is the clear colour alone";
  EXPECT_EQ(find_call("glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT)"), 0);
  gl_reset();
  board_obscured = true;
  display();
  ASSERT_EQ(gl_draws.size(), 1u);
  EXPECT_EQ(gl_draws[0].indices.size(), 6u);
}

}  // namespace
