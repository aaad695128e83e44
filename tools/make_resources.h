// make_resources.h: the resource generator's own declarations: an RGBA canvas with
// antialiased drawing helpers, FreeType text, the sprite painters and the sample synthesiser.
// Everything here runs in the single-threaded build tool.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// --- Canvas and drawing helpers (canvas.cpp) ---

// A colour with straight (not premultiplied) alpha, components 0..1.
struct Rgba {
  float r, g, b, a;
};
constexpr Rgba kWhite{1, 1, 1, 1};
constexpr Rgba kBlack{0, 0, 0, 1};

struct Point {
  double x, y;
};

// A region of the plane in pixel units: pixel (i, j) covers [i, i+1) x [j, j+1), y downwards.
using Shape = std::function<bool(double x, double y)>;

Shape disc(double cx, double cy, double r);                      // filled circle
Shape ring(double cx, double cy, double outer, double inner);    // annulus
Shape rect(double x0, double y0, double x1, double y1);          // axis-aligned box
Shape line(Point a, Point b, double width);                      // segment with round caps
Shape polygon(std::vector<Point> corners);                       // any simple polygon
Shape frame(double x0, double y0, double x1, double y1, double width);  // box outline, inside
Shape unite(std::vector<Shape> parts);                           // union of shapes

class Canvas {
 public:
  Canvas(int width, int height);  // fully transparent
  int width() const { return width_; }
  int height() const { return height_; }
  // Paints colour over the shape; coverage comes from 4 x 4 samples per pixel (soft edges).
  void fill(const Shape& shape, Rgba colour);
  // Makes the shape transparent again, in proportion to its coverage.
  void erase(const Shape& shape);
  // Paints colour over one pixel with the given coverage 0..1; pixels outside are ignored.
  void blend(int x, int y, Rgba colour, float coverage);
  // Copies src unchanged into this canvas with its top-left corner at (x, y).
  void paste(const Canvas& src, int x, int y);
  // 8-bit RGBA rows from the top, as LodePNG encodes them.
  std::vector<unsigned char> bytes() const;

 private:
  size_t index(int x, int y) const { return static_cast<size_t>(y) * width_ + x; }
  float coverage(const Shape& shape, int x, int y) const;

  int width_, height_;
  std::vector<Rgba> pixels_;
};

// Writes the canvas as an RGBA PNG; prints the reason and returns false on failure.
bool write_png(const Canvas& canvas, const std::string& path);

// --- Text (text.cpp) ---

// A FreeType face, released with the library when the object goes.
class Font {
 public:
  Font();
  ~Font();
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;
  bool open(const std::string& path);  // false (with a message) when the face cannot be read
  // Advance width in pixels of text (UTF-32) at a pixel size.
  int width(const std::u32string& text, int size);
  // Paints text with its baseline at y and its pen starting at x.
  void draw(Canvas& canvas, const std::u32string& text, int size, int x, int y, Rgba colour);

 private:
  bool load(char32_t c, int size);
  FT_Library library_ = nullptr;
  FT_Face face_ = nullptr;
};

// --- Sprites (sprites.cpp) ---

struct Sprite {
  std::string name;  // the atlas image name
  Canvas pixels;
};

// Every sprite of the atlas "interface-1.png": chip and hub circles, bar icons, the twelve
// note letters and the sample icons, in atlas order.
std::vector<Sprite> make_sprites(Font& font);
Canvas make_checkbox(bool checked);  // "checked.png" / "unchecked.png", 32 x 32

// --- Samples (sounds.cpp) ---

// One sample of the default palette: its name (file "<name>.raw", palette attribute "s"),
// its icon in the atlas and the sound itself at 44100 Hz, peak 0.7.
struct SampleSound {
  std::string name;
  std::string icon;
  std::vector<double> values;
};

std::vector<SampleSound> make_sounds();
// Writes signed 16-bit little-endian mono; false (with a message) on failure.
bool write_raw(const std::vector<double>& values, const std::string& path);
