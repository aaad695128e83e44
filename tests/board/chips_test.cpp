// chips_test.cpp: chip payloads, the cycle position of a point, chip creation and
// destruction with their chip-map entries, random ids and random chips.
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio.h"
#include "documents/documents.h"
#include "board_fixture.h"
#include "graphics/graphics.h"
#include "scene/scene.h"

namespace {

using Chips = BoardTest;

// The expected times run clockwise from three o'clock in y-up coordinates: (0, -1) is a quarter
// turn and (-1, 1) is 0.625. The edge rows pin that the zero vector gives 0, a y of -0.0 gives
// 0.5, and a y of -1e-300 gives 0.0 rather than a value just under 1. Every result must stay in
// [0, 1).
TEST(VectToTime, ClockwiseFromThreeOClock) {
  const struct {
    cpVect v;
    double t;
  } cases[] = {
      {cpv(1, 0), 0.0},    {cpv(0, -1), 0.25}, {cpv(-1, 0), 0.5},  {cpv(0, 1), 0.75},
      {cpv(0, 0), 0.0},    {cpv(1, -1), 0.125}, {cpv(-1, 1), 0.625}, {cpv(0.2, 0), 0.0},
      {cpv(-1, -0.0), 0.5}, {cpv(1, -1e-300), 0.0},
  };
  for (const auto& c : cases) {
    const double t = vectToTime(c.v);
    EXPECT_DOUBLE_EQ(t, c.t) << "(" << c.v.x << ", " << c.v.y << ")";
    EXPECT_GE(t, 0.0);
    EXPECT_LT(t, 1.0);
  }
}

// The hues step by 20/3 per note from 0 at note -19, so note 0 is 19 × 20/3 ≈ 126.67 and note 26
// is 45 × 20/3 = 300. Anything above 26 stays at 300, while below -19 the hue keeps falling past
// zero: -100 gives -81 steps.
TEST(PayloadHue, TableOfNotes) {
  const struct {
    int note;
    double hue;
  } cases[] = {
      {-19, 0.0}, {0, 126.66666666666666}, {25, 293.3333333333333}, {26, 300.0},
      {1000, 300.0}, {-20, -6.666666666666666}, {-100, -81 * 6.666666666666666},
  };
  for (const auto& c : cases) EXPECT_EQ(chip_payload(c.note, nullptr).h(), c.hue) << c.note;
}

// Fake atlas images: the payload rules only compare pointers and read pixelWidth.
struct FakeSprites {
  // The addresses of these slices and samples are all the icon rules see. Only the three icon
  // slices get a pixelWidth, and plain has no icon.
  subtexture_slice circle, letters[12], icon16, icon17, icon18;
  sample_inst plain, with16, with17, with18;
  FakeSprites() {
    icon16.pixelWidth = 16;
    icon17.pixelWidth = 17;
    icon18.pixelWidth = 18;
    with16.icon = &icon16;
    with17.icon = &icon17;
    with18.icon = &icon18;
  }
};

// The sprites are made once on first use and never deleted. That keeps the pointers that tests put
// into fcircle, fletter and payloads valid for the whole run.
FakeSprites& sprites() {
  static FakeSprites* s = new FakeSprites;
  return *s;
}

class PayloadSprites : public ::testing::Test {
 protected:
  // The payload's icon is read from the globals fcircle and fletter, so the fakes are installed
  // there before each test.
  void SetUp() override {
    fcircle[0] = &sprites().circle;
    for (int i = 0; i < 12; i++) fletter[i] = &sprites().letters[i];
  }
  // Each global is put back to null or off, so tests outside this fixture see no fake sprites and
  // no letters.
  void TearDown() override {
    fcircle[0] = nullptr;
    for (auto*& f : fletter) f = nullptr;
    doLetters = false;
  }
};

// Letters are indexed by the note taken modulo 12 into 0..11: -1 and -13 give 11, -12 gives 0 and
// 40 gives 4. A sample with an icon wins over both letters and the circle. A sample without one
// falls back as if there were no sample.
TEST_F(PayloadSprites, IconRules) {
  FakeSprites& s = sprites();
  const struct {
    int note;
    sample_inst* sample;
    bool letters;
    subtexture_slice* expect;
  } cases[] = {
      {0, nullptr, false, &s.circle},        {0, nullptr, true, &s.letters[0]},
      {-1, nullptr, true, &s.letters[11]},   {-12, nullptr, true, &s.letters[0]},
      {-13, nullptr, true, &s.letters[11]},  {40, nullptr, true, &s.letters[4]},
      {3, &s.plain, true, &s.letters[3]},    {3, &s.plain, false, &s.circle},
      {3, &s.with17, false, &s.icon17},      {3, &s.with17, true, &s.icon17},
  };
  for (const auto& c : cases) {
    doLetters = c.letters;
    EXPECT_EQ(chip_payload(c.note, c.sample).icon(), c.expect)
        << "note " << c.note << " letters " << c.letters;
  }
}

// Oversize turns on only for a pixelWidth of exactly 17. Neither 16 nor 18 triggers it, and
// neither does a missing sample or a missing icon.
TEST_F(PayloadSprites, OversizeOnlyForA17PixelIcon) {
  FakeSprites& s = sprites();
  EXPECT_FALSE(chip_payload(0, nullptr).oversize());
  EXPECT_FALSE(chip_payload(0, &s.plain).oversize());
  EXPECT_FALSE(chip_payload(0, &s.with16).oversize());
  EXPECT_TRUE(chip_payload(0, &s.with17).oversize());
  EXPECT_FALSE(chip_payload(0, &s.with18).oversize());
}

// The chip sits straight below the centre, so its time is the quarter turn 0.25 that vectToTime
// gives for (0, -1). Making it bumps the shared generation counter by exactly one and stamps the
// chip with the new value.
TEST_F(Chips, MakeChipRegistersACompleteChip) {
  FakeSprites& s = sprites();
  const unsigned gen = chip::updated_gen;
  cpShape* pick = make_chip(cpv(0, -0.3), chip_payload(7, &s.with17), false, 1234);
  ASSERT_NE(pick, nullptr);
  ASSERT_EQ(mainCircle.chips.count(1234), 1u);
  cpBody* body = mainCircle.chips[1234];
  EXPECT_EQ(cpShapeGetBody(pick), body);
  guichip* c = chip_of_body(body);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->kind, kind_chip);
  EXPECT_EQ(c->id, 1234);
  EXPECT_EQ(c->payload.note.load(), 7);
  EXPECT_EQ(c->payload.sample.load(), &s.with17);
  EXPECT_EQ(c->time.load(), 0.25);
  EXPECT_EQ(c->updated, gen + 1);
  EXPECT_EQ(chip::updated_gen, gen + 1);
  EXPECT_TRUE(c->oversize);
  EXPECT_FALSE(c->feedback.load());
  EXPECT_EQ(c->struck.load(), 0);
  EXPECT_TRUE(cpveql(cpBodyGetPosition(body), cpv(0, -0.3)));
  // A chip has two circles on one body. The inner chip circle has radius 0.0333 and the outer pick
  // circle 0.0666, and make_chip returns the pick.
  ASSERT_EQ(c->shapes.size(), 2u);
  EXPECT_EQ(cpShapeGetCollisionType(c->shapes[0]), unsigned(kind_chip));
  EXPECT_EQ(cpCircleShapeGetRadius(c->shapes[0]), 0.0333);
  EXPECT_EQ(c->shapes[1], pick);
  EXPECT_EQ(cpShapeGetCollisionType(pick), unsigned(kind_pick));
  EXPECT_EQ(cpCircleShapeGetRadius(pick), 0.0666);
  // Both circles are in the index at once, before any re-hash.
  EXPECT_EQ(board_pick(cpv(0.05, -0.3), kind_pick), pick);
  EXPECT_EQ(board_pick(cpv(0.05, -0.3), kind_chip), nullptr);
  EXPECT_EQ(board_pick(cpv(0.02, -0.3), kind_chip), c->shapes[0]);
}

