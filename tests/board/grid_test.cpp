// grid_test.cpp: the grid index against a look at every object it holds, on boxes of about a
// cell and smaller spread over the board, stacks of one box, boxes on cells' edges, boxes
// bigger than a cell and boxes beyond the outermost cells, as they are filed, moved, dropped and
// filed again; every call Chipmunk makes on an index, and the grid as a space's static index.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "board/cpcompat.h"
#include "board/cpgrid.h"

namespace {

constexpr cpFloat kSide = 0.14;

struct Thing {
  cpBB bb;
  cpHashValue id;
  bool filed = false;
};

cpBB box_of(void* obj) { return static_cast<Thing*>(obj)->bb; }

using Found = std::multiset<const Thing*>;

cpCollisionID collect(void*, void* obj, cpCollisionID, void* data) {
  static_cast<Found*>(data)->insert(static_cast<const Thing*>(obj));
  return 0;
}

cpFloat collect_crossed(void*, void* obj, void* data) {
  static_cast<Found*>(data)->insert(static_cast<const Thing*>(obj));
  return 1.0;  // never shortens the segment, so every box it crosses is reported
}

void collect_each(void* obj, void* data) {
  static_cast<Found*>(data)->insert(static_cast<const Thing*>(obj));
}

using Pairs = std::multiset<std::pair<const Thing*, const Thing*>>;

cpCollisionID collect_pair(void* a, void* b, cpCollisionID, void* data) {
  auto* x = static_cast<const Thing*>(a);
  auto* y = static_cast<const Thing*>(b);
  static_cast<Pairs*>(data)->insert(x->id < y->id ? std::make_pair(x, y) : std::make_pair(y, x));
  return 0;
}

// How the boxes of a row are placed.
enum Layout { kSpread, kStack, kCellEdges, kBig, kFarOut };

struct Row {
  const char* name;
  Layout layout;
  int things;
};

class Board {
 public:
  Board(const Row& row, unsigned seed)
      : row_(row), rng_(seed), index_(cpGridIndexNew(kSide, box_of, nullptr)) {}
  ~Board() { cpSpatialIndexFree(index_); }

  void file_all() {
    for (int i = 0; i < row_.things; i++) file(new_thing());
  }

  // Moves, drops and files again about a third of the things, at random; `whole` re-files them
  // all at once instead of one by one.
  void churn(bool whole) {
    for (auto& t : things_) {
      switch (rng_() % 6) {
        case 0:
          t->bb = box();
          if (t->filed && !whole) cpSpatialIndexReindexObject(index_, t.get(), t->id);
          break;
        case 1:
          if (t->filed) {
            cpSpatialIndexRemove(index_, t.get(), t->id);
            t->filed = false;
          }
          break;
        case 2:
          if (!t->filed) file(*t);
          break;
        default: break;
      }
    }
    if (whole) cpSpatialIndexReindex(index_);
  }

  // Every query against a look at every thing filed.
  void expect_agrees(const std::string& where) {
    EXPECT_EQ(cpSpatialIndexCount(index_), static_cast<int>(filed().size())) << where;
    Found each;
    cpSpatialIndexEach(index_, collect_each, &each);
    EXPECT_EQ(each, filed()) << where;
    for (const auto& t : things_)
      EXPECT_EQ(cpSpatialIndexContains(index_, t.get(), t->id), t->filed) << where;
    for (const cpBB& q : query_boxes()) {
      Found got;
      cpSpatialIndexQuery(index_, nullptr, q, collect, &got);
      EXPECT_EQ(got, overlapping(q)) << where << ": box " << q.l << " " << q.b << " " << q.r
                                     << " " << q.t;
    }
    for (int i = 0; i < 40; i++) {
      const cpVect a = point(), b = i % 4 ? point() : a;
      Found got;
      cpSpatialIndexSegmentQuery(index_, nullptr, a, b, 1.0, collect_crossed, &got);
      EXPECT_EQ(got, crossed(a, b)) << where << ": segment " << a.x << " " << a.y << " to "
                                    << b.x << " " << b.y;
    }
  }

  void expect_pairs_agree(const std::string& where) {
    Pairs got;
    cpSpatialIndexReindexQuery(index_, collect_pair, &got);
    Pairs want;
    for (const auto& a : things_)
      for (const auto& b : things_)
        if (a->filed && b->filed && a->id < b->id && cpBBIntersects(a->bb, b->bb))
          want.insert({a.get(), b.get()});
    EXPECT_EQ(got, want) << where;
  }

 private:
  const Row& row_;
  std::mt19937 rng_;
  cpSpatialIndex* index_;
  std::vector<std::unique_ptr<Thing>> things_;
  cpHashValue next_id_ = 1;

  double uniform(double lo, double hi) { return std::uniform_real_distribution<>(lo, hi)(rng_); }

  // Where the row's things and its queries lie.
  cpVect point() {
    switch (row_.layout) {
      case kStack: return rng_() % 2 ? cpv(0.25, -0.3) : cpv(uniform(-1, 1), uniform(-1, 1));
      case kCellEdges:
        return cpvmult(cpv(std::round(uniform(-8, 8)), std::round(uniform(-8, 8))), kSide / 2);
      case kFarOut: {
        const double far = rng_() % 2 ? 1e6 : 1e12;  // beyond the outermost cells too
        return cpv(far * (rng_() % 2 ? 1 : -1) + uniform(-1, 1), far + uniform(-1, 1));
      }
      default: return cpv(uniform(-1, 1), uniform(-1, 1));
    }
  }

  cpBB box() {
    const cpVect c = point();
    double half = rng_() % 2 ? 0.0333 : 0.0666;
    if (row_.layout == kCellEdges) half = kSide / 2;  // exactly a cell across
    if (row_.layout == kBig && rng_() % 3 == 0) half = uniform(kSide / 2, 2.0);
    return cpBBNewForExtents(c, half, row_.layout == kBig ? half / 4 : half);
  }

