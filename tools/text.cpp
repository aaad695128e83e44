// text.cpp: FreeType text for the generator's note letters, painted from grey glyph bitmaps.
#include <cstdio>

#include "tools/make_resources.h"

// When FreeType fails to start, library_ is left null, so open() then fails and the destructor
// skips FT_Done_FreeType.
Font::Font() {
  if (FT_Init_FreeType(&library_) != 0) library_ = nullptr;
}

Font::~Font() {
  if (face_) FT_Done_Face(face_);
  if (library_) FT_Done_FreeType(library_);
}

bool Font::open(const std::string& path) {
  if (library_ && FT_New_Face(library_, path.c_str(), 0, &face_) == 0) return true;
  // face_ is reset to null on failure, so the destructor does not free a face that was never made.
  face_ = nullptr;
  std::fprintf(stderr, "make_resources: cannot read the font %s\n", path.c_str());
  return false;
}

// Renders one glyph into the face's slot; false for a character the face cannot render.
bool Font::load(char32_t c, int size) {
  // The pixel size is set again on every call. Only 8-bit grey bitmaps pass, because draw() reads
  // one byte per pixel as coverage.
  return FT_Set_Pixel_Sizes(face_, 0, size) == 0 && FT_Load_Char(face_, c, FT_LOAD_RENDER) == 0 &&
         face_->glyph->bitmap.pixel_mode == FT_PIXEL_MODE_GRAY;
}

int Font::width(const std::u32string& text, int size) {
  int pen = 0;
  for (char32_t c : text)
    if (load(c, size)) pen += static_cast<int>(face_->glyph->advance.x >> 6);
  return pen;
}

void Font::draw(Canvas& canvas, const std::u32string& text, int size, int x, int y, Rgba colour) {
  for (char32_t c : text) {
    if (!load(c, size)) continue;
    const FT_GlyphSlot glyph = face_->glyph;
    const FT_Bitmap& bitmap = glyph->bitmap;
    for (unsigned row = 0; row < bitmap.rows; ++row)
      for (unsigned col = 0; col < bitmap.width; ++col) {
        float coverage = bitmap.buffer[row * bitmap.pitch + col] / 255.0f;
        // bitmap_top is the glyph's height above the baseline y, so bitmap row 0 lands at y -
        // bitmap_top.
        canvas.blend(x + glyph->bitmap_left + static_cast<int>(col),
                     y - glyph->bitmap_top + static_cast<int>(row), colour, coverage);
      }
    x += static_cast<int>(glyph->advance.x >> 6);
  }
}