// Feedback is set only when the caller asks for it and doPlayFeedback is on; either one off gives
// no feedback. Each case gets its own id, so all four chips coexist at one spot.
TEST_F(Chips, FeedbackOnlyWhenAskedAndPlayOnTouchIsOn) {
  const struct {
    bool asked, playOnTouch, expect;
  } cases[] = {{true, true, true}, {true, false, false}, {false, true, false},
               {false, false, false}};
  int id = 1;
  for (const auto& c : cases) {
    doPlayFeedback = c.playOnTouch;
    cpShape* pick = make_chip(cpv(0.3, 0.3), chip_payload(0, nullptr), c.asked, id++);
    EXPECT_EQ(chip_of_body(cpShapeGetBody(pick))->feedback.load(), c.expect)
        << c.asked << c.playOnTouch;
  }
  // The flag is restored to on, so later tests start from it.
  doPlayFeedback = true;
}

// This records the last body and pick shape handed to the on_chip_destroyed hook, and how many
// times the hook ran.
struct Forgotten {
  cpBody* body = nullptr;
  cpShape* pick = nullptr;
  int calls = 0;
};
Forgotten forgotten;

void remember_forget(cpBody* body, cpShape* pick) {
  forgotten.body = body;
  forgotten.pick = pick;
  forgotten.calls++;
}

