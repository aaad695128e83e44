// text.cpp: the UI font (an FTGL texture font) and text drawing at a board point
// (main thread, GL context current: glyph textures are made as glyphs are first used).
#include <cstdio>
#include <new>

#include "graphics/graphics.h"
#include "graphics/graphics_internal.h"
#include "shell/shell.h"

FTTextureFont* uiFont = nullptr;  // made by text_init, deleted by the next one
float uiFontHeight = 0;           // set by initFont

int face_size_for(int windowHeight) {
  float size = static_cast<float>(windowHeight / 800.0 * 18);
  if (size < 16.2f) size = 16.2f;
  return static_cast<int>(size);
}

void text_init() {
  delete uiFont;
  char path[kPathSize];
  internalPathLiteral(path, "DroidSans.ttf");
  uiFont = new (std::nothrow) FTTextureFont(path);
  if (!uiFont) {
    std::fprintf(stderr, "Couldn't open font file: %s\n", path);
    Quit(1);
  }
  if (const FT_Error error = uiFont->Error()) {
    std::fprintf(stderr, "Couldn't open font file (error %d): %s\n", error, path);
    Quit(1);
  }
  initFont(face_size_for(surfaceh));
}

void initFont(int size) {
  uiFont->FaceSize(size, 72);
  uiFontHeight = uiFont->LineHeight();
}

// FTGL draws its glyph quads with GL calls of its own (glBegin / glEnd inside a pushed enable
// and colour-buffer state, with blending source alpha, one minus source alpha, and texturing
// on) in GL's current colour, the glyph's coverage in the texture's alpha. So the batch
// template's colour is made GL's current colour first, which gives what glyphs drawn through
// the batch would show. Afterwards the cache is left as the glyph batches' ftglEnd would leave
// it: unset, then texturing and the colour and texture-coordinate arrays on.
void render_text(const std::string& text, float x, float y) {
  if (text.empty()) return;
  glColor4ub(vab.rgba[0], vab.rgba[1], vab.rgba[2], vab.rgba[3]);
  uiFont->Render(text.c_str(), -1, FTPoint(x, y));
  rinseGl();
  States(true, true, false);
}

// One unit is one pixel from the window centre; the translation is board units times half
// the window height.
void drawText(std::string text, double x, double y, double angle, bool centreX, bool centreY) {
  const int hw = surfacew / 2;
  const int hh = surfaceh / 2;
  gwMatrixMode(GL_PROJECTION);
  gwPushMatrix();
  gwLoadIdentity();
  gwOrtho(static_cast<float>(-hw), static_cast<float>(hw), static_cast<float>(-hh),
          static_cast<float>(hh), -1, 5);
  gwMatrixMode(GL_MODELVIEW);
  gwPushMatrix();
  gwLoadIdentity();
  gwTranslatef(static_cast<float>(x * surfaceh * 0.5), static_cast<float>(y * surfaceh * 0.5), 0);
  if (angle != 0) gwRotatef(static_cast<float>(angle), 0, 0, 1);
  float dx = 0, dy = 0;
  if (centreY) dy = -0.5f * uiFontHeight;
  if (centreX) {
    const FTBBox box = uiFont->BBox(text.c_str());
    dx = -(box.Upper().Xf() - box.Lower().Xf()) / 2;
  }
  gwTranslatef(dx, dy, 0);
  render_text(text, 0, 0);
  gwPopMatrix();
  gwMatrixMode(GL_PROJECTION);
  gwPopMatrix();
  gwMatrixMode(GL_MODELVIEW);
}
