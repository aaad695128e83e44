// immediate_test.cpp: the immediate-mode batch, judged by the GL calls of ftglEnd and by the
// vertices GL reads through the pointers it sets.
#include <gtest/gtest.h>

#include <cstdlib>

#include "graphics/graphics.h"
#include "graphics/recording_gl.h"

namespace {

using calls = std::vector<std::string>;

// Corners go (x0,y0), (x0,y1), (x1,y1), (x1,y0); as a quad they become the triangles 0 1 2 and 0 2
// 3.
void quad(float x0, float y0, float x1, float y1) {
  ftglVertex2f(x0, y0);
  ftglVertex2f(x0, y1);
  ftglVertex2f(x1, y1);
  ftglVertex2f(x1, y0);
}

class Immediate : public ::testing::Test {
 protected:
  void SetUp() override { gl_reset(); }
  // at throws when no draw was recorded, so a failed count cannot read past the end.
  const recorded_draw& only_draw() {
    EXPECT_EQ(gl_draws.size(), 1u);
    return gl_draws.at(0);
  }
};

TEST_F(Immediate, UntexturedQuadIsTwoTrianglesThroughTheRinsedCache) {
  ftglBegin(kImmediateQuads);
  ftglColor4f(1, 0.5f, 0.25f, 1);
  quad(0, 0, 1, 1);
  ftglEnd();
  // State calls come first, then the pointers, then one indexed draw. Stride 24 on every array
  // means one interleaved record per vertex.
  EXPECT_EQ(gl_calls, (calls{"glDisable(GL_TEXTURE_2D)",
                             "glDisableClientState(GL_TEXTURE_COORD_ARRAY)",
                             "glEnableClientState(GL_COLOR_ARRAY)",
                             "glVertexPointer(3, GL_FLOAT, 24)",
                             "glColorPointer(4, GL_UNSIGNED_BYTE, 24)",
                             "glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT)"}));
  const recorded_draw& draw = only_draw();
  EXPECT_EQ(draw.indices, (std::vector<unsigned>{0, 1, 2, 0, 2, 3}));
  // Expected bytes match the colour times 255, cut toward zero: 0.5 gives 127.5, which becomes
  // 127.
  const uint8_t expected[4] = {255, 127, 63, 255};
  for (const recorded_vertex& v : draw.vertices)
    for (int k = 0; k < 4; ++k) EXPECT_EQ(v.colour[k], expected[k]);
  EXPECT_FLOAT_EQ(draw.vertices[2].position[0], 1);
  EXPECT_FLOAT_EQ(draw.vertices[2].position[1], 1);
  EXPECT_EQ(glcsIs[0], kGlUnset);  // the vertex-array and depth bytes are left unset
  EXPECT_EQ(gleIs[1], kGlUnset);
}

// A coordinate set before each vertex belongs to that vertex; z is given so the third position
// float can be checked.
TEST_F(Immediate, TexturedQuadSetsTheTexCoordPointerInsideTheRecord) {
  ftglBegin(kImmediateQuads);
  ftglColor4f(1, 1, 1, 1);
  const float st[4][2] = {{0, 1}, {0, 0}, {1, 0}, {1, 1}};
  for (int k = 0; k < 4; ++k) {
    ftglTexCoord2f(st[k][0], st[k][1]);
    ftglVertex3f(static_cast<float>(k), 0, 0.5f);
  }
  ftglEnd();
  EXPECT_EQ(gl_calls, (calls{"glEnable(GL_TEXTURE_2D)",
                             "glEnableClientState(GL_TEXTURE_COORD_ARRAY)",
                             "glEnableClientState(GL_COLOR_ARRAY)",
                             "glVertexPointer(3, GL_FLOAT, 24)",
                             "glTexCoordPointer(2, GL_FLOAT, 24)",
                             "glColorPointer(4, GL_UNSIGNED_BYTE, 24)",
                             "glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT)"}));
  const char* base = static_cast<const char*>(gl_vertex_pointer);
  // Record layout: three position floats at 0 to 12, two texture floats at 12 to 20, four colour
  // bytes at 20 to 24, which matches the stride of 24.
  EXPECT_EQ(static_cast<const char*>(gl_texcoord_pointer) - base, 12);
  EXPECT_EQ(static_cast<const char*>(gl_colour_pointer) - base, 20);
  const recorded_draw& draw = only_draw();
  EXPECT_FLOAT_EQ(draw.vertices[1].texcoord[1], 0);  // index 1: corner 1
  EXPECT_FLOAT_EQ(draw.vertices[0].texcoord[1], 1);
  EXPECT_FLOAT_EQ(draw.vertices[0].position[2], 0.5f);
  // After the draw the cache records the texture enable and both client arrays at index 1 and 2 as
  // on.
  EXPECT_EQ(gleIs[0], 1);
  EXPECT_EQ(glcsIs[2], 1);
  EXPECT_EQ(glcsIs[1], 1);
}

TEST_F(Immediate, OnlyWholeQuadsAreDrawn) {
  const struct {
    int vertices;
    size_t indices;
  } cases[] = {{6, 6}, {8, 12}, {3, 0}, {kImmediateCapacity + 5, kImmediateCapacity / 4 * 6}};
  for (const auto& c : cases) {
    gl_reset();
    ftglBegin(kImmediateQuads);
    for (int i = 0; i < c.vertices; ++i) ftglVertex2f(static_cast<float>(i), 0);
    ftglEnd();
    ASSERT_EQ(gl_draws.size(), 1u) << c.vertices;
    EXPECT_EQ(gl_draws[0].indices.size(), c.indices) << c.vertices;
    if (c.indices > 0) {
      // The last index is the last corner of the last quad: 12 indices are 2 quads, so index 7.
      EXPECT_EQ(gl_draws[0].indices.back(), c.indices / 6 * 4 - 1);
    }
  }
}

TEST_F(Immediate, EmptyBatchMakesStateAndPointerCallsButDrawsNothing) {
  ftglBegin(kImmediateQuads);
  ftglEnd();
  EXPECT_TRUE(gl_draws.empty());
  // Five calls: the three state calls plus the vertex and colour pointers. A second ftglEnd with
  // nothing added draws nothing either.
  EXPECT_EQ(gl_calls.size(), 5u);
  EXPECT_EQ(gl_calls.back(), "glColorPointer(4, GL_UNSIGNED_BYTE, 24)");
  gl_reset();
  ftglEnd();  // a second end of the same, now empty, batch
  EXPECT_TRUE(gl_draws.empty());
}

TEST_F(Immediate, ColourCarriesIntoTheNextBatch) {
  ftglBegin(kImmediateQuads);
  ftglColor4f(1, 1, 1, 1);
  quad(0, 0, 1, 1);
  ftglEnd();
  gl_reset();
  ftglBegin(kImmediateQuads);
  quad(0, 0, 1, 1);
  ftglEnd();
  // The second batch sets no colour, yet its vertices keep the white set in the first batch.
  for (const recorded_vertex& v : only_draw().vertices)
    for (uint8_t c : v.colour) EXPECT_EQ(c, 255);
}

TEST_F(Immediate, TexturedBatchFollowedByPlainOneIsDrawnUntextured) {
  ftglBegin(kImmediateQuads);
  ftglTexCoord2f(0.5f, 0.5f);
  quad(0, 0, 1, 1);
  ftglEnd();
  gl_reset();
  ftglBegin(kImmediateQuads);
  quad(0, 0, 1, 1);
  ftglEnd();
  // Texture coordinates do not carry over: a batch without ftglTexCoord2f turns texturing off and
  // sets no texture pointer.
  EXPECT_EQ(gl_calls.at(0), "glDisable(GL_TEXTURE_2D)");
  EXPECT_EQ(gl_calls.at(1), "glDisableClientState(GL_TEXTURE_COORD_ARRAY)");
  for (const std::string& call : gl_calls) EXPECT_EQ(call.find("glTexCoordPointer"), std::string::npos);
}

TEST_F(Immediate, OtherPrimitivesAreDrawnAsArraysInOrder) {
  ftglBegin(GL_LINE_LOOP);
  for (int i = 0; i < 5; ++i) ftglVertex2f(static_cast<float>(i), static_cast<float>(-i));
  ftglEnd();
  // Primitives other than quads are drawn with glDrawArrays, using the vertex count in the order
  // the vertices were given, with no index list.
  EXPECT_EQ(gl_calls.back(), "glDrawArrays(GL_LINE_LOOP, 0, 5)");
  const recorded_draw& draw = only_draw();
  ASSERT_EQ(draw.vertices.size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_FLOAT_EQ(draw.vertices[i].position[1], static_cast<float>(-i));
}

TEST_F(Immediate, ColourBytesFollowTheColourWordRule) {
  const struct {
    float c;
    uint8_t byte;
  } cases[] = {{1, 255}, {0.5f, 127}, {0.25f, 63}, {1.0f / 3, 85}, {1.5f, 126}, {-0.5f, 129}, {0, 0}};
  for (const auto& c : cases) {
    gl_reset();
    ftglBegin(GL_LINES);
    ftglColor4f(c.c, 0, 0, 1);
    ftglVertex2f(0, 0);
    ftglEnd();
    EXPECT_EQ(only_draw().vertices.at(0).colour[0], c.byte) << c.c;
  }
}

// The template's colour before any ftglColor4f is only visible in a fresh process.
TEST(ImmediateFreshProcess, FirstVerticesAreTransparentBlack) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child process starts fresh, so no earlier ftglColor4f has run; it exits 0 only when all
  // four colour bytes are zero, and 3 otherwise.
  EXPECT_EXIT(
      {
        ftglBegin(GL_LINES);
        ftglVertex2f(0, 0);
        ftglEnd();
        const uint8_t* c = gl_draws.at(0).vertices.at(0).colour;
        std::exit(c[0] == 0 && c[1] == 0 && c[2] == 0 && c[3] == 0 ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