// The hook must run once, with the destroyed chip's body and the same pick shape that make_chip
// returned. Only that chip's map entry and circles go, and the other chip stays pickable.
TEST_F(Chips, DestroyChipLeavesNoTrace) {
  cpShape* keep = make_chip(cpv(-0.3, 0), chip_payload(1, nullptr), false, 1);
  cpShape* pick = make_chip(cpv(0.3, 0), chip_payload(2, nullptr), false, 2);
  cpBody* body = cpShapeGetBody(pick);
  forgotten = Forgotten{};
  on_chip_destroyed = remember_forget;
  destroy_chip(body, true, true);
  EXPECT_EQ(forgotten.calls, 1);
  EXPECT_EQ(forgotten.body, body);
  EXPECT_EQ(forgotten.pick, pick);
  EXPECT_EQ(mainCircle.chips.count(2), 0u);
  EXPECT_EQ(mainCircle.chips.count(1), 1u);
  EXPECT_EQ(board_pick(cpv(0.3, 0), kind_pick | kind_chip), nullptr);
  EXPECT_EQ(board_pick(cpv(-0.3, 0), kind_pick), keep);
}

// Forty chips give forty hook calls. The 31 bodies left are the 28 guide points, the 2 bars and
// the hub.
TEST_F(Chips, DestroyAllChipsEmptiesMapAndBoard) {
  for (int i = 0; i < 40; i++) make_chip(cpv(0.01 * i, -0.2), chip_payload(i, nullptr), false, i);
  ASSERT_EQ(mainCircle.chips.size(), 40u);
  forgotten = Forgotten{};
  on_chip_destroyed = remember_forget;
  destroy_all_chips();
  EXPECT_EQ(forgotten.calls, 40);
  EXPECT_TRUE(mainCircle.chips.empty());
  for (int i = 0; i < 40; i++)
    EXPECT_EQ(board_pick(cpv(0.01 * i, -0.2), kind_pick | kind_chip), nullptr);
  // Only the guides, the bars and the hub are left.
  EXPECT_EQ(body_positions_of_kind(kind_guide).size() + body_positions_of_kind(kind_bar).size() +
                body_positions_of_kind(kind_arm).size(),
            31u);
}

// Whether another thread can take the circle's lock at this moment, as the audio thread
// would at the start of a buffer.
bool circle_lock_is_free() {
  // The lock is tried from a fresh thread, so the answer does not depend on which thread holds it.
  // The join means taken is read only after that thread has written it.
  bool taken = false;
  std::thread([&] {
    taken = mainCircle.mutex.try_lock();
    if (taken) mainCircle.mutex.unlock();
  }).join();
  return taken;
}

int chips_freed_under_lock = 0;

// Used as the destroy hook, this counts the chips whose hook ran while the circle's lock was held.
void note_lock_while_freeing(cpBody* body, cpShape* pick) {
  remember_forget(body, pick);
  if (!circle_lock_is_free()) chips_freed_under_lock++;
}

// All 50 hook calls must come while the circle's lock is free.
TEST_F(Chips, DestroyAllChipsFreesThemWithoutTheCirclesLock) {
  for (int i = 0; i < 50; i++) make_chip(cpv(0.3, 0.01 * i), chip_payload(i, nullptr), false, i);
  forgotten = Forgotten{};
  chips_freed_under_lock = 0;
  on_chip_destroyed = note_lock_while_freeing;
  destroy_all_chips();
  EXPECT_EQ(forgotten.calls, 50);
  EXPECT_EQ(chips_freed_under_lock, 0);
  EXPECT_TRUE(mainCircle.chips.empty());
}

