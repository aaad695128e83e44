// cpgrid.cpp: the grid index (cpgrid.h): its cells, the list of big objects apart and where each
// object is filed, behind the calls Chipmunk makes on a spatial index (main thread only).
#define CP_ALLOW_PRIVATE_ACCESS 1
#include "board/cpgrid.h"

extern "C" {  // NOTE: unlike chipmunk.h, the private header declares its functions bare
#include <chipmunk/chipmunk_private.h>
}

#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace {

// Cells are numbered within +-2^30 on each axis whatever the coordinates, so that a number
// fits its half of a key; boxes beyond share the outermost cells, where queries still find
// them, since a box's cell never goes down as the box moves up or right.
constexpr double kOuterCell = 1073741824.0;
// How far a query looks past its box, in cells: half a cell, the most by which an object
// filed in a cell reaches out of it, and a little more, so that rounding at a cell's edge
// never hides an object.
constexpr double kReach = 0.5 + 1e-6;

struct Entry;

// Where an object lies: its list (a cell's, or the big objects'), the cell's key, its place in
// the list.
struct Place {
  std::vector<Entry>* list;
  uint64_t cell;
  size_t at;
};

struct Entry {
  void* obj;
  cpHashValue id;  // the id it was filed under
  cpBB bb;         // its box when it was filed
  Place* place;    // its record in the grid's places, which stays put while it is filed
};

struct Grid {
  cpFloat side;
  std::unordered_map<uint64_t, std::vector<Entry>> cells;  // only the cells that hold objects
  std::vector<Entry> big;                                  // objects wider or taller than a cell
  std::unordered_map<cpHashValue, Place> places;           // every object, by its id
};

// What Chipmunk holds and frees: the part every index starts with, then the grid.
struct GridIndex {
  cpSpatialIndex base;
  Grid* grid;
};

Grid& grid_of(cpSpatialIndex* index) { return *reinterpret_cast<GridIndex*>(index)->grid; }

int64_t cell_number(cpFloat v, cpFloat side) {
  const double n = std::floor(v / side);
  if (n >= kOuterCell) return static_cast<int64_t>(kOuterCell);
  if (n > -kOuterCell) return static_cast<int64_t>(n);
  return -static_cast<int64_t>(kOuterCell);  // NaN too
}

uint64_t cell_key(int64_t x, int64_t y) {
  return static_cast<uint64_t>(static_cast<uint32_t>(x)) << 32 | static_cast<uint32_t>(y);
}

// The cells whose objects a query over bb must look at, [x0, x1] by [y0, y1].
struct CellRange {
  int64_t x0, x1, y0, y1;

  bool holds(uint64_t key) const {
    const int64_t x = static_cast<int32_t>(key >> 32), y = static_cast<int32_t>(key);
    return x >= x0 && x <= x1 && y >= y0 && y <= y1;
  }
};

CellRange cells_reached(const Grid& g, cpBB bb) {
  const cpFloat reach = kReach * g.side;
  return {cell_number(bb.l - reach, g.side), cell_number(bb.r + reach, g.side),
          cell_number(bb.b - reach, g.side), cell_number(bb.t + reach, g.side)};
}

// Calls visit for every object that a query over bb must test: the big ones and those of the
// cells it reaches. A box that reaches more cells than hold objects walks those that do.
template <typename F>
void each_candidate(Grid& g, cpBB bb, F visit) {
  for (const Entry& e : g.big) visit(e);
  const CellRange r = cells_reached(g, bb);
  if (r.x1 < r.x0 || r.y1 < r.y0) return;
  const double across = static_cast<double>(r.x1 - r.x0 + 1);
  if (across * static_cast<double>(r.y1 - r.y0 + 1) > static_cast<double>(g.cells.size())) {
    for (const auto& [key, list] : g.cells)
      if (r.holds(key))
        for (const Entry& e : list) visit(e);
    return;
  }
  for (int64_t x = r.x0; x <= r.x1; x++) {
    for (int64_t y = r.y0; y <= r.y1; y++) {
      auto found = g.cells.find(cell_key(x, y));
      if (found == g.cells.end()) continue;
      for (const Entry& e : found->second) visit(e);
    }
  }
}

// Files obj under id with box bb: in the cell of the box's centre, or with the big objects.
void file(Grid& g, void* obj, cpHashValue id, cpBB bb) {
  const bool fits = bb.r - bb.l <= g.side && bb.t - bb.b <= g.side;
  uint64_t key = 0;
  std::vector<Entry>* list = &g.big;
  if (fits) {
    key = cell_key(cell_number((bb.l + bb.r) * 0.5, g.side),
                   cell_number((bb.b + bb.t) * 0.5, g.side));
    list = &g.cells[key];
  }
  Place& place = g.places[id];
  place = Place{list, key, list->size()};
  list->push_back(Entry{obj, id, bb, &place});
}

