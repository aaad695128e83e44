// cpcompat.cpp: 5.3-style board operations over Chipmunk 7 (main thread only).
// The static and active indexes are walked separately, and board bodies leave in bulk.
#define CP_ALLOW_PRIVATE_ACCESS 1
#include "board/cpcompat.h"

extern "C" {  // NOTE: unlike chipmunk.h, the private header declares its functions bare
#include <chipmunk/chipmunk_private.h>
}

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <vector>

namespace {

struct QueryTrampoline {
  cpSpacePointQueryFunc53 func;
  void* data;
  bool strict;  // a point on a polygon's edge is outside
};

// 5.3 counted a point on a polygon's edge as inside it, but not a point on a circle's rim.
void point_query_hit(cpShape* shape, cpVect, cpFloat distance, cpVect, void* data) {
  auto* q = static_cast<QueryTrampoline*>(data);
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

void cpSpaceRehashStatic(cpSpace* space) { cpSpaceReindexStatic(space); }

// NOTE: Chipmunk 7's own bounding-box tree serves the board better than a fixed hash of these
// dimensions: with thousands of chips the hash's cells hold hundreds of shapes each and every
// insertion walks them, while the tree stays logarithmic. Queries and walks are the same.
void cpSpaceResizeStaticHash(cpSpace*, cpFloat, int) {}

cpShape* cpPolyShapeNew53(cpBody* body, int count, const cpVect* verts) {
  return cpPolyShapeNew(body, count, verts, cpTransformIdentity, 0.0);
}

int cpPolyShapeGetNumVerts(cpShape* shape) { return cpPolyShapeGetCount(shape); }

void cpShapeSetKind(cpShape* shape, unsigned kind) {
  cpShapeSetCollisionType(shape, kind);
  cpShapeSetFilter(shape, cpShapeFilterNew(CP_NO_GROUP, kind, CP_ALL_CATEGORIES));
}

namespace {

void point_query(cpSpace* space, cpVect p, unsigned layers, unsigned group, QueryTrampoline q) {
  const cpShapeFilter filter =
      cpShapeFilterNew(group ? cpGroup(group) : CP_NO_GROUP, CP_ALL_CATEGORIES, layers);
  // A small positive reach lets polygon edges through; point_query_hit sorts them out.
  cpSpacePointQuery(space, p, 1e-12, filter, point_query_hit, &q);
}

}  // namespace

void cpSpacePointQuery53(cpSpace* space, cpVect p, unsigned layers, unsigned group,
                         cpSpacePointQueryFunc53 func, void* data) {
  point_query(space, p, layers, group, QueryTrampoline{func, data, false});
}

void cpSpacePointQueryInside53(cpSpace* space, cpVect p, unsigned layers, unsigned group,
                               cpSpacePointQueryFunc53 func, void* data) {
  point_query(space, p, layers, group, QueryTrampoline{func, data, true});
}

void cpSpaceEachStaticShape(cpSpace* space, cpSpaceShapeIteratorFunc func, void* data) {
  WalkContext w{func, data};
  cpSpatialIndexEach(space->staticShapes, walk_one, &w);
}

void cpSpaceEachActiveShape(cpSpace* space, cpSpaceShapeIteratorFunc func, void* data) {
  WalkContext w{func, data};
  cpSpatialIndexEach(space->dynamicShapes, walk_one, &w);
}
