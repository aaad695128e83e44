// scene_fixture.h: the board built once without a window, with stand-in atlas sprites, and
// readers for the vertices a frame pushed into the three batches.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "board/board.h"
#include "graphics/graphics.h"
#include "scene/scene.h"

// Stand-in sprites: each has its own texture rectangle, so a quad's texture coordinates tell
// which sprite it shows.
struct FakeSprites {
  subtexture_slice circle[3], inter[7], letters[12], arrow, icon16, icon17;
};
FakeSprites& fake_sprites();

// The left edge of a fake sprite's rectangle, which identifies it.
float sprite_left(const subtexture_slice* s);

// Builds the board once (aspect 1.5, as for the 320 x 480 window) with the fake sprites in the
// scene's sprite tables.
void ensure_scene_board();

// Resets the flags and the frame counter every test may change, and removes every chip.
class SceneTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

// Empties the three batches and their counters (a frame with the board hidden).
void clear_batches();

struct Rgba {
  int r, g, b, a;
  bool operator==(const Rgba& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
};
std::ostream& operator<<(std::ostream& os, const Rgba& c);

// One vertex of the sprite batch (x, y, colour word, u, v).
struct SpriteVertex {
  float x, y;
  Rgba colour;
  float u, v;
};
SpriteVertex sprite_vertex(int quad, int corner);

// One end of a line of the line batch (x, y, colour word).
struct LineEnd {
  float x, y;
  Rgba colour;
};
LineEnd line_end(int line, int end);

// Grid point i of the point batch.
cpVect grid_point(int i);

// The colour word's bytes for components in 0..1, by the batches' packing rule.
Rgba packed(double r, double g, double b, double a);