// Takes the object filed at `found` out: the last of its list takes its place.
void unfile(Grid& g, std::unordered_map<cpHashValue, Place>::iterator found) {
  const Place place = found->second;
  g.places.erase(found);
  std::vector<Entry>& list = *place.list;
  if (place.at + 1 != list.size()) {
    list[place.at] = list.back();
    list[place.at].place->at = place.at;
  }
  list.pop_back();
  if (list.empty() && place.list != &g.big) g.cells.erase(place.cell);
}

void grid_destroy(cpSpatialIndex* index) { delete reinterpret_cast<GridIndex*>(index)->grid; }

int grid_count(cpSpatialIndex* index) { return static_cast<int>(grid_of(index).places.size()); }

void grid_each(cpSpatialIndex* index, cpSpatialIndexIteratorFunc func, void* data) {
  Grid& g = grid_of(index);
  for (const Entry& e : g.big) func(e.obj, data);
  for (const auto& cell : g.cells)
    for (const Entry& e : cell.second) func(e.obj, data);
}

cpBool grid_contains(cpSpatialIndex* index, void* obj, cpHashValue id) {
  Grid& g = grid_of(index);
  auto found = g.places.find(id);
  return found != g.places.end() && (*found->second.list)[found->second.at].obj == obj;
}

void grid_insert(cpSpatialIndex* index, void* obj, cpHashValue id) {
  file(grid_of(index), obj, id, index->bbfunc(obj));
}

void grid_remove(cpSpatialIndex* index, void*, cpHashValue id) {
  Grid& g = grid_of(index);
  auto found = g.places.find(id);
  if (found != g.places.end()) unfile(g, found);
}

void grid_reindex_object(cpSpatialIndex* index, void* obj, cpHashValue id) {
  Grid& g = grid_of(index);
  auto found = g.places.find(id);
  if (found == g.places.end()) return;
  unfile(g, found);
  file(g, obj, id, index->bbfunc(obj));
}

void grid_reindex(cpSpatialIndex* index) {
  Grid& g = grid_of(index);
  std::vector<Entry> all(g.big);
  for (const auto& cell : g.cells) all.insert(all.end(), cell.second.begin(), cell.second.end());
  g.cells.clear();
  g.big.clear();
  g.places.clear();
  for (const Entry& e : all) file(g, e.obj, e.id, index->bbfunc(e.obj));
}

void grid_query(cpSpatialIndex* index, void* obj, cpBB bb, cpSpatialIndexQueryFunc func,
                void* data) {
  each_candidate(grid_of(index), bb, [&](const Entry& e) {
    if (cpBBIntersects(e.bb, bb)) func(obj, e.obj, 0, data);
  });
}

void grid_segment_query(cpSpatialIndex* index, void* obj, cpVect a, cpVect b, cpFloat t_exit,
                        cpSpatialIndexSegmentQueryFunc func, void* data) {
  const cpBB along = cpBBNew(std::fmin(a.x, b.x), std::fmin(a.y, b.y), std::fmax(a.x, b.x),
                             std::fmax(a.y, b.y));
  each_candidate(grid_of(index), along, [&](const Entry& e) {
    if (cpBBSegmentQuery(e.bb, a, b) < t_exit) t_exit = std::fmin(t_exit, func(obj, e.obj, data));
  });
}

// Every pair of objects whose boxes overlap, once each (the one of lower id first), then each
// object against the static index.
void grid_reindex_query(cpSpatialIndex* index, cpSpatialIndexQueryFunc func, void* data) {
  grid_reindex(index);
  Grid& g = grid_of(index);
  auto pairs_of = [&](const Entry& a) {
    each_candidate(g, a.bb, [&](const Entry& b) {
      if (a.id < b.id && cpBBIntersects(a.bb, b.bb)) func(a.obj, b.obj, 0, data);
    });
  };
  for (const Entry& e : g.big) pairs_of(e);
  for (const auto& cell : g.cells)
    for (const Entry& e : cell.second) pairs_of(e);
  cpSpatialIndexCollideStatic(index, index->staticIndex, func, data);
}

cpSpatialIndexClass grid_class = {
    grid_destroy, grid_count,  grid_each,          grid_contains,
    grid_insert,  grid_remove, grid_reindex,       grid_reindex_object,
    grid_reindex_query,        grid_query,         grid_segment_query,
};

}  // namespace

cpSpatialIndex* cpGridIndexNew(cpFloat side, cpSpatialIndexBBFunc bbfunc,
                               cpSpatialIndex* staticIndex) {
  // NOTE: Chipmunk frees an index with cpfree, so the index is allocated as its own are.
  auto* index = static_cast<GridIndex*>(cpcalloc(1, sizeof(GridIndex)));
  cpSpatialIndexInit(&index->base, &grid_class, bbfunc, staticIndex);
  index->grid = new Grid{side, {}, {}, {}};
  return &index->base;
}