  Thing& new_thing() {
    things_.push_back(std::make_unique<Thing>(Thing{box(), next_id_++}));
    return *things_.back();
  }

  void file(Thing& t) {
    cpSpatialIndexInsert(index_, &t, t.id);
    t.filed = true;
  }

  Found filed() const {
    Found all;
    for (const auto& t : things_)
      if (t->filed) all.insert(t.get());
    return all;
  }

  Found overlapping(cpBB q) const {
    Found all;
    for (const auto& t : things_)
      if (t->filed && cpBBIntersects(t->bb, q)) all.insert(t.get());
    return all;
  }

  Found crossed(cpVect a, cpVect b) const {
    Found all;
    for (const auto& t : things_)
      if (t->filed && cpBBSegmentQuery(t->bb, a, b) < 1.0) all.insert(t.get());
    return all;
  }

  // Points, small boxes, a box over everything, an empty (inverted) box, and the boxes of the
  // things themselves.
  std::vector<cpBB> query_boxes() {
    std::vector<cpBB> boxes;
    for (int i = 0; i < 60; i++) {
      const cpVect p = point();
      boxes.push_back(cpBBNewForExtents(p, 0, 0));
      boxes.push_back(cpBBNewForExtents(p, uniform(0, 0.2), uniform(0, 0.2)));
    }
    boxes.push_back(cpBBNew(-2e12, -2e12, 2e12, 2e12));
    boxes.push_back(cpBBNew(0.5, 0.5, -0.5, -0.5));
    for (size_t i = 0; i < things_.size(); i += 7) boxes.push_back(things_[i]->bb);
    return boxes;
  }
};

TEST(GridIndex, EveryQueryFindsWhatALookAtEveryObjectFinds) {
  const Row rows[] = {
      {"chips spread over the board", kSpread, 600},
      {"a stack on one spot among spread chips", kStack, 600},
      {"boxes a cell across on cells' edges", kCellEdges, 300},
      {"boxes bigger than a cell among small ones", kBig, 300},
      {"boxes far out, beyond the outermost cells", kFarOut, 300},
  };
  unsigned seed = 1;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Board board(row, seed++);
    board.file_all();
    board.expect_agrees("filed");
    board.expect_pairs_agree("filed");
    for (int round = 0; round < 4 && !::testing::Test::HasFailure(); round++) {
      const bool whole = round == 3;
      board.churn(whole);
      const std::string where = "round " + std::to_string(round);
      board.expect_agrees(where);
      board.expect_pairs_agree(where);
    }
  }
}

void count_hit(cpShape*, cpVect, cpFloat, cpVect, void* data) { ++*static_cast<int*>(data); }

void count_box_hit(cpShape*, void* data) { ++*static_cast<int*>(data); }

void count_segment_hit(cpShape*, cpVect, cpVect, cpFloat, void* data) {
  ++*static_cast<int*>(data);
}

// The grid as a space's static index, through Chipmunk's own calls; the space frees it.
TEST(GridIndex, ServesAsASpacesStaticIndex) {
  cpSpace* space = cpSpaceNew();
  cpSpaceIndexStaticShapesInGrid(space, kSide);

  cpBody* body = cpSpaceAddBody(space, cpBodyNewStatic());
  std::vector<cpShape*> shapes;
  for (int i = 0; i < 50; i++)
    shapes.push_back(cpSpaceAddShape(space, cpCircleShapeNew(body, 0.0666, cpv(0.01 * i, 0))));
  int hits = 0;
  cpSpacePointQuery(space, cpv(0.25, 0), 0, CP_SHAPE_FILTER_ALL, count_hit, &hits);
  EXPECT_EQ(hits, 13);  // the circles centred within 0.0666 of the point, 0.19 to 0.31
  hits = 0;
  cpSpaceBBQuery(space, cpBBNew(0.45, -0.01, 0.6, 0.01), CP_SHAPE_FILTER_ALL, count_box_hit, &hits);
  EXPECT_EQ(hits, 11);  // the boxes of the circles at 0.39 to 0.49 reach past 0.45
  hits = 0;
  cpSpaceSegmentQuery(space, cpv(-1, 0.05), cpv(1, 0.05), 0, CP_SHAPE_FILTER_ALL,
                      count_segment_hit, &hits);
  EXPECT_EQ(hits, 50);
  cpBodySetPosition(body, cpv(5, 5));
  cpSpaceReindexStatic(space);
  hits = 0;
  cpSpacePointQuery(space, cpv(5.25, 5), 0, CP_SHAPE_FILTER_ALL, count_hit, &hits);
  EXPECT_EQ(hits, 13);
  for (int i = 0; i < 50; i += 2) {
    cpSpaceRemoveShape(space, shapes[i]);
    cpShapeFree(shapes[i]);
  }
  hits = 0;
  cpSpacePointQuery(space, cpv(5.25, 5), 0, CP_SHAPE_FILTER_ALL, count_hit, &hits);
  EXPECT_EQ(hits, 7);  // of 0.19 to 0.31, the odd ones
  for (int i = 1; i < 50; i += 2) {
    cpSpaceRemoveShape(space, shapes[i]);
    cpShapeFree(shapes[i]);
  }
  hits = 0;
  cpSpaceBBQuery(space, cpBBNew(-10, -10, 10, 10), CP_SHAPE_FILTER_ALL, count_box_hit, &hits);
  EXPECT_EQ(hits, 0);
  cpSpaceRemoveBody(space, body);
  cpBodyFree(body);
  cpSpaceFree(space);
}

}  // namespace
