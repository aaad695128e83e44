// board.cpp: the board's geometry, its level and the start-up of the board core
// (main thread; board_random on any thread).
#include "board/board.h"

#include <cmath>
#include <cstdlib>
#include <mutex>

#include "board/board_internal.h"
#include "interface/interface.h"
#include "net/net.h"
#include "shell/shell.h"

double radx = 1.0;                     // set by program_reinit
double rady = 1.0;                     // set by program_reinit
double radmin = 1.0;                   // set by program_reinit
// NOTE: never destroyed, like the board it indexes: static destruction at exit must not
// orphan the spaces and every body and chip record reachable only through them.
std::vector<spaceinfo>& spaces = *new std::vector<spaceinfo>;  // level 0 made by program_reinit
cpSpace* uiSpace = nullptr;            // made by program_init, filled by the menu screens
int key_off = 0;                       // written by the settings screen
bool doPlayFeedback = true;            // written by the settings screen
bool doLetters = false;                // written by the settings screen
bool do_dupe = false;                  // toggled by the interface bar
bool do_grid = true;                   // toggled by the interface bar
void (*on_chip_destroyed)(cpBody*, cpShape*) = nullptr;  // set by the pointer code

static std::mutex random_mutex;  // serialises ::random() between the main and audio threads

namespace {

constexpr int kGuideRings = 3;

// The three rings of guide points, ring 1 (4 points) first, each counter-clockwise from +x.
void make_all_guides() {
  const double step = radmin / 3.0 * 0.9;
  for (int k = 1; k <= kGuideRings; k++) {
    const int n = 4 << (k - 1);
    const double r = k * step;
    for (int j = 0; j < n; j++) {
      const double a = j * (2 * M_PI / n);
      make_guide(cpv(r * std::cos(a), r * std::sin(a)));
    }
  }
}

}  // namespace

long board_random() {
  std::lock_guard<std::mutex> lock(random_mutex);
  return ::random();
}

cpSpace* level0_space() { return spaces.front().space; }

cpBody* new_board_body(bodydata* owner) {
  cpBody* body = cpBodyNewInfinite();
  cpBodySetUserData(body, owner);
  return body;
}

cpShape* new_board_circle(cpBody* body, double radius, shape_kind kind) {
  cpShape* shape = cpCircleShapeNew(body, radius, cpvzero);
  cpShapeSetKind(shape, kind);
  return shape;
}

// A body's shapes go in right after it, so the drawing's walk over the bodies meets shapes in
// the order the pick ranks them by (cpSpaceEachStaticShapeAsAdded).
void add_to_board(cpBody* body, std::initializer_list<cpShape*> shapes) {
  cpSpace* space = level0_space();
  cpSpaceAddBody(space, body);
  for (cpShape* shape : shapes) cpSpaceAddStaticShape(space, shape);
}

void program_init() {
  cpInitChipmunk();
  uiSpace = cpSpaceNew();
  jobs_init();
  program_reinit();
  want = 1;
}

void program_reinit() {
  radx = 1.0 / aspect;
  rady = 0.8;
  radmin = radx <= rady ? radx : rady;
  appendLevel(0.0);
  make_all_guides();
  make_all_bars();
  make_arm();
}

void appendLevel(double z) {
  cpSpace* space = cpSpaceNew();
  cpSpaceIndexStaticShapesInGrid(space, kIndexCell);
  spaces.push_back(spaceinfo{z, space});
}

void make_guide(cpVect pos) {
  cpBody* body = new_board_body(nullptr);
  cpBodySetPosition(body, pos);
  add_to_board(body, {new_board_circle(body, kGuideRadius, kind_guide)});
}

void make_arm() {
  cpBody* body = new_board_body(nullptr);
  cpBodySetPosition(body, cpvzero);
  add_to_board(body, {new_board_circle(body, kGuideRadius, kind_arm)});
}

void make_bar(cpVect pos, bardata* bar) {
  const double w = 1.0 / aspect;
  const cpVect box[4] = {cpv(-w, -kBarHalfHeight), cpv(-w, kBarHalfHeight),
                         cpv(w, kBarHalfHeight), cpv(w, -kBarHalfHeight)};
  cpBody* body = new_board_body(bar);
  cpBodySetPosition(body, pos);
  cpShape* shape = cpPolyShapeNew53(body, 4, box);
  cpShapeSetKind(shape, kind_bar);
  add_to_board(body, {shape});
}
