// scene_fixture.cpp: the test board with stand-in sprites, and readers of the frame's batches.
#include "scene_fixture.h"

#include <cstring>
#include <ostream>

#include "audio/audio.h"
#include "interface/interface.h"
#include "shell/shell.h"

namespace {

// Gives every fake sprite a rectangle of its own, 1/64 wide, starting at a distinct left edge.
void place(subtexture_slice& s, int slot) {
  // Slot n gets the left edge n/64 and the right edge (n+1)/64, so slot 3 spans 3/64 to 4/64; top,
  // bottom and size are shared, so only the left edge tells sprites apart.
  s.left = slot / 64.0f;
  s.right = s.left + 1 / 64.0f;
  s.top = 0.25f;
  s.bottom = 0.5f;
  s.pixelWidth = 16;
  s.pixelHeight = 16;
}

// The batches keep a packed colour word in a float slot; this reads that slot's four bytes in
// memory order as r, g, b and a.
Rgba unpack(float slot) {
  uint8_t b[4];
  std::memcpy(b, &slot, 4);
  return {b[0], b[1], b[2], b[3]};
}

}  // namespace

FakeSprites& fake_sprites() {
  // The lambda runs once, on the first call, and hands out slots in order: circles 0 to 2, inter 3
  // to 9, letters 10 to 21, then arrow, icon16 and icon17.
  static FakeSprites* s = [] {
    auto* f = new FakeSprites;  // kept to exit: bar buttons point into it
    int slot = 0;
    for (auto& c : f->circle) place(c, slot++);
    for (auto& c : f->inter) place(c, slot++);
    for (auto& c : f->letters) place(c, slot++);
    place(f->arrow, slot++);
    place(f->icon16, slot++);
    place(f->icon17, slot++);
    // One pixel wider than every other fake sprite, which is the only thing that sets icon17 apart
    // from icon16.
    f->icon17.pixelWidth = 17;
    return f;
  }();
  return *s;
}

float sprite_left(const subtexture_slice* s) { return s->left; }

void ensure_scene_board() {
  // The board is built once per process; the sprite tables and the window size are set before
  // program_init runs.
  static bool built = false;
  if (built) return;
  FakeSprites& f = fake_sprites();
  for (int i = 0; i < 3; i++) fcircle[i] = &f.circle[i];
  for (int i = 0; i < 7; i++) finter[i] = &f.inter[i];
  for (int i = 0; i < 12; i++) fletter[i] = &f.letters[i];
  farrow = &f.arrow;
  aspect = 1.5;
  surfacew = 320;
  surfaceh = 480;
  program_init();
  built = true;
}

void SceneTest::SetUp() {
  ensure_scene_board();
  ticks.store(0);
  // Set far in the past, so the hub's ten red frames after a click are over at tick 0.
  toggle_fire_at = -1000;
  mainCircle.time.store(0.0);
  mainCircle.tempo.store(0.4);
}

void SceneTest::TearDown() {
  destroy_all_chips();
  doLetters = false;
  do_grid = true;
  display_board = true;
  board_obscured = false;
  board_loading = false;
  metro_special_happening = false;
  ticks.store(0);
  // Put back, since some tests set their own chip sizes.
  chipSize = chipSizePlus = 0.0666;
}

void clear_batches() {
  const bool shown = display_board;
  // A frame with the board hidden fills no batch, so running one empties them; the flag is
  // restored afterwards.
  display_board = false;
  display_fill_batches();
  display_board = shown;
}

std::ostream& operator<<(std::ostream& os, const Rgba& c) {
  return os << "(" << c.r << ", " << c.g << ", " << c.b << ", " << c.a << ")";
}

SpriteVertex sprite_vertex(int quad, int corner) {
  // Each vertex is five floats and each quad is four vertices, so quad 1, corner 2 starts at float
  // (1*4+2)*5 = 30.
  const float* v = _scratch.data() + (quad * 4 + corner) * 5;
  return {v[0], v[1], unpack(v[2]), v[3], v[4]};
}

LineEnd line_end(int line, int end) {
  const float* v = _scratch_lines.data() + (line * 2 + end) * 3;
  return {v[0], v[1], unpack(v[2])};
}

cpVect grid_point(int i) {
  const float* v = _scratch_points.data() + i * 2;
  return cpv(v[0], v[1]);
}

Rgba packed(double r, double g, double b, double a) {
  // Each component is scaled in float and truncated, so 0.5 becomes 127.5 and then 127, and 1
  // becomes 255.
  auto byte = [](double c) { return static_cast<int>(static_cast<float>(c) * 255.0f) & 255; };
  return {byte(r), byte(g), byte(b), byte(a)};
}