TEST_F(Chips, BoardStaysWholeAcrossDestroyAllAndSingleDestroys) {
  // Single and whole-board destruction interleaved: every chip left stays pickable and
  // every chip gone leaves no shape behind.
  // Picks are 0.14 apart, so no pick circle covers another chip's centre.
  auto at = [](int round, int i) { return cpv(-0.63 + 0.14 * i, 0.14 * round); };
  std::vector<cpShape*> picks;
  for (int round = 0; round < 3; round++) {
    for (int i = 0; i < 10; i++)
      picks.push_back(make_chip(at(round, i), chip_payload(i, nullptr), false, 100 * round + i));
    // Chips 0, 3, 6 and 9 of each row are destroyed one at a time, leaving 7 per row.
    for (int i = 0; i < 10; i += 3) destroy_chip(cpShapeGetBody(picks[10 * round + i]), true, false);
  }
  // Exactly the destroyed spots (i % 3 == 0) must pick nothing, and every other spot must pick its
  // own chip.
  for (int round = 0; round < 3; round++)
    for (int i = 0; i < 10; i++)
      EXPECT_EQ(board_pick(at(round, i), kind_pick), i % 3 ? picks[10 * round + i] : nullptr)
          << round << " " << i;
  // Twenty chips are most of the board's shapes, three are few: both ways of emptying it.
  for (int chips : {20, 3}) {
    // The first pass destroys the 18 chips left from above and then makes 20. The second destroys
    // those 20 and makes 3. Chip i goes at at(i % 3, i / 3), which stays inside the 10 columns.
    destroy_all_chips();
    EXPECT_EQ(board_pick(at(1, 1), kind_pick | kind_chip), nullptr);
    for (int i = 0; i < chips; i++) make_chip(at(i % 3, i / 3), chip_payload(i, nullptr), false, i);
  }
  destroy_all_chips();
  // A chip made after all this must be pickable. After it is destroyed, only the 31 fixed bodies
  // remain.
  cpShape* after = make_chip(at(1, 1), chip_payload(0, nullptr), false, 7);
  EXPECT_EQ(board_pick(at(1, 1), kind_pick), after);
  destroy_chip(cpShapeGetBody(after), true, false);
  EXPECT_EQ(body_positions_of_kind(kind_guide).size() + body_positions_of_kind(kind_bar).size() +
                body_positions_of_kind(kind_arm).size(),
            31u);
}

// The ids of the chips in the order the frame draws their pick circles.
std::vector<int> drawn_ids() {
  std::vector<int> ids;
  // Only the front space's static shapes of kind_pick are taken, and each is turned into its
  // chip's id in the walk's order.
  cpSpaceEachStaticShapeAsAdded(
      spaces.front().space,
      [](cpShape* shape, void* data) {
        if (cpShapeGetCollisionType(shape) == kind_pick)
          static_cast<std::vector<int>*>(data)->push_back(chip_of_body(cpShapeGetBody(shape))->id);
      },
      &ids);
  return ids;
}

// The keys of the chip map, which are the chip ids.
std::set<int> map_ids() {
  std::set<int> ids;
  for (const auto& entry : mainCircle.chips) ids.insert(entry.first);
  return ids;
}

// This holds each body the destroy hook reported, with its pick shape.
std::map<cpBody*, cpShape*> forgotten_chips;

// emplace fails on a body already reported, so a chip passed to the hook twice fails the test.
void remember_each_forget(cpBody* body, cpShape* pick) {
  EXPECT_TRUE(forgotten_chips.emplace(body, pick).second) << "a chip forgotten twice";
}

