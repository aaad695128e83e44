// cpcompat.cpp: 5.3-style board operations over Chipmunk 7 (main thread only).
// The static and active indexes are walked separately, and the board's shapes also in the order
// they were added; board bodies leave in bulk, keeping that order; the board's tree files each
// shape under a box of its own, and the re-hash re-files only moved shapes.
#define CP_ALLOW_PRIVATE_ACCESS 1
#include "board/cpcompat.h"

extern "C" {  // NOTE: unlike chipmunk.h, the private header declares its functions bare
#include <chipmunk/chipmunk_private.h>
}

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr cpFloat kFilingGrowth = 1e-9;  // board units; a pixel is about 0.004

// One of a shape's four growths, in [kFilingGrowth, 2 kFilingGrowth), from its id and side.
cpFloat filing_growth(cpHashValue id, unsigned side) {
  uint64_t h = (static_cast<uint64_t>(id) << 2 | side) * 0x9E3779B97F4A7C15ull;
  h ^= h >> 31;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 29;
  return kFilingGrowth * (1.0 + static_cast<cpFloat>(h >> 11) / 9007199254740992.0);
}

// The box under which the board's tree files a shape: its own box grown a little on each side,
// by amounts that differ from shape to shape. Chipmunk's tree inserts a shape down the side
// that its box enlarges least and, on a tie, down the first side; identical boxes always tie,
// so chips stacked on one spot would make the tree a list, n^2 / 2 steps to fill. Grown
// boxes never tie and spread the stack over a balanced tree. A box that only grows still
// covers its shape, so the exact hit test of every query decides as before.
cpBB filing_box(void* obj) {
  auto* shape = static_cast<cpShape*>(obj);
  const cpBB bb = shape->bb;
  const cpHashValue id = shape->hashid;
  return cpBBNew(bb.l - filing_growth(id, 0), bb.b - filing_growth(id, 1),
                 bb.r + filing_growth(id, 2), bb.t + filing_growth(id, 3));
}

bool same_box(cpBB a, cpBB b) { return a.l == b.l && a.b == b.b && a.r == b.r && a.t == b.t; }

// Whether a circle was last filed where its body puts it now; told without a call into the
// library, since the board update asks it of every chip every frame.
bool circle_in_place(const cpShape* shape) {
  const auto* circle = reinterpret_cast<const cpCircleShape*>(shape);
  return cpveql(circle->tc, cpTransformPoint(shape->body->transform, circle->c));
}

// Brings a static body's shapes up to its position and re-files those whose box changed;
// whether any did.
bool refile_moved_shapes(cpSpace* space, cpBody* body) {
  bool moved = false;
  CP_BODY_FOREACH_SHAPE(body, shape) {
    if (shape->klass->type == CP_CIRCLE_SHAPE && circle_in_place(shape)) continue;
    const cpBB was = shape->bb;
    if (same_box(was, cpShapeCacheBB(shape))) continue;
    cpSpatialIndexReindexObject(space->staticShapes, shape, shape->hashid);
    moved = true;
  }
  return moved;
}

// A point query's callback and its rule for polygon edges.
struct PointQuery {
  bool strict;  // a point on a polygon's edge is outside
  cpSpacePointQueryFunc53 func;
  void* data;
};

// 5.3 counted a point on a polygon's edge as inside it, but not a point on a circle's rim.
// Chipmunk holds the space locked while it calls this, so a callback that would change the
// space stops the program instead of freeing a shape still to come.
void point_query_hit(cpShape* shape, cpVect, cpFloat distance, cpVect, void* data) {
  auto* q = static_cast<PointQuery*>(data);
  const bool onEdgeCounts = !q->strict && shape->klass->type != CP_CIRCLE_SHAPE;
  if (onEdgeCounts ? distance <= 0.0 : distance < 0.0) q->func(shape, q->data);
}

struct WalkContext {
  cpSpaceShapeIteratorFunc func;
  void* data;
};

void walk_one(void* obj, void* data) {
  auto* w = static_cast<WalkContext*>(data);
  w->func(static_cast<cpShape*>(obj), w->data);
}

