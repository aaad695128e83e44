// canvas.cpp: the generator's RGBA canvas, its antialiased shape filling and PNG output.
#include <lodepng.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tools/make_resources.h"

namespace {

constexpr int kSamplesPerAxis = 4;  // 16 coverage samples per pixel give the soft edges

// Projects p onto the line through a and b as the fraction t, then clamps t to the segment. If a
// equals b, len2 is 0 and the distance is taken to a. Example: a=(0,0), b=(10,0), p=(15,3) gives
// t=1.5, clamped to 1, so the distance is hypot(5,3) ≈ 5.83.
double distance_to_segment(Point p, Point a, Point b) {
  double dx = b.x - a.x, dy = b.y - a.y;
  double len2 = dx * dx + dy * dy;
  double t = len2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2 : 0.0;
  t = std::clamp(t, 0.0, 1.0);
  return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

// The value is clamped to 0..1, scaled and rounded to nearest, so 0.5 gives 127.5, which becomes
// 128.
unsigned char to_byte(float c) {
  return static_cast<unsigned char>(std::lround(std::clamp(c, 0.0f, 1.0f) * 255.0f));
}

}  // namespace

Shape disc(double cx, double cy, double r) {
  return [=](double x, double y) { return std::hypot(x - cx, y - cy) < r; };
}

// The inner edge counts as part of the ring (>=), but the outer edge does not.
Shape ring(double cx, double cy, double outer, double inner) {
  return [=](double x, double y) {
    double d = std::hypot(x - cx, y - cy);
    return d < outer && d >= inner;
  };
}

// Half-open like a pixel, so rect(0,0,2,2) covers exactly pixels 0 and 1 on each axis.
Shape rect(double x0, double y0, double x1, double y1) {
  return [=](double x, double y) { return x >= x0 && x < x1 && y >= y0 && y < y1; };
}

// Taking half the width around the segment makes the ends round, because past an end t is clamped.
Shape line(Point a, Point b, double width) {
  return [=](double x, double y) { return distance_to_segment({x, y}, a, b) < width / 2; };
}

// Even-odd rule, so the winding of the corners does not matter.
Shape polygon(std::vector<Point> corners) {
  return [corners = std::move(corners)](double x, double y) {
    bool inside = false;
    // j trails i as the previous corner, so the pairs cover every edge, including the closing edge
    // from the last corner to the first.
    for (size_t i = 0, j = corners.size() - 1; i < corners.size(); j = i++) {
      const Point& a = corners[i];
      const Point& b = corners[j];
      // An edge counts only when it straddles the horizontal through y, which also makes b.y - a.y
      // nonzero. Each crossing to the right of x flips inside.
      if ((a.y > y) != (b.y > y) && x < (b.x - a.x) * (y - a.y) / (b.y - a.y) + a.x)
        inside = !inside;
    }
    return inside;
  };
}

Shape frame(double x0, double y0, double x1, double y1, double width) {
  Shape outer = rect(x0, y0, x1, y1);
  // If width reaches half the box size, the inner box is empty and the whole box is filled.
  Shape inner = rect(x0 + width, y0 + width, x1 - width, y1 - width);
  return [=](double x, double y) { return outer(x, y) && !inner(x, y); };
}

Shape unite(std::vector<Shape> parts) {
  return [parts = std::move(parts)](double x, double y) {
    // With no parts, the union contains no point.
    return std::any_of(parts.begin(), parts.end(), [&](const Shape& s) { return s(x, y); });
  };
}

Canvas::Canvas(int width, int height)
    : width_(width), height_(height), pixels_(static_cast<size_t>(width) * height, Rgba{0, 0, 0, 0}) {}

float Canvas::coverage(const Shape& shape, int x, int y) const {
  int hits = 0;
  // Samples the centres of a 4 x 4 subgrid, at offsets 0.125, 0.375, 0.625 and 0.875. 6 hits give
  // 0.375.
  for (int j = 0; j < kSamplesPerAxis; ++j)
    for (int i = 0; i < kSamplesPerAxis; ++i)
      if (shape(x + (i + 0.5) / kSamplesPerAxis, y + (j + 0.5) / kSamplesPerAxis)) ++hits;
  return static_cast<float>(hits) / (kSamplesPerAxis * kSamplesPerAxis);
}

void Canvas::fill(const Shape& shape, Rgba colour) {
  for (int y = 0; y < height_; ++y)
    for (int x = 0; x < width_; ++x) blend(x, y, colour, coverage(shape, x, y));
}

void Canvas::erase(const Shape& shape) {
  for (int y = 0; y < height_; ++y)
    for (int x = 0; x < width_; ++x) pixels_[index(x, y)].a *= 1.0f - coverage(shape, x, y);
}

// Straight-alpha "over": the new colour's weight is its alpha times the coverage.
void Canvas::blend(int x, int y, Rgba colour, float coverage) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_ || coverage <= 0) return;
  Rgba& dst = pixels_[index(x, y)];
  float a = colour.a * coverage;
  // Example: an opaque colour at coverage 0.5 gives a=0.5. Over an opaque pixel, outA is 1 and mix
  // averages the two colours. Over a transparent pixel, outA is 0.5 and mix returns the new
  // colour.
  float outA = a + dst.a * (1 - a);
  // outA is 0 only when both alphas are 0, which would divide by zero in mix.
  if (outA <= 0) return;
  auto mix = [&](float src, float old) { return (src * a + old * dst.a * (1 - a)) / outA; };
  dst = Rgba{mix(colour.r, dst.r), mix(colour.g, dst.g), mix(colour.b, dst.b), outA};
}

void Canvas::paste(const Canvas& src, int x, int y) {
  for (int j = 0; j < src.height_; ++j)
    for (int i = 0; i < src.width_; ++i)
      if (x + i < width_ && y + j < height_) pixels_[index(x + i, y + j)] = src.pixels_[src.index(i, j)];
}

std::vector<unsigned char> Canvas::bytes() const {
  std::vector<unsigned char> out;
  out.reserve(pixels_.size() * 4);
  for (const Rgba& p : pixels_) {
    // NOTE: fully transparent pixels are stored as transparent black, so linear filtering
    // at a sprite's edge never pulls in a stray colour.
    bool clear = to_byte(p.a) == 0;
    out.push_back(clear ? 0 : to_byte(p.r));
    out.push_back(clear ? 0 : to_byte(p.g));
    out.push_back(clear ? 0 : to_byte(p.b));
    out.push_back(to_byte(p.a));
  }
  return out;
}

bool write_png(const Canvas& canvas, const std::string& path) {
  // The vector overload of lodepng::encode writes 8-bit RGBA by default and returns 0 on success.
  unsigned error = lodepng::encode(path, canvas.bytes(), canvas.width(), canvas.height());
  if (error) std::fprintf(stderr, "make_resources: %s: %s\n", path.c_str(), lodepng_error_text(error));
  return error == 0;
}
