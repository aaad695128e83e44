// text_test.cpp: the font's size and drawText's placement, centring, rotation and colour,
// read back from what Mesa drew.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>

#include "graphics/gl_window.h"
#include "graphics/graphics.h"
#include "graphics/graphics_internal.h"
#include "graphics/support.h"
#include "shell/shell.h"

namespace {

// Bounds of the pixels whose red exceeds a threshold, in GL's window coordinates.
struct ink {
  // The bounds start inverted, so the first inked pixel sets all four. If nothing is inked they
  // keep INT_MAX and INT_MIN.
  int minX = INT_MAX, maxX = INT_MIN, minY = INT_MAX, maxY = INT_MIN;
  // These follow the single reddest pixel anywhere, even one below the ink threshold, together
  // with its colour.
  int reddest = 0;
  uint8_t rgb[3] = {};
};

// read_pixels gives four bytes per pixel, row y at offset y·surfacew, counted from GL's bottom
// row. Only pixels with red of 64 or more widen the bounds.
ink find_ink() {
  const std::vector<uint8_t> pixels = read_pixels();
  ink found;
  for (int y = 0; y < surfaceh; ++y) {
    for (int x = 0; x < surfacew; ++x) {
      const uint8_t* p = &pixels[(static_cast<size_t>(y) * surfacew + x) * 4];
      if (p[0] > found.reddest) {
        found.reddest = p[0];
        std::copy(p, p + 3, found.rgb);
      }
      if (p[0] < 64) continue;
      found.minX = std::min(found.minX, x);
      found.maxX = std::max(found.maxX, x);
      found.minY = std::min(found.minY, y);
      found.maxY = std::max(found.maxY, y);
    }
  }
  return found;
}

class Text : public ::testing::Test {
 protected:
  // A blue clear and red text make the red channel alone pick out glyph pixels.
  void SetUp() override {
    open_gl_window();
    install_font();
    text_init();
    goOrtho();
    gwLoadIdentity();
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    ftglColor4f(1, 0, 0, 1);
  }
};

// Heights up to 720, and 0, keep the 16-pixel floor. Taller windows get the larger sizes listed.
TEST(FaceSize, FollowsTheWindowHeightWithAFloor) {
  const int table[][2] = {{480, 16}, {720, 16}, {800, 18}, {900, 20}, {1024, 23}, {1200, 27}, {0, 16}};
  for (const auto& row : table) EXPECT_EQ(face_size_for(row[0]), row[1]) << row[0];
}

TEST_F(Text, TheWindowsFontIsSixteenPixels) {
  ASSERT_NE(uiFont, nullptr);
  EXPECT_EQ(uiFont->FaceSize(), 16u);
  EXPECT_EQ(uiFontHeight, uiFont->LineHeight());
  EXPECT_GT(uiFontHeight, 16);
  // A glyph drawn with the first font leaves its glyph texture bound; a second text_init
  // deletes that font, and with it the texture.
  render_text("A", 0, 0);
  GLint glyphs = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &glyphs);
  ASSERT_NE(glyphs, 0);
  // The bound name must be a live texture before the second text_init for the check after it to
  // mean anything.
  ASSERT_TRUE(glIsTexture(static_cast<GLuint>(glyphs)));
  text_init();
  EXPECT_FALSE(glIsTexture(static_cast<GLuint>(glyphs))) << "the first font was not deleted";
  ASSERT_NE(uiFont, nullptr);
  EXPECT_EQ(uiFont->FaceSize(), 16u);
}

TEST_F(Text, BaselineStartsAtTheBoardPoint) {
  const struct {
    double x, y;
    int penX, baseline;
  } cases[] = {{0, 0, 160, 240}, {0.5, -0.5, 280, 120}};
  for (const auto& c : cases) {
    glClear(GL_COLOR_BUFFER_BIT);
    drawText("H", c.x, c.y, 0, false, false);
    const ink i = find_ink();
    // The glyph's side bearing may put the first ink up to 3 pixels right of the pen. "H" has no
    // descender, so its lowest ink row is the baseline.
    EXPECT_GE(i.minX, c.penX) << c.x;
    EXPECT_LE(i.minX, c.penX + 3) << c.x;
    EXPECT_NEAR(i.minY, c.baseline, 1) << c.y;
  }
}

TEST_F(Text, CentringShiftsByHalfTheBoxAndHalfALine) {
  drawText("HHHH", 0, 0, 0, true, false);
  ink i = find_ink();
  // Horizontal centring puts the middle of the ink at the board point, and with vertical centring
  // off the baseline stays at 240.
  EXPECT_NEAR((i.minX + i.maxX) / 2.0, 160, 2);
  EXPECT_NEAR(i.minY, 240, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  drawText("H", 0, 0, 0, false, true);
  i = find_ink();
  // Vertical centring lowers the baseline by half the line height.
  EXPECT_NEAR(i.minY, 240 - uiFontHeight / 2, 1.5);
}

TEST_F(Text, NinetyDegreesWritesUpwards) {
  drawText("HHHHHH", 0, 0, 90, false, false);
  const ink i = find_ink();
  // Rotated 90 degrees, the text runs up from the baseline point. So it is much taller than wide,
  // starts no lower than 240, and lies left of x 160.
  EXPECT_GT(i.maxY - i.minY, 3 * (i.maxX - i.minX));
  EXPECT_GE(i.minY, 240);
  EXPECT_LE(i.maxX, 160);
}

TEST_F(Text, GlyphsTakeTheBatchColourAndBlend) {
  ftglColor4f(1, 0, 0, 0.5f);
  drawText("H", 0, 0, 0, false, false);
  const ink i = find_ink();
  // Alpha 0.5 blends half red with half of the blue clear colour, giving about 128 in each
  // channel.
  EXPECT_NEAR(i.rgb[0], 128, 3);  // half red over the blue clear colour
  EXPECT_EQ(i.rgb[1], 0);
  EXPECT_NEAR(i.rgb[2], 128, 3);
}

TEST_F(Text, DrawingRestoresBothMatrices) {
  gwTranslatef(0.25f, 0, 0);
  GLdouble model[16], proj[16], modelAfter[16], projAfter[16];
  glGetDoublev(GL_MODELVIEW_MATRIX, model);
  glGetDoublev(GL_PROJECTION_MATRIX, proj);
  // The empty string is included to show the matrices are restored even when no glyph is drawn.
  // Each call starts in projection mode.
  for (const char* text : {"", "Hello"}) {
    glMatrixMode(GL_PROJECTION);
    drawText(text, 0.1, 0.2, 30, true, true);
    GLint mode = 0;
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    EXPECT_EQ(mode, GL_MODELVIEW);
    glGetDoublev(GL_MODELVIEW_MATRIX, modelAfter);
    glGetDoublev(GL_PROJECTION_MATRIX, projAfter);
    EXPECT_TRUE(std::equal(model, model + 16, modelAfter)) << text;
    EXPECT_TRUE(std::equal(proj, proj + 16, projAfter)) << text;
  }
  // Proves that "Hello" actually reached the framebuffer, so the matrix checks above ran over a
  // real draw.
  EXPECT_GT(find_ink().reddest, 200);  // "Hello" was drawn
}

}  // namespace