// What cpSpaceRemoveShape does for each shape of a static body, but for the index: the shapes
// leave the body and the space, and the caller rebuilds the index without them.
void detach_shapes(cpSpace* space, cpBody* body) {
  assert(body->space == space && cpBodyGetType(body) == CP_BODY_TYPE_STATIC);
  cpBodyActivateStatic(body, nullptr);
  while (cpShape* shape = body->shapeList) {
    cpBodyRemoveShape(body, shape);
    cpSpaceFilterArbiters(space, body, shape);
    shape->space = nullptr;
    shape->hashid = 0;
  }
}

void collect_kept(void* obj, void* data) {
  auto* shape = static_cast<cpShape*>(obj);
  if (shape->space) static_cast<std::vector<cpShape*>*>(data)->push_back(shape);
}

// Replaces the space's static index by a new tree of the shapes still in the space. They go
// in by their ids, the order in which they first went in, so the new index walks them as an
// index that never held the others would.
void rebuild_static_index(cpSpace* space) {
  cpSpatialIndex* old = space->staticShapes;
  std::vector<cpShape*> kept;
  cpSpatialIndexEach(old, collect_kept, &kept);
  std::sort(kept.begin(), kept.end(),
            [](const cpShape* a, const cpShape* b) { return a->hashid < b->hashid; });
  cpSpatialIndex* fresh = cpBBTreeNew(old->bbfunc, nullptr);
  fresh->dynamicIndex = space->dynamicShapes;
  space->dynamicShapes->staticIndex = fresh;
  for (cpShape* shape : kept) cpSpatialIndexInsert(fresh, shape, shape->hashid);
  space->staticShapes = fresh;
  cpSpatialIndexFree(old);
}

// What cpSpaceRemoveBody does for a static body, for all of them in one pass over the space's
// static bodies; the others keep their order.
void remove_static_bodies(cpSpace* space, cpBody** bodies, int count) {
  std::sort(bodies, bodies + count);
  cpArray* all = space->staticBodies;
  int kept = 0;
  for (int i = 0; i < all->num; i++) {
    auto* body = static_cast<cpBody*>(all->arr[i]);
    if (std::binary_search(bodies, bodies + count, body)) {
      assert(!body->shapeList);
      body->space = nullptr;
    } else {
      all->arr[kept++] = body;
    }
  }
  std::fill(all->arr + kept, all->arr + all->num, nullptr);
  all->num = kept;
}

}  // namespace

// Debian's build of the library prints its version and a hint about -DNDEBUG on standard
// output when the first space is made, once a process; a throwaway first space made while
// standard output leads nowhere takes that banner, so the program's own lines stay alone there.
void cpInitChipmunk() {
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  const int sink = open("/dev/null", O_WRONLY | O_CLOEXEC);
  const bool muted = saved >= 0 && sink >= 0 && dup2(sink, STDOUT_FILENO) >= 0;
  cpSpaceFree(cpSpaceNew());
  std::fflush(stdout);
  if (muted) dup2(saved, STDOUT_FILENO);
  if (sink >= 0) close(sink);
  if (saved >= 0) close(saved);
}

cpBody* cpBodyNewInfinite() { return cpBodyNewStatic(); }

cpShape* cpSpaceAddStaticShape(cpSpace* space, cpShape* shape) {
  return cpSpaceAddShape(space, shape);
}

void cpSpaceRemoveStaticShape(cpSpace* space, cpShape* shape) { cpSpaceRemoveShape(space, shape); }

void cpSpaceRemoveStaticBodies(cpSpace* space, cpBody** bodies, int count) {
  assert(!cpSpaceIsLocked(space));
  int doomed_shapes = 0;
  for (int i = 0; i < count; i++)
    CP_BODY_FOREACH_SHAPE(bodies[i], shape) doomed_shapes++;
  if (2 * doomed_shapes < cpSpatialIndexCount(space->staticShapes)) {
    for (int i = 0; i < count; i++)
      while (cpShape* shape = bodies[i]->shapeList) cpSpaceRemoveShape(space, shape);
  } else {
    for (int i = 0; i < count; i++) detach_shapes(space, bodies[i]);
    rebuild_static_index(space);
  }
  remove_static_bodies(space, bodies, count);
}

