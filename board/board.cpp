// board.cpp: the board's geometry, its level and its start-up (main thread).
#include "board/board.h"

#include <cstdlib>
#include <mutex>

#include "interface/interface.h"
#include "net/net.h"
#include "shell/shell.h"

double radx = 1.0;
double rady = 1.0;
double radmin = 1.0;
std::vector<spaceinfo> spaces;
cpSpace* uiSpace = nullptr;
int key_off = 0;
bool doPlayFeedback = true;
bool doLetters = false;
bool do_dupe = false;
bool do_grid = true;
std::atomic<int> ticks{0};
void (*on_chip_destroyed)(cpBody*, cpShape*) = nullptr;  // set by the pointer code

static std::mutex random_mutex;  // serialises ::random() between the main and audio threads

long board_random() {
  std::lock_guard<std::mutex> lock(random_mutex);
  return ::random();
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
}

void program_update() { ticks.fetch_add(1, std::memory_order_relaxed); }

void program_eventkey(SDL_Event&) {}
