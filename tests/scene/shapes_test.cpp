// shapes_test.cpp: how display_object draws each kind of board shape: chips with their note
// hue, strike flash, icon and size; bars with their cells; guide points; the hub.
#include <memory>
#include <vector>

#include "audio/audio.h"
#include "board/cpcompat.h"
#include "interface/interface.h"
#include "scene_fixture.h"

namespace {

using ShapeDrawing = SceneTest;

// Tolerance for vertex positions, which are floats computed from double inputs.
constexpr float kNear = 1e-4f;

// A chip is reached through the body of its pick shape.
guichip* chip_of(cpShape* pick) { return chip_of_body(cpShapeGetBody(pick)); }

// Draws one shape alone into freshly emptied batches.
void draw_alone(cpShape* shape) {
  clear_batches();
  display_object(shape, nullptr);
}

// A body with one shape, outside any space: display_object reads only the shape and its body.
struct LooseShape {
  cpBody* body;
  cpShape* shape;
  LooseShape(cpVect pos, bodydata* owner, cpShape* (*make)(cpBody*), unsigned kind) {
    // An infinite body needs no mass; the owner pointer is what display_object reads as the
    // shape's data, either bar data or null.
    body = cpBodyNewInfinite();
    cpBodySetPosition(body, pos);
    cpBodySetUserData(body, owner);
    shape = make(body);
    cpShapeSetKind(shape, kind);
  }
  ~LooseShape() {
    // The shape is freed before the body it hangs on.
    cpShapeFree(shape);
    cpBodyFree(body);
  }
};

// Radius 0.0666, the default chip size that TearDown restores.
cpShape* circle_0666(cpBody* b) { return cpCircleShapeNew(b, 0.0666, cpvzero); }

cpShape* bar_box(cpBody* b) {
  // Half width 1/1.5, or about 0.6667, the board's half width at aspect 1.5; the box is 0.2 tall
  // around the body's position.
  const double x = 1 / 1.5;
  const cpVect corners[4] = {cpv(-x, -0.1), cpv(-x, 0.1), cpv(x, 0.1), cpv(x, -0.1)};
  return cpPolyShapeNew53(b, 4, corners);
}

// Corner k of a quad drawn over (x1, y1) .. (x2, y2), in the batches' corner order.
cpVect corner(double x1, double y1, double x2, double y2, int k) {
  // Callers pass y1 above y2, so the order is bottom-left, top-left, top-right, bottom-right.
  const cpVect c[4] = {cpv(x1, y2), cpv(x1, y1), cpv(x2, y1), cpv(x2, y2)};
  return c[k];
}

void expect_quad(int quad, double x1, double y1, double x2, double y2, const char* what) {
  for (int k = 0; k < 4; k++) {
    const SpriteVertex v = sprite_vertex(quad, k);
    const cpVect want = corner(x1, y1, x2, y2, k);
    EXPECT_NEAR(v.x, want.x, kNear) << what << " corner " << k;
    EXPECT_NEAR(v.y, want.y, kNear) << what << " corner " << k;
  }
}

// --- Sprites and chips ---

TEST_F(ShapeDrawing, SimpleSpriteIsASquareAtFullValue) {
  clear_batches();
  const subtexture_slice* icon = &fake_sprites().letters[5];
  // The centre is (0.25, -0.5) with half side 0.125, which gives x from 0.125 to 0.375 and y from
  // -0.625 to -0.375; hue 240 at 1 is pure blue.
  simpleDrawSprite(0.25, -0.5, 0.125, 240, 1, &fake_sprites().letters[5]);
  // The fifth argument acts as saturation: hue 60 at 0.5 keeps red and green at 1 and lifts blue
  // to 0.5.
  simpleDrawSprite(0, 0, 0.125, 60, 0.5, &fake_sprites().letters[5]);
  simpleDrawSprite(0, 0, 0.125, 60, 0.5, nullptr);
  ASSERT_EQ(pushed, 2) << "nothing is pushed without an icon";
  // Two quads, each four vertices of five floats.
  ASSERT_EQ(_scratch.size(), 2u * 20);
  expect_quad(0, 0.125, -0.375, 0.375, -0.625, "sprite");
  // Texture corners follow the position corners, so the bottom edge of the rectangle goes with the
  // lower vertices.
  const float uv[4][2] = {{icon->left, icon->bottom}, {icon->left, icon->top},
                          {icon->right, icon->top}, {icon->right, icon->bottom}};
  for (int k = 0; k < 4; k++) {
    EXPECT_EQ(sprite_vertex(0, k).colour, packed(0, 0, 1, 1)) << k;
    EXPECT_EQ(sprite_vertex(0, k).u, uv[k][0]) << k;
    EXPECT_EQ(sprite_vertex(0, k).v, uv[k][1]) << k;
  }
  EXPECT_EQ(sprite_vertex(1, 0).colour, packed(1, 1, 0.5, 1));
}

TEST_F(ShapeDrawing, ChipHueByNote) {
  const struct {
    int note;
    Rgba colour;
  } cases[] = {
      {-19, {255, 0, 0, 255}},   {0, {0, 255, 28, 255}},    {26, {255, 0, 255, 255}},
      {60, {255, 0, 255, 255}},  {-20, {255, 0, 0, 255}},   {-100, {255, 0, 0, 255}},
  };
  // A thousand frames after the strike at frame 0, so the white flash is long over.
  ticks.store(1000);  // long after the chip's last strike at frame 0
  for (const auto& c : cases) {
    cpShape* pick = make_chip(cpv(0.2, 0.2), chip_payload(c.note, nullptr), false, 77);
    draw_alone(pick);
    ASSERT_EQ(pushed, 1);
    for (int k = 0; k < 4; k++) EXPECT_EQ(sprite_vertex(0, k).colour, c.colour) << c.note;
    // Removing the chip makes the next case's chip the only one.
    destroy_all_chips();
  }
}

TEST_F(ShapeDrawing, StruckChipFadesFromWhiteOverTenFrames) {
  cpShape* pick = make_chip(cpv(0.2, 0.2), chip_payload(-19, nullptr), false, 5);
  const int T = 500;
  chip_of(pick)->struck.store(T);
  for (int k = 0; k <= 12; k++) {
    ticks.store(T + k);
    draw_alone(pick);
    // The saturation climbs by a tenth a frame, so at T+3 this red chip is packed(1, 0.7, 0.7, 1),
    // and it holds full red from T+10 on.
    const double sat = k < 10 ? k / 10.0 : 1.0;
    EXPECT_EQ(sprite_vertex(0, 0).colour, packed(1, 1 - sat, 1 - sat, 1)) << "frame T+" << k;
  }
  ticks.store(T);
  draw_alone(pick);
  EXPECT_EQ(sprite_vertex(0, 0).colour, packed(1, 1, 1, 1)) << "white in the frame it sounds";
}

TEST_F(ShapeDrawing, ChipIconRule) {
  FakeSprites& f = fake_sprites();
  sample_inst with_icon, without_icon;
  with_icon.icon = &f.icon16;
  const struct {
    int note;
    sample_inst* sample;
    bool letters;
    subtexture_slice* icon;
  } cases[] = {
      {-1, nullptr, true, &f.letters[11]},  {12, nullptr, true, &f.letters[0]},
      {40, nullptr, true, &f.letters[4]},   {-13, nullptr, true, &f.letters[11]},
      {40, nullptr, false, &f.circle[0]},   {-1, &with_icon, true, &f.icon16},
      {3, &with_icon, false, &f.icon16},    {3, &without_icon, true, &f.letters[3]},
      {3, &without_icon, false, &f.circle[0]},
  };
  for (const auto& c : cases) {
    doLetters = c.letters;
    cpShape* pick = make_chip(cpv(-0.2, 0.1), chip_payload(c.note, c.sample), false, 8);
    draw_alone(pick);
    ASSERT_EQ(pushed, 1);
    // Corner 0 carries the rectangle's left and bottom and corner 2 its right and top, so these
    // two corners pin the whole rectangle.
    EXPECT_EQ(sprite_vertex(0, 0).u, sprite_left(c.icon)) << "note " << c.note;
    EXPECT_EQ(sprite_vertex(0, 0).v, c.icon->bottom) << "note " << c.note;
    EXPECT_EQ(sprite_vertex(0, 2).u, c.icon->right) << "note " << c.note;
    EXPECT_EQ(sprite_vertex(0, 2).v, c.icon->top) << "note " << c.note;
    destroy_all_chips();
  }
}

TEST_F(ShapeDrawing, ChipSizeAndOversizeChip) {
  chipSize = 0.05;
  chipSizePlus = 0.07;
  sample_inst big, small;
  big.icon = &fake_sprites().icon17;
  small.icon = &fake_sprites().icon16;
  const struct {
    sample_inst* sample;
    double r;
  } cases[] = {{nullptr, 0.05}, {&small, 0.05}, {&big, 0.07}};
  for (const auto& c : cases) {
    cpShape* pick = make_chip(cpv(0.3, -0.2), chip_payload(0, c.sample), false, 3);
    draw_alone(pick);
    // The chip's centre plus r is passed as y1, the upper edge.
    expect_quad(0, 0.3 - c.r, -0.2 + c.r, 0.3 + c.r, -0.2 - c.r, "chip");
    destroy_all_chips();
  }
}

TEST_F(ShapeDrawing, PickCircleWithoutChipIsAWhiteCircleOfItsOwnRadius) {
  // With no chip as owner, the pick circle draws with its shape's own radius, in white with
  // circle[0].
  LooseShape loose(cpv(0.1, 0.2), nullptr, circle_0666, kind_pick);
  draw_alone(loose.shape);
  ASSERT_EQ(pushed, 1);
  expect_quad(0, 0.1 - 0.0666, 0.2 + 0.0666, 0.1 + 0.0666, 0.2 - 0.0666, "loose pick");
  EXPECT_EQ(sprite_vertex(0, 0).colour, packed(1, 1, 1, 1));
  EXPECT_EQ(sprite_vertex(0, 0).u, sprite_left(&fake_sprites().circle[0]));
}

TEST_F(ShapeDrawing, ChipCoreCircleDrawsNothing) {
  cpShape* pick = make_chip(cpv(0.3, 0.3), chip_payload(0, nullptr), false, 4);
  // shapes[0] is the chip's core circle, and it adds nothing to any of the three batches.
  draw_alone(chip_of(pick)->shapes[0]);
  EXPECT_EQ(pushed + pushed_lines + pushed_points, 0);
}

// --- Bars ---

struct TestBar {
  onebardata* data = new onebardata;  // owns its buttons
  explicit TestBar(int buttons) {
    for (int i = 0; i < buttons; i++) {
      auto* b = new barbutton;
      b->icon = &fake_sprites().inter[i % 7];
      // Its low byte is i, so on a little-endian machine the word read in memory order gives (i,
      // 3, 2, 1), as the bar test expects.
      b->colour = 0x01020300u + static_cast<unsigned>(i);
      data->buttons.push_back(b);
    }
  }
  ~TestBar() { delete data; }
};

TEST_F(ShapeDrawing, FiveButtonBarCellsSeparatorsAndIcons) {
  TestBar bar(5);
  LooseShape box(cpv(0, -0.9), bar.data, bar_box, kind_bar);
  draw_alone(box.shape);
  // The four outline sides come first, then one separator per button.
  ASSERT_EQ(pushed_lines, 4 + 5);
  ASSERT_EQ(pushed, 5);
  // The 4/3-wide box splits into five cells of 0.2667 each; every separator sits on a cell's left
  // edge, so separator 1 is at -0.6667 + 0.2667 = -0.4.
  const double separators[5] = {-0.6667, -0.4, -0.1333, 0.1333, 0.4};
  const double w = 0.2666667, half = 0.0666667;  // the cell, and half an icon's side
  for (int i = 0; i < 5; i++) {
    const LineEnd top = line_end(4 + i, 0), bottom = line_end(4 + i, 1);
    EXPECT_NEAR(top.x, separators[i], kNear) << i;
    EXPECT_NEAR(bottom.x, separators[i], kNear) << i;
    // A separator runs the bar's full height, 0.1 either side of its centre at -0.9.
    EXPECT_NEAR(top.y, -0.8, kNear) << i;
    EXPECT_NEAR(bottom.y, -1.0, kNear) << i;
    EXPECT_EQ(top.colour, packed(1, 1, 1, 1));
    const double cx = separators[i] + w / 2;
    expect_quad(i, cx - half, -0.9 + half, cx + half, -0.9 - half, "button icon");
    const SpriteVertex v = sprite_vertex(i, 1);
    EXPECT_EQ(v.colour, (Rgba{i, 3, 2, 1})) << "the button's colour word, bytes in memory order";
    EXPECT_EQ(v.u, fake_sprites().inter[i].left) << i;
    // Corner 1 is top-left; the top texture edge there means the icon is not flipped.
    EXPECT_EQ(v.v, fake_sprites().inter[i].top) << "upright icon " << i;
  }
}

TEST_F(ShapeDrawing, BarOutlineIsTheClosedBox) {
  TestBar bar(0);
  LooseShape box(cpv(0, 0.9), bar.data, bar_box, kind_bar);
  draw_alone(box.shape);
  ASSERT_EQ(pushed_lines, 4) << "a bar without buttons draws only its outline";
  EXPECT_EQ(pushed, 0);
  for (int i = 0; i < 4; i++) {
    // Each side must end where the next one begins, which closes the box.
    const LineEnd a = line_end(i, 0), b = line_end(i, 1), next = line_end((i + 1) % 4, 0);
    EXPECT_NEAR(std::fabs(a.x), 0.6667, kNear);
    EXPECT_TRUE(std::fabs(a.y - 0.8) < kNear || std::fabs(a.y - 1.0) < kNear) << a.y;
    EXPECT_TRUE(a.x == b.x || a.y == b.y) << "sides are axis-aligned";
    EXPECT_EQ(b.x, next.x);
    EXPECT_EQ(b.y, next.y);
    EXPECT_EQ(a.colour, packed(1, 1, 1, 1));
  }
}

TEST_F(ShapeDrawing, NoBarWhileVeiledOrWithoutBarData) {
  TestBar bar(3);
  LooseShape box(cpv(0, -0.9), bar.data, bar_box, kind_bar);
  // While the veil is up, a bar draws nothing.
  board_obscured = true;
  draw_alone(box.shape);
  EXPECT_EQ(pushed + pushed_lines, 0);
  board_obscured = false;
  // A bar shape whose body carries no bar data draws nothing either.
  LooseShape orphan(cpv(0, -0.9), nullptr, bar_box, kind_bar);
  draw_alone(orphan.shape);
  EXPECT_EQ(pushed + pushed_lines, 0);
}

// The real interface bar, as make_bar built it, with seven buttons of our own.
TEST_F(ShapeDrawing, InterfaceBarShowsItsSevenIconsLeftToRight) {
  TestBar seven(7);
  // The swap in and back lets interface_bar keep its own buttons and lets TestBar delete only its
  // own.
  std::swap(interface_bar->buttons, seven.data->buttons);
  display_fill_batches();
  std::swap(interface_bar->buttons, seven.data->buttons);
  std::vector<int> order;
  std::vector<float> centres;
  for (int q = 0; q < pushed; q++) {
    for (int i = 0; i < 7; i++) {
      // The whole board is drawn, so only quads showing an inter sprite are counted; the sprite's
      // left edge tells which button each quad is.
      if (sprite_vertex(q, 0).u != fake_sprites().inter[i].left) continue;
      order.push_back(i);
      centres.push_back((sprite_vertex(q, 0).x + sprite_vertex(q, 2).x) / 2);
      EXPECT_NEAR((sprite_vertex(q, 0).y + sprite_vertex(q, 1).y) / 2, 0.9, kNear);
      EXPECT_GT(sprite_vertex(q, 1).y, sprite_vertex(q, 0).y) << "upright";
    }
  }
  ASSERT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
  // Seven equal cells across 4/3, so button 0 is centred at -2/3 + 0.5*(4/3)/7, about -0.5714.
  for (int i = 0; i < 7; i++) EXPECT_NEAR(centres[i], -2 / 3.0 + (i + 0.5) * (4 / 3.0) / 7, kNear);
}

// --- Guide points and the hub ---

TEST_F(ShapeDrawing, GuidePointOnlyWithGridSnapping) {
  LooseShape guide(cpv(0.2, -0.4), nullptr, circle_0666, kind_guide);
  draw_alone(guide.shape);
  ASSERT_EQ(pushed_points, 1);
  // A guide adds one uncoloured point and nothing to the other batches, and it adds it only while
  // grid snapping is on.
  ASSERT_EQ(_scratch_points.size(), 2u) << "x and y only, uncoloured";
  EXPECT_NEAR(grid_point(0).x, 0.2, kNear);
  EXPECT_NEAR(grid_point(0).y, -0.4, kNear);
  EXPECT_EQ(pushed + pushed_lines, 0);
  do_grid = false;
  draw_alone(guide.shape);
  EXPECT_EQ(pushed_points, 0);
  EXPECT_TRUE(_scratch_points.empty());
}

TEST_F(ShapeDrawing, HubTwoLayersAtTheOriginRedForTenFramesAfterAClick) {
  // The hub is drawn at the origin whatever its body's position, with the default chip size.
  LooseShape hub(cpv(0.3, 0.3), nullptr, circle_0666, kind_arm);
  const int T = 200;
  toggle_fire_at = T;
  const struct {
    int ticks;
    float red;
  } cases[] = {{T, 1}, {T + 1, 1}, {T + 9, 1}, {T + 10, 0}, {T + 500, 0}};
  for (const auto& c : cases) {
    ticks.store(c.ticks);
    draw_alone(hub.shape);
    ASSERT_EQ(pushed, 2);
    expect_quad(0, -0.0666, 0.0666, 0.0666, -0.0666, "lower layer");
    expect_quad(1, -0.0666, 0.0666, 0.0666, -0.0666, "upper layer");
    EXPECT_EQ(sprite_vertex(0, 0).colour, packed(1, 1, 1, 1));
    EXPECT_EQ(sprite_vertex(0, 0).u, fake_sprites().circle[1].left);
    EXPECT_EQ(sprite_vertex(1, 0).colour, packed(c.red, 0, 0, 1)) << "ticks T+" << c.ticks - T;
    EXPECT_EQ(sprite_vertex(1, 0).u, fake_sprites().circle[2].left);
  }
}

}  // namespace