// Chips made 1, 2, ... in order: `spread` over the board, then `per_stack` on each of
// `stacks` spots. destroy_chips takes those that `goes` names by their number, at once.
TEST_F(Chips, DestroyChipsTakesThoseChipsAtOnceAndTheRestStayAsDrawnAndPicked) {
  // Ids are handed out in making order: spread chips get 1..spread, then each stack in turn. In
  // the stack case with spread 10, the stacks are 11..15 and 16..20, and "all but the bottom"
  // keeps exactly 11 and 16.
  struct Case {
    const char* what;
    int spread, stacks, per_stack;
    std::function<bool(int)> goes;
    bool record;
  };
  const Case cases[] = {
      {"one spread chip", 40, 2, 5, [](int id) { return id == 17; }, true},
      {"every third chip, stacks' tops among them", 40, 3, 6, [](int id) { return id % 3 == 1; },
       true},
      {"a whole stack and a spread chip", 20, 2, 8,
       [](int id) { return id == 3 || (id > 20 && id <= 28); }, false},
      {"all but the bottom of each stack", 10, 2, 5,
       [](int id) { return id <= 10 || (id - 11) % 5 != 0; }, true},
      {"every chip", 30, 2, 4, [](int) { return true; }, true},
      {"more than one hold of the circle's lock takes", 6000, 2, 40,
       [](int id) { return id % 6 != 0; }, true},
  };
  // A fixed seed makes the chip positions the same on every run.
  std::mt19937 rng(11);
  auto coord = [&] { return std::uniform_real_distribution<double>(-0.6, 0.6)(rng); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    xml_updating = true;  // online, where recorded deletions go to deadchips
    std::map<int, cpShape*> picks;
    std::vector<std::vector<int>> stacks(c.stacks);
    std::vector<cpVect> spots;
    int id = 1;
    for (int i = 0; i < c.spread; i++, id++)
      picks[id] = make_chip(cpv(coord(), coord()), chip_payload(i % 12, nullptr), false, id);
    for (int s = 0; s < c.stacks; s++) {
      spots.push_back(cpv(coord(), coord()));
      for (int j = 0; j < c.per_stack; j++, id++) {
        picks[id] = make_chip(spots[s], chip_payload(j, nullptr), false, id);
        stacks[s].push_back(id);
      }
    }
    // One program update runs between making and destroying, so the destruction starts from a
    // board that has been through an update.
    program_update();
    std::vector<cpBody*> doomed;
    std::vector<int> kept;
    std::set<int> gone;
    for (const auto& [n, pick] : picks) {
      if (c.goes(n)) {
        doomed.push_back(cpShapeGetBody(pick));
        gone.insert(n);
      } else {
        kept.push_back(n);
      }
    }
    std::map<cpBody*, cpShape*> want_forgotten;
    // Each doomed chip is expected to reach the hook once, paired with its pick circle, shapes[1].
    for (cpBody* body : doomed) want_forgotten[body] = chip_of_body(body)->shapes[1];
    forgotten_chips.clear();
    on_chip_destroyed = remember_each_forget;

    destroy_chips(doomed, true, c.record);

    EXPECT_EQ(forgotten_chips, want_forgotten);
    EXPECT_EQ(map_ids(), std::set<int>(kept.begin(), kept.end()));
    // kept is filled in ascending id order, which is making order. This checks that removal leaves
    // the survivors drawn in the order they were added.
    EXPECT_EQ(drawn_ids(), kept);
    std::set<int> recorded;
    for (const auto& entry : deadchips) recorded.insert(entry.first);
    // Deletions go into deadchips only when record is set, and then exactly the doomed ids do.
    EXPECT_EQ(recorded, c.record ? gone : std::set<int>());
    for (int s = 0; s < c.stacks; s++) {
      // A stack's top is its highest surviving id, the last one made on that spot, and a pick at
      // the spot must return it. If the whole stack is gone, a spread chip may still cover the
      // spot, but it must be a survivor.
      int top = 0;
      for (int n : stacks[s])
        if (!gone.count(n)) top = n;
      cpShape* picked = board_pick(spots[s], kind_pick);
      if (top) {
        EXPECT_EQ(picked, picks[top]) << "stack " << s;
      } else if (picked) {
        EXPECT_FALSE(gone.count(chip_of_body(cpShapeGetBody(picked))->id)) << "stack " << s;
      }
    }
    // The globals are reset and the board is emptied, so the next case starts clean.
    xml_updating = false;
    deadchips.clear();
    on_chip_destroyed = nullptr;
    destroy_all_chips();
  }
}

