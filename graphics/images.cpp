// images.cpp: images decoded from PNG files into pixel columns, their upload as square GL
// textures, sub-rectangles, and the registry walked after the window is re-created
// (main thread, GL context current for texture_slice).
#include <lodepng.h>

#include <algorithm>
#include <cstdio>

#include "graphics/graphics.h"
#include "graphics/graphics_internal.h"

// Never destroyed: images freed during the exit (and the leak check after it) still find it.
std::unordered_map<void*, texture_slice*>& texture_slice::reconstruct_registry =
    *new std::unordered_map<void*, texture_slice*>(100);

namespace {

[[noreturn]] void unusable_file(const char* what, const char* path) {
  std::fprintf(stderr, "%s: %s\n", what, path);
  FileBombBox(path);
}

}  // namespace

slice::~slice() { free_columns(); }

void slice::free_columns() {
  delete[] columns;
  delete[] pixels_;
  columns = nullptr;
  pixels_ = nullptr;
}

// NOTE: the columns share one block: an image's pixels are one allocation, not one a column,
// so a window re-creation that frees one atlas image and loads the next reuses the same space
// instead of scattering hundreds of small blocks that fragment the heap.
void slice::init(int w, int h) {
  free_columns();
  width = w;
  height = h;
  pixels_ = new unsigned int[static_cast<size_t>(w) * h];
  columns = new unsigned int*[w];
  for (int x = 0; x < w; ++x) columns[x] = pixels_ + static_cast<size_t>(x) * h;
}

void slice::construct() { constructed = true; }

void slice::load(const char* path) {
  consume(path);
  construct();
}

// LodePNG gives rows from the top, 4 bytes a pixel, red first.
void slice::consume(const char* path) {
  std::vector<unsigned char> file;
  if (lodepng::load_file(file, path) != 0 || file.empty())
    unusable_file("Couldn't open file", path);
  lodepng::State state;
  std::vector<unsigned char> rgba;
  unsigned w = 0, h = 0;
  if (lodepng::decode(rgba, w, h, state, file) != 0 || w == 0 || h == 0 ||
      rgba.size() < static_cast<size_t>(w) * h * 4)
    unusable_file("Couldn't decode file", path);
  init(static_cast<int>(w), static_cast<int>(h));
  for (int x = 0; x < width; ++x) {
    for (int y = 0; y < height; ++y) {
      const unsigned char* p = &rgba[(static_cast<size_t>(y) * w + x) * 4];
      columns[x][y] = static_cast<unsigned int>(p[0]) << 24 | static_cast<unsigned int>(p[1]) << 16 |
                      static_cast<unsigned int>(p[2]) << 8 | p[3];
    }
  }
}

texture_slice::~texture_slice() {
  if (!constructed) return;
  reconstruct_registry.erase(this);
  if (texture != 0) glDeleteTextures(1, &texture);
}

void release_textures() {
  for (auto& entry : texture_slice::reconstruct_registry) {
    texture_slice* image = entry.second;
    if (image->texture != 0) glDeleteTextures(1, &image->texture);
    image->texture = 0;
  }
}

// The image sits centred in a transparent square of its larger side: its top row lands at
// t = rowOffset / side, which the atlas coordinates count on.
void texture_slice::construct() {
  const int side = std::max(width, height);
  const int rowOffset = width > height ? (width - height) / 2 : 0;
  const int columnOffset = height > width ? (height - width) / 2 : 0;
  std::vector<unsigned char> staging(static_cast<size_t>(side) * side * 4, 0);
  for (int x = 0; x < width; ++x) {
    for (int y = 0; y < height; ++y) {
      const unsigned int word = columns[x][y];
      unsigned char* p =
          &staging[(static_cast<size_t>(rowOffset + y) * side + columnOffset + x) * 4];
      p[0] = static_cast<unsigned char>(word >> 24);
      p[1] = static_cast<unsigned char>(word >> 16);
      p[2] = static_cast<unsigned char>(word >> 8);
      p[3] = static_cast<unsigned char>(word);
    }
  }
  // The new name is taken before the old one goes, so the two always differ; rectangles made
  // earlier keep the old name, but the scene binds the image's own texture.
  const unsigned int previous = texture;
  glGenTextures(1, &texture);
  if (previous != 0) glDeleteTextures(1, &previous);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, side, side, 0, GL_RGBA, GL_UNSIGNED_BYTE,
               staging.data());
  reconstruct_registry[this] = this;
  constructed = true;
}

// Sizes are measured in the image's own pixels, not the texture side's: the product is
// single precision, the rounding half-up in double.
subtexture_slice* texture_slice::sub(float left, float top, float right, float bottom) {
  auto* rect = new subtexture_slice;
  rect->texture = texture;
  rect->left = left;
  rect->top = top;
  rect->right = right;
  rect->bottom = bottom;
  rect->pixelWidth = truncate_to_int((right - left) * static_cast<float>(width) + 0.5);
  rect->pixelHeight = truncate_to_int((bottom - top) * static_cast<float>(height) + 0.5);
  return rect;
}