// NOTE: Chipmunk's own re-index refreshes every static shape and then walks the whole tree,
// pairing each moved shape with every box it overlaps (a chip dragged over a stack of
// thousands meets all of them, every frame); the board needs neither the pairs nor a walk
// over the shapes that stayed put.
void cpSpaceRehashStatic(cpSpace* space, cpSpaceBodyIteratorFunc moved, void* data) {
  assert(!cpSpaceIsLocked(space));
  cpArray* bodies = space->staticBodies;
  for (int i = 0; i < bodies->num; i++) {
    auto* body = static_cast<cpBody*>(bodies->arr[i]);
    if (refile_moved_shapes(space, body) && moved) moved(body, data);
  }
  refile_moved_shapes(space, space->staticBody);
}

// NOTE: a space's static index starts as Chipmunk 7's bounding-box tree, which serves the
// board better than 5.3's fixed hash: with thousands of chips the hash's cells hold hundreds
// of shapes each and every insertion walks them, while the tree stays logarithmic; only its
// filing boxes need changing.
void cpSpaceFileStaticShapesApart(cpSpace* space) {
  assert(cpSpatialIndexCount(space->staticShapes) == 0);
  space->staticShapes->bbfunc = filing_box;
}

cpShape* cpPolyShapeNew53(cpBody* body, int count, const cpVect* verts) {
  return cpPolyShapeNew(body, count, verts, cpTransformIdentity, 0.0);
}

int cpPolyShapeGetNumVerts(cpShape* shape) { return cpPolyShapeGetCount(shape); }

void cpShapeSetKind(cpShape* shape, unsigned kind) {
  cpShapeSetCollisionType(shape, kind);
  cpShapeSetFilter(shape, cpShapeFilterNew(CP_NO_GROUP, kind, CP_ALL_CATEGORIES));
}

namespace {

void point_query(cpSpace* space, cpVect p, unsigned layers, unsigned group, bool strict,
                 cpSpacePointQueryFunc53 func, void* data) {
  const cpShapeFilter filter =
      cpShapeFilterNew(group ? cpGroup(group) : CP_NO_GROUP, CP_ALL_CATEGORIES, layers);
  PointQuery q{strict, func, data};
  // A small positive reach lets polygon edges through; point_query_hit sorts them out.
  cpSpacePointQuery(space, p, 1e-12, filter, point_query_hit, &q);
}

}  // namespace

void cpSpacePointQuery53(cpSpace* space, cpVect p, unsigned layers, unsigned group,
                         cpSpacePointQueryFunc53 func, void* data) {
  point_query(space, p, layers, group, false, func, data);
}

void cpSpacePointQueryInside53(cpSpace* space, cpVect p, unsigned layers, unsigned group,
                               cpSpacePointQueryFunc53 func, void* data) {
  point_query(space, p, layers, group, true, func, data);
}

// A space numbers its shapes as they are added.
bool cpShapeAddedAfter(const cpShape* a, const cpShape* b) { return a->hashid > b->hashid; }

void cpSpaceEachStaticShape(cpSpace* space, cpSpaceShapeIteratorFunc func, void* data) {
  WalkContext w{func, data};
  cpSpatialIndexEach(space->staticShapes, walk_one, &w);
}

void cpSpaceEachActiveShape(cpSpace* space, cpSpaceShapeIteratorFunc func, void* data) {
  WalkContext w{func, data};
  cpSpatialIndexEach(space->dynamicShapes, walk_one, &w);
}

// NOTE: the static index walks its shapes in the order of a hash set of their ids, which
// changes as the ids grow past the set's size; the board's drawing must put a stack's chips in
// the order the pick ranks them, so it walks the bodies instead. A body's shape list runs from
// the shape it got last; the ids, given as the shapes are added, rise from body to body.
void cpSpaceEachStaticShapeAsAdded(cpSpace* space, cpSpaceShapeIteratorFunc func, void* data) {
  cpSpaceLock(space);
  cpArray* bodies = space->staticBodies;
  [[maybe_unused]] const cpShape* last_before = nullptr;  // the previous bodies' latest shape
  for (int i = 0; i < bodies->num; i++) {
    cpShape* latest = static_cast<cpBody*>(bodies->arr[i])->shapeList;
    for (cpShape* shape = latest; shape; shape = shape->next) {
      assert(!last_before || cpShapeAddedAfter(shape, last_before));
      func(shape, data);
    }
    if (latest) last_before = latest;
  }
  cpSpaceUnlock(space, cpTrue);
}
