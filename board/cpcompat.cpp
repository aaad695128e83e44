// cpcompat.cpp: 5.3-style board operations over Chipmunk 7 (main thread only).
#define CP_ALLOW_PRIVATE_ACCESS 1  // the static and active indexes are walked separately
#include "board/cpcompat.h"

#include <chipmunk/chipmunk_private.h>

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

}  // namespace

void cpInitChipmunk() {}

cpBody* cpBodyNewInfinite() { return cpBodyNewStatic(); }

cpShape* cpSpaceAddStaticShape(cpSpace* space, cpShape* shape) {
  return cpSpaceAddShape(space, shape);
}

void cpSpaceRemoveStaticShape(cpSpace* space, cpShape* shape) { cpSpaceRemoveShape(space, shape); }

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