// A batch's chips are on the board as they are made, and enter the map only all together, in
// a map that keeps every chip it held: a few into room the map's table has, more than one hold
// of the lock takes into room left by chips destroyed, and more than the table holds, into an
// empty map, into a smaller one and into a bigger one.
TEST_F(Chips, ABatchsChipsAreOnTheBoardAtOnceAndEnterTheMapTogether) {
  const struct {
    int before, left, made;  // chips made one by one, those of them left, chips of the batch
  } cases[] = {{0, 0, 5}, {10, 10, 5}, {9000, 10, 5000}, {0, 0, 3000}, {40, 40, 5000},
               {3000, 3000, 2000}};
  // The spots are 0.0004 apart in rows of 3000, with each row 0.1 lower. For example, id 9001 is
  // at (-0.6 + 0.0004, 0).
  auto at = [](int id) { return cpv(-0.6 + 0.0004 * (id % 3000), 0.3 - 0.1 * (id / 3000)); };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.left) + " chips of " + std::to_string(c.before) + ", then " +
                 std::to_string(c.made));
    std::map<int, cpBody*> want;
    std::vector<cpBody*> doomed;
    // Chips 1..left are kept and expected in the map. Chips left+1..before are destroyed together
    // below.
    for (int id = 1; id <= c.before; id++) {
      cpBody* body = cpShapeGetBody(make_chip(at(id), chip_payload(1, nullptr), false, id));
      if (id <= c.left) {
        want[id] = body;
      } else {
        doomed.push_back(body);
      }
    }
    destroy_chips(doomed, true, false);  // the map's table stays as big
    {
      chip_batch batch;
      for (int id = c.before + 1; id <= c.before + c.made; id++) {
        // batch.find must return a chip's body as soon as it is made, before the chip is in the
        // map.
        cpShape* pick = batch.make(at(id), chip_payload(2, nullptr), id);
        want[id] = cpShapeGetBody(pick);
        ASSERT_EQ(batch.find(id), want[id]);
      }
      EXPECT_EQ(batch.size(), static_cast<size_t>(c.made));
      // While the batch is alive, the map still holds only the chips that were kept.
      EXPECT_EQ(mainCircle.chips.size(), static_cast<size_t>(c.left));
      const int last = c.before + c.made;
      // The batch's last chip is already pickable, with its own pick circle.
      EXPECT_EQ(board_pick(at(last), kind_pick), chip_of_body(want[last])->shapes[1]);
      if (c.made > 100) batch.enter();  // else as the batch goes
    }
    // Once the batch is gone, the map must hold exactly the kept chips plus every batch chip, each
    // with its own body.
    const std::map<int, cpBody*> entered(mainCircle.chips.begin(), mainCircle.chips.end());
    EXPECT_EQ(entered, want);
    destroy_all_chips();
  }
}

// Changing the board while Chipmunk walks it would free a shape the walk still has to come
// to: the program ends at once with a message, in every build.
TEST_F(Chips, ChangingTheBoardInsideAQueryOrAWalkEndsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // the job worker runs beside the test
  // This chip sits where the first case's query looks.
  cpShape* pick = make_chip(cpv(0.3, 0.3), chip_payload(1, nullptr), false, 1);
  const struct {
    const char* what;
    void (*change)();
    const char* message;
  } cases[] = {
      {"a chip destroyed inside a point query",
       [] {
         // The callback destroys the chip whose shape the query is visiting.
         cpSpacePointQuery53(
             spaces.front().space, cpv(0.3, 0.3), CP_ALL_CATEGORIES, 0,
             [](cpShape* shape, void*) {
               if (chip_of_body(cpShapeGetBody(shape)))
                 destroy_chip(cpShapeGetBody(shape), true, false);
             },
             nullptr);
       },
       "Aborting: static bodies removed during a query or a walk of their space"},
      {"the board re-hashed inside the drawing's walk",
       [] {
         // Each step of the drawing walk runs a program update.
         cpSpaceEachStaticShapeAsAdded(
             spaces.front().space, [](cpShape*, void*) { program_update(); }, nullptr);
       },
       "Aborting: a space re-hashed during a query or a walk of it"},
      {"a chip given twice",
       [] {
         // The same body is given twice in one call.
         cpBody* body = mainCircle.chips.at(1);
         destroy_chips({body, body}, false, false);
       },
       "Aborting: a body removed from a space that does not hold it as a static body"},
  };
  // Each change runs in a child process that must die with its message, so the parent's board is
  // untouched.
  for (const auto& c : cases) EXPECT_DEATH(c.change(), c.message) << c.what;
  EXPECT_EQ(board_pick(cpv(0.3, 0.3), kind_pick), pick);  // the test's own board is whole
}

