// index_test.cpp: the board's hit index against a search over every chip, on random boards,
// stacks of chips on one spot, and boards whose chips the pointer dragged, copied, deleted and
// re-pitched: a pick finds the nearest chip (among chips at one spot, the one added last), and
// every chip is found where it is now, with its note and cycle time, and nowhere else; the
// frame draws the chips at each spot in the order they were added, so the chip a pick takes
// there is the one drawn on top.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "board/board_internal.h"
#include "graphics/graphics.h"
#include "interface/pointer_fixture.h"
#include "scene/scene.h"

namespace {

using Index = PointerTest;

// What the board should hold: every chip's id in the order the chips were made, with the
// position and note each should have now.
struct Model {
  struct Chip {
    cpVect pos;
    int note;
  };
  std::vector<int> order;
  std::map<int, Chip> chips;

  void add(int id, cpVect pos, int note) {
    order.push_back(id);
    chips[id] = Chip{pos, note};
  }
  void remove(int id) {
    chips.erase(id);
    order.erase(std::find(order.begin(), order.end(), id));
  }
};

cpVect body_pos(int id) { return cpBodyGetPosition(mainCircle.chips.at(id)); }

// The chips whose pick circle holds p strictly inside, by a look at every chip, in the order
// they were made.
std::vector<int> brute_hits(const Model& m, cpVect p) {
  std::vector<int> hits;
  for (int id : m.order)
    if (cpvdist(p, body_pos(id)) - kPickRadius < 0.0) hits.push_back(id);
  return hits;
}

// The nearest of them; of chips at one distance, the one made last. 0 for none.
int brute_pick(const Model& m, cpVect p) {
  int best = 0;
  double best_d = 0.0;
  for (int id : brute_hits(m, p)) {
    const double d = cpvlengthsq(cpvsub(p, body_pos(id)));
    if (!best || d <= best_d) {
      best = id;
      best_d = d;
    }
  }
  return best;
}

void collect_pick(cpShape* shape, void* data) {
  if (cpShapeGetCollisionType(shape) == kind_pick)
    static_cast<std::vector<int>*>(data)->push_back(chip_of_pick(shape)->id);
}

// The chips whose pick circle the index says holds p.
std::vector<int> index_hits(cpVect p) {
  std::vector<int> hits;
  cpSpacePointQuery53(spaces.front().space, p, CP_ALL_CATEGORIES, 0, collect_pick, &hits);
  return hits;
}

int index_pick(cpVect p) {
  cpShape* pick = board_pick(p, kind_pick);
  return pick ? chip_of_pick(pick)->id : 0;
}

// The index against the search over every chip at p: the same chips hold p, the same wins.
void expect_index_agrees(const Model& m, cpVect p, const std::string& where) {
  std::vector<int> want = brute_hits(m, p), got = index_hits(p);
  std::sort(want.begin(), want.end());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, want) << where << " at (" << p.x << ", " << p.y << ")";
  EXPECT_EQ(index_pick(p), brute_pick(m, p)) << where << " at (" << p.x << ", " << p.y << ")";
}

// Where the frame draws a chip at p: its sprite's top left corner, as the scene computes it.
using Spot = std::pair<float, float>;
Spot sprite_spot(cpVect p) {
  return {static_cast<float>(p.x - chipSize), static_cast<float>(p.y + chipSize)};
}

// The colour word of a chip of this note drawn at full saturation (not just struck).
unsigned colour_of(int note) {
  double r, g, b;
  HSVtoRGB(&r, &g, &b, chip_payload(note, nullptr).h(), 1.0, 1.0);
  return colourWord(static_cast<float>(r), static_cast<float>(g), static_cast<float>(b), 1.0f);
}

