// cpcompat.cpp: 5.3-style board operations over Chipmunk 7 (main thread only).
// The static and active indexes are walked separately, and the board's shapes also in the order
// they were added; board bodies leave in bulk, keeping that order; the board's static shapes are
// filed in a grid (cpgrid.h), and the re-hash re-files only moved shapes.
#define CP_ALLOW_PRIVATE_ACCESS 1
#include "board/cpcompat.h"

#include "board/cpgrid.h"

extern "C" {  // NOTE: unlike chipmunk.h, the private header declares its functions bare
#include <chipmunk/chipmunk_private.h>
}

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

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
// space stops the program instead of freeing a shape still to come: Chipmunk's own checks and
// the board's (cpSpaceRemoveStaticBodies, cpSpaceRehashStatic) hold in every build.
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

// A misuse that would leave the space broken (a shape freed while a query or a walk still has
// it to come, a body array that no longer lists the space's bodies) ends the program at once
// with a message, in every build.
void require(bool holds, const char* misuse) {
  if (holds) return;
  std::fprintf(stderr, "Aborting: %s\n", misuse);
  std::abort();
}

// Drops from the space's static bodies those that have left it; the others keep their order.
// Returns the `departed` bodies in the order they stood there, the order they were added in.
std::vector<cpBody*> drop_departed_bodies(cpSpace* space, int departed) {
  std::vector<cpBody*> gone;
  gone.reserve(static_cast<size_t>(departed));
  cpArray* all = space->staticBodies;
  int kept = 0;
  for (int i = 0; i < all->num; i++) {
    auto* body = static_cast<cpBody*>(all->arr[i]);
    if (body->space == space) {
      all->arr[kept++] = body;
    } else {
      gone.push_back(body);
    }
  }
  std::fill(all->arr + kept, all->arr + all->num, nullptr);
  all->num = kept;
  return gone;
}

// What cpSpaceRemoveShape does for each shape of a static body, for all of them at once: the
// body's contacts go, and its shapes leave it, the index and the space.
void detach_shapes(cpSpace* space, cpBody* body) {
  cpBodyActivateStatic(body, nullptr);
  cpSpaceFilterArbiters(space, body, nullptr);
  while (cpShape* shape = body->shapeList) {
    cpBodyRemoveShape(body, shape);
    cpSpatialIndexRemove(space->staticShapes, shape, shape->hashid);
    shape->space = nullptr;
    shape->hashid = 0;
  }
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

// NOTE: not cpSpaceRemoveBody, which finds a body by a search of the space's bodies and moves
// the last one into its place: the bodies leave their array in one pass that keeps its order.
// Each body is then done with at once, its shapes and its owner's record seen once, in the
// order the bodies were added, which is mostly the order of their memory too.
void cpSpaceRemoveStaticBodies(cpSpace* space, cpBody* const* bodies, int count,
                               cpSpaceBodyIteratorFunc gone, void* data) {
  require(!cpSpaceIsLocked(space), "static bodies removed during a query or a walk of their space");
  for (int i = 0; i < count; i++) {
    cpBody* body = bodies[i];
    require(body->space == space && cpBodyGetType(body) == CP_BODY_TYPE_STATIC,
            "a body removed from a space that does not hold it as a static body");
    body->space = nullptr;  // what the pass over the array goes by
  }
  for (cpBody* body : drop_departed_bodies(space, count)) {
    detach_shapes(space, body);
    if (gone) gone(body, data);
  }
}

// NOTE: Chipmunk's own re-index refreshes every static shape and then walks the whole tree,
// pairing each moved shape with every box it overlaps (a chip dragged over a stack of
// thousands meets all of them, every frame); the board needs neither the pairs nor a walk
// over the shapes that stayed put.
void cpSpaceRehashStatic(cpSpace* space, cpSpaceBodyIteratorFunc moved, void* data) {
  require(!cpSpaceIsLocked(space), "a space re-hashed during a query or a walk of it");
  cpArray* bodies = space->staticBodies;
  for (int i = 0; i < bodies->num; i++) {
    auto* body = static_cast<cpBody*>(bodies->arr[i]);
    if (refile_moved_shapes(space, body) && moved) moved(body, data);
  }
  refile_moved_shapes(space, space->staticBody);
}

// NOTE: Chipmunk 7's bounding-box tree never rebalances: it files each shape down the side its
// box enlarges least, so a tree filled one shape at a time grows a spine as long as a good share
// of its shapes (spread chips too, and a stack of identical boxes makes it a list), and filling
// it costs the square of their number. 5.3's fixed hash walks a cell's whole list on every
// insertion. The grid files and drops a shape at a fixed cost.
void cpSpaceIndexStaticShapesInGrid(cpSpace* space, cpFloat side) {
  require(cpSpatialIndexCount(space->staticShapes) == 0,
          "a space's static shapes moved to a grid after some were added");
  cpSpatialIndex* grid = cpGridIndexNew(side, space->staticShapes->bbfunc, nullptr);
  grid->dynamicIndex = space->dynamicShapes;
  space->dynamicShapes->staticIndex = grid;
  cpSpatialIndexFree(space->staticShapes);
  space->staticShapes = grid;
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
