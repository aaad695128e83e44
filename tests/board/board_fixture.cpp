// board_fixture.cpp: builds the test board once and clears its chips between tests.
#include "board_fixture.h"

#include "audio/audio.h"
#include "shell/shell.h"

// The static flag makes program_init run once per test binary; aspect must be set before it, since
// the board is built from it.
void ensure_board() {
  static bool built = false;
  if (built) return;
  aspect = 1.5;
  program_init();
  built = true;
}

void BoardTest::SetUp() { ensure_board(); }

// Both the event's own type and its key member's type are set.
SDL_Event key_event(Uint8 type, SDLKey sym) {
  SDL_Event e{};
  e.type = type;
  e.key.type = type;
  e.key.keysym.sym = sym;
  return e;
}

// The list is allocated and never freed, so it stays reachable at exit; clearing it first drops
// the previous test's entries before refilling it from library.
void keep_samples_reachable() {
  static auto* kept = new std::vector<sample_inst*>;
  kept->clear();
  for (const auto& entry : library) kept->push_back(entry.second);
}

// Samples are kept reachable before the chips are destroyed, and the destroy hook is cleared so
// the next test starts without one.
void BoardTest::TearDown() {
  keep_samples_reachable();
  destroy_all_chips();
  on_chip_destroyed = nullptr;
  EXPECT_TRUE(mainCircle.chips.empty());
}

namespace {

struct KindWalk {
  unsigned kind;
  std::vector<cpVect>* out;
};

struct ShapeCheck {
  unsigned kind;
  int matching = 0;
  int other = 0;
};

// Counts each shape of the body as matching the kind or as other.
void check_shape(cpBody*, cpShape* shape, void* data) {
  auto* c = static_cast<ShapeCheck*>(data);
  (cpShapeGetCollisionType(shape) == c->kind ? c->matching : c->other)++;
}

void collect_body(cpBody* body, void* data) {
  auto* w = static_cast<KindWalk*>(data);
  ShapeCheck c{w->kind};
  cpBodyEachShape(body, check_shape, &c);
  // A body is kept only if it has at least one shape and every one of its shapes is of the kind,
  // so bodies without shapes are skipped.
  if (c.matching > 0 && c.other == 0) w->out->push_back(cpBodyGetPosition(body));
}

}  // namespace

std::vector<cpVect> body_positions_of_kind(unsigned kind) {
  std::vector<cpVect> out;
  KindWalk w{kind, &out};
  // Only the first space is walked.
  cpSpaceEachBody(spaces.front().space, collect_body, &w);
  return out;
}