// The ids random() will give after srandom(seed).
std::vector<long> draws(unsigned seed, int n) {
  // Reseeding with the same seed afterwards replays exactly these values, which lets tests predict
  // what random_chip_id and randco draw.
  srandom(seed);
  std::vector<long> out;
  for (int i = 0; i < n; i++) out.push_back(::random());
  return out;
}

// With the first two draws taken as ids, a fresh draw from seed 77 skips both and yields d[2].
// Once d[1] is freed, it yields d[1], skipping only d[0].
TEST_F(Chips, RandomIdsSkipTakenIds) {
  const std::vector<long> d = draws(77, 3);
  make_chip(cpv(0.1, 0.1), chip_payload(0, nullptr), false, static_cast<int>(d[0]));
  make_chip(cpv(0.2, 0.1), chip_payload(0, nullptr), false, static_cast<int>(d[1]));
  srandom(77);
  EXPECT_EQ(random_chip_id(), d[2]);
  destroy_chip(mainCircle.chips[static_cast<int>(d[1])], true, false);
  srandom(77);
  EXPECT_EQ(random_chip_id(), d[1]);
}

// All 500 chips land in the map, so no two random ids coincided.
TEST_F(Chips, NewChipsNeverTakeEachOthersIds) {
  srandom(5);
  for (int i = 0; i < 500; i++)
    make_chip(cpv(0, 0.3), chip_payload(0, nullptr), false, random_chip_id());
  EXPECT_EQ(mainCircle.chips.size(), 500u);
}

TEST(RandCo, UniformInMinusOneToOne) {
  const std::vector<long> d = draws(9, 1000);
  srandom(9);
  for (long v : d) {
    const double r = randco();
    // EXPECT_EQ compares exactly, so the expectation repeats one order of arithmetic. It divides
    // by the largest value random() returns, so v = 0 gives -1.0 and that maximum gives 1.0.
    const double expect = v / 2147483647.0 + v / 2147483647.0 - 1.0;
    EXPECT_EQ(r, expect);
    EXPECT_GE(r, -1.0);
    EXPECT_LE(r, 1.0);
  }
}

// Each clutter chip uses four draws in a row, which are its y, x, id and note. That makes 16 chips
// from 64 draws.
TEST_F(Chips, ClutterDrawsYThenXThenIdThenNote) {
  const std::vector<long> d = draws(31, 64);
  srandom(31);
  make_clutter();
  ASSERT_EQ(mainCircle.chips.size(), 16u);
  std::set<int> notes;
  for (int i = 0; i < 16; i++) {
    const double y = (d[4 * i] / 2147483647.0 * 2 - 1.0) * radmin;
    const double x = (d[4 * i + 1] / 2147483647.0 * 2 - 1.0) * radmin;
    const int id = static_cast<int>(d[4 * i + 2]);
    // A draw modulo 36 minus 19 gives notes from -19 to 16.
    const int note = static_cast<int>(d[4 * i + 3] % 36) - 19;
    ASSERT_EQ(mainCircle.chips.count(id), 1u) << "chip " << i;
    cpBody* body = mainCircle.chips[id];
    guichip* c = chip_of_body(body);
    EXPECT_NEAR(cpBodyGetPosition(body).x, x, 1e-15);
    EXPECT_NEAR(cpBodyGetPosition(body).y, y, 1e-15);
    EXPECT_EQ(c->payload.note.load(), note);
    EXPECT_GE(note, -19);
    EXPECT_LE(note, 16);
    EXPECT_EQ(c->payload.sample.load(), nullptr);
    EXPECT_FALSE(c->feedback.load());
    EXPECT_LE(std::abs(x), radmin);
    EXPECT_LE(std::abs(y), radmin);
  }
}

// With seed 3, 40 rounds of 16 chips give 640 notes, enough to reach both ends of -19..16.
TEST_F(Chips, ClutterNotesCoverTheirRange) {
  int lowest = 100, highest = -100;
  srandom(3);
  for (int round = 0; round < 40; round++) {
    make_clutter();
    for (auto& entry : mainCircle.chips) {
      const int n = chip_of_body(entry.second)->payload.note.load();
      lowest = std::min(lowest, n);
      highest = std::max(highest, n);
    }
    destroy_all_chips();
  }
  EXPECT_EQ(lowest, -19);
  EXPECT_EQ(highest, 16);
}

}  // namespace