// The colours of the sprites the frame draws, spot by spot, in the order it draws them.
std::map<Spot, std::vector<unsigned>> drawn_sprites() {
  static subtexture_slice chip_sprite;  // the scene is not prepared: a stand-in sprite
  if (!fcircle[0]) fcircle[0] = &chip_sprite;
  ticks.store(ticks.load() + 1000);  // no chip is flashing from a strike
  display_fill_batches();
  std::map<Spot, std::vector<unsigned>> drawn;
  for (int q = 0; q < pushed; q++) {
    const float* corner = _scratch.data() + (q * 4 + 1) * 5;  // (x1, y1), colour word, u, v
    unsigned word;
    std::memcpy(&word, &corner[2], sizeof word);
    drawn[{corner[0], corner[1]}].push_back(word);
  }
  return drawn;
}

// The frame draws the chips at each spot in the order they were made, the chip a pick there
// takes last, on top of the others.
void expect_drawn_in_order(const Model& m, const std::string& where) {
  std::map<Spot, std::vector<unsigned>> want;
  std::map<Spot, cpVect> at;
  for (int id : m.order) {
    const Spot spot = sprite_spot(body_pos(id));
    want[spot].push_back(colour_of(m.chips.at(id).note));
    at[spot] = body_pos(id);
  }
  std::map<Spot, std::vector<unsigned>> drawn = drawn_sprites();
  for (const auto& [spot, colours] : want) {
    const cpVect p = at[spot];
    ASSERT_EQ(drawn[spot], colours) << where << ": chips at (" << p.x << ", " << p.y << ")";
    const int picked = index_pick(p);
    ASSERT_NE(picked, 0) << where;
    EXPECT_EQ(colour_of(chip_of_body(mainCircle.chips.at(picked))->payload.note.load()),
              drawn[spot].back())
        << where << ": the chip picked at (" << p.x << ", " << p.y << ") is not drawn on top";
  }
}

// The board holds exactly the model's chips, each where and as the model says, timed by
// where it is.
void expect_board_is(const Model& m, const std::string& where) {
  ASSERT_EQ(mainCircle.chips.size(), m.chips.size()) << where;
  for (const auto& [id, want] : m.chips) {
    ASSERT_EQ(mainCircle.chips.count(id), 1u) << where << ": chip " << id;
    const cpVect at = body_pos(id);
    EXPECT_NEAR(at.x, want.pos.x, 1e-6) << where << ": chip " << id;
    EXPECT_NEAR(at.y, want.pos.y, 1e-6) << where << ": chip " << id;
    const guichip* c = chip_of_body(mainCircle.chips.at(id));
    EXPECT_EQ(c->payload.note.load(), want.note) << where << ": chip " << id;
    EXPECT_EQ(c->time.load(), vectToTime(at)) << where << ": chip " << id;
  }
}

enum Action { kDrag, kCopy, kDelete, kWheelUp, kWheelDown };

struct Row {
  const char* name;
  int spread;                   // chips at random places
  int stacks, per_stack;        // chips on a few spots
  std::vector<Action> actions;  // drawn from at random, `steps` times
  int steps;
};

class Board {
 public:
  Board(const Row& row, unsigned seed) : row_(row), rng_(seed) {}

  void build() {
    for (int i = 0; i < row_.spread; i++) make(cpv(coord(), coord()));
    for (int s = 0; s < row_.stacks; s++) {
      const cpVect spot = cpv(coord(), coord());
      spots_.push_back(spot);
      for (int i = 0; i < row_.per_stack; i++) make(spot);
    }
    program_update();
  }

