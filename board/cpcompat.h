// cpcompat.h: the handful of Chipmunk 5.3-style operations the board and the interface are
// written against (static shapes, layer masks, the static re-hash, point queries with a plain
// callback, walks over bodies and static shapes), implemented on Chipmunk 7.
// NOTE: nothing outside cpcompat.cpp calls the parts of Chipmunk 7's API that changed since 5.3;
// unchanged calls (cpv, cpvforangle, cpSpaceNew, cpSpaceAddBody, cpCircleShapeNew, ...) are used
// directly.
#pragma once

#include <chipmunk/chipmunk.h>

// 5.3's point-query callback: one call per shape that contains the point.
typedef void (*cpSpacePointQueryFunc53)(cpShape* shape, void* data);

// Makes and frees a first space with standard output silenced, which takes the library's
// debug banner; call before any other space is made.
void cpInitChipmunk();
// A body of infinite mass and moment (a static body), ready for cpSpaceAddBody.
cpBody* cpBodyNewInfinite();
// Adds a shape of a static body to the space's static index.
cpShape* cpSpaceAddStaticShape(cpSpace* space, cpShape* shape);
// Takes a static shape out of the space again (never inside a query or walk).
void cpSpaceRemoveStaticShape(cpSpace* space, cpShape* shape);
// Takes `count` static bodies of the space out of it with all their shapes; the other bodies
// keep their order. `gone`, when given, is called with each body once it and its shapes have
// left, in the order the bodies were added, and may free them. Each body once, never during a
// query or a walk of the space: either ends the program with a message. NOTE: Chipmunk 7
// removes a body by a search of the space's bodies, so removing many one by one costs their
// number times the space's; this walks the space's bodies once, whatever `count`.
void cpSpaceRemoveStaticBodies(cpSpace* space, cpBody* const* bodies, int count,
                               cpSpaceBodyIteratorFunc gone = nullptr, void* data = nullptr);
// Brings the static index up to date with the bodies' current positions: only the shapes
// whose box changed since they were last filed are filed again, and `moved`, when given, is
// called for each static body of the space that had such a shape.
void cpSpaceRehashStatic(cpSpace* space, cpSpaceBodyIteratorFunc moved = nullptr,
                         void* data = nullptr);
// Replaces an empty space's static index by a grid of cells `side` units across (cpgrid.h), in
// which filing and dropping a shape costs the same however many lie beside it or on one spot.
void cpSpaceIndexStaticShapesInGrid(cpSpace* space, cpFloat side);
// A convex polygon from `count` vertices in the body's frame (any winding).
cpShape* cpPolyShapeNew53(cpBody* body, int count, const cpVect* verts);
// The number of a polygon's vertices (renamed in Chipmunk 7). NOTE: Chipmunk 7 keeps a
// polygon's vertices as their convex hull, starting elsewhere than the corners were given.
int cpPolyShapeGetNumVerts(cpShape* shape);
// Sets a shape's collision type and its layer bits to `kind`.
void cpShapeSetKind(cpShape* shape, unsigned kind);
// Calls func for every shape strictly inside which p lies (circles) or that contains p
// (polygons, boundary included), whose layers meet `layers`; group 0 matches everything.
// The shapes come in the index's own order, which is neither the order they were added in nor
// the order the walks below take: a callback that must choose among equals asks
// cpShapeAddedAfter.
void cpSpacePointQuery53(cpSpace* space, cpVect p, unsigned layers, unsigned group,
                         cpSpacePointQueryFunc53 func, void* data);
// Like cpSpacePointQuery53, in the index's own order too, but for polygons as for circles only
// the shapes that hold p strictly inside: a point on a polygon's edge hits nothing (the
// interface controls' rule).
void cpSpacePointQueryInside53(cpSpace* space, cpVect p, unsigned layers, unsigned group,
                               cpSpacePointQueryFunc53 func, void* data);
// Whether shape a was added to its space after shape b (both in one space).
bool cpShapeAddedAfter(const cpShape* a, const cpShape* b);
// Walks the shapes of the space's static index, in the index's own order.
void cpSpaceEachStaticShape(cpSpace* space, cpSpaceShapeIteratorFunc func, void* data);
// Walks the static shapes of the space's bodies in the order the bodies were added
// (cpSpaceRemoveStaticBodies keeps it), each body's shapes from the one it got last, for a
// space whose bodies each get their shapes before the next body is added (the board's): of
// shapes on two bodies, the one added later comes later. Shapes on the space's own static body
// or on bodies outside the space (the interface's containers) are not walked; the board has
// none.
void cpSpaceEachStaticShapeAsAdded(cpSpace* space, cpSpaceShapeIteratorFunc func, void* data);
// Walks the shapes of the space's active (non-static) index, in the index's own order.
void cpSpaceEachActiveShape(cpSpace* space, cpSpaceShapeIteratorFunc func, void* data);
