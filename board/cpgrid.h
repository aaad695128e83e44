// cpgrid.h: a spatial index for Chipmunk 7 that files each object in one square cell of a grid,
// the cell that holds the centre of its box, so that filing or dropping an object costs the same
// however many objects lie beside it or on the same spot (main thread only, as its space).
#pragma once

#include <chipmunk/chipmunk.h>

// A new, empty grid index of cells `side` units across, for objects whose boxes bbfunc gives;
// with staticIndex, as Chipmunk's own indexes take it, the index a space's active shapes are
// collided with. An object wider or taller than a cell goes to one list apart, which every query
// walks: the index suits many objects of about a cell's size and a few big ones. A query walks
// the cells its box reaches, widened by half a cell, and tests each object there against its
// box. Free it with cpSpatialIndexFree.
cpSpatialIndex* cpGridIndexNew(cpFloat side, cpSpatialIndexBBFunc bbfunc,
                               cpSpatialIndex* staticIndex);