  // One pointer action on a chip chosen at random, as the model expects it to end; then the
  // frame's update. Returns the places it concerned (where it pressed, and where it dropped).
  std::vector<cpVect> act() {
    const Action a = row_.actions[rng_() % row_.actions.size()];
    const int chosen = model.order[rng_() % model.order.size()];
    const int x = px(body_pos(chosen).x), y = py(body_pos(chosen).y);
    const int picked = brute_pick(model, board_of(x, y));
    const auto [tx, ty] = target();
    switch (a) {
      case kWheelUp:
      case kWheelDown: {
        const int button = a == kWheelUp ? SDL_BUTTON_WHEELUP : SDL_BUTTON_WHEELDOWN;
        press(x, y, button);
        release(x, y, button);
        model.chips[picked].note += a == kWheelUp ? 1 : -1;
        break;
      }
      case kDelete:
        press(x, y);
        motion(100, py(-0.9));
        release(100, py(-0.9));
        model.remove(picked);
        break;
      case kDrag:
        press(x, y);
        motion(tx, ty);
        release(tx, ty);
        model.chips[picked].pos = board_of(tx, ty);
        break;
      case kCopy: {
        const std::set<int> before = ids();
        press(x, y, SDL_BUTTON_RIGHT);
        motion(tx, ty, SDL_BUTTON_RMASK);
        release(tx, ty, SDL_BUTTON_RIGHT);
        for (int id : ids())
          if (!before.count(id)) model.add(id, board_of(tx, ty), model.chips[picked].note);
        break;
      }
    }
    program_update();
    return {board_of(x, y), board_of(tx, ty), body_pos_or(picked, board_of(x, y))};
  }

  // Query points: every place that holds a chip, the stacks' spots and random places.
  std::vector<cpVect> probes() {
    std::vector<cpVect> points = spots_;
    for (int id : model.order) points.push_back(body_pos(id));
    for (int i = 0; i < 200; i++) points.push_back(cpv(coord(), coord()));
    auto before = [](cpVect a, cpVect b) { return a.x < b.x || (a.x == b.x && a.y < b.y); };
    std::sort(points.begin(), points.end(), before);
    points.erase(std::unique(points.begin(), points.end(), cpveql), points.end());
    return points;
  }

  Model model;

 private:
  const Row& row_;
  std::mt19937 rng_;
  std::vector<cpVect> spots_;

  double coord() { return std::uniform_real_distribution<double>(-0.6, 0.6)(rng_); }

  void make(cpVect at) {
    const int note = static_cast<int>(rng_() % 36) - 19;
    cpShape* pick = make_chip(at, chip_payload(note, nullptr), false, random_chip_id());
    model.add(chip_of_pick(pick)->id, at, note);
  }

  // Where a drag ends: a stack's spot half the time, else a random pixel of the board.
  std::pair<int, int> target() {
    if (!spots_.empty() && rng_() % 2) {
      const cpVect spot = spots_[rng_() % spots_.size()];
      return {px(spot.x), py(spot.y)};
    }
    return {px(coord()), py(coord())};
  }

  static std::set<int> ids() {
    std::set<int> all;
    for (const auto& entry : mainCircle.chips) all.insert(entry.first);
    return all;
  }

  static cpVect body_pos_or(int id, cpVect otherwise) {
    return mainCircle.chips.count(id) ? body_pos(id) : otherwise;
  }
};

TEST_F(Index, PicksTheNearestChipAndFindsEveryChipWhereItIsNow) {
  do_grid = false;  // a drag puts the chip where it is released
  doPlayFeedback = false;
  const std::vector<Action> all = {kDrag, kCopy, kDelete, kWheelUp, kWheelDown};
  const Row rows[] = {
      {"random board", 400, 0, 0, {}, 0},
      {"one stack", 20, 1, 1500, {}, 0},
      {"stacks and spread chips", 150, 4, 150, {}, 0},
      {"drags onto and off stacks", 100, 3, 120, {kDrag}, 120},
      {"wheel over stacks", 100, 2, 100, {kWheelUp, kWheelDown}, 60},
      {"copies and deletions", 100, 2, 100, {kCopy, kDelete}, 80},
      {"everything", 150, 3, 80, all, 150},
  };
  unsigned seed = 1;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Board board(row, seed++);
    board.build();
    for (int step = 0; step < row.steps && !HasFailure(); step++) {
      const std::string where = std::string(row.name) + ", step " + std::to_string(step);
      for (cpVect p : board.act()) expect_index_agrees(board.model, p, where);
      expect_board_is(board.model, where);
      expect_drawn_in_order(board.model, where);
    }
    for (cpVect p : board.probes()) expect_index_agrees(board.model, p, row.name);
    expect_drawn_in_order(board.model, row.name);
    destroy_all_chips();
  }
}

}  // namespace
