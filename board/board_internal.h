// board_internal.h: sizes and shape-making helpers shared by the board's own files
// (main thread).
#pragma once

#include <initializer_list>

#include "board/board.h"

constexpr double kGuideRadius = 0.0666;  // a guide point's circle, and the hub's
constexpr double kCoreRadius = 0.0333;   // a chip's core circle
constexpr double kPickRadius = 0.0666;   // a chip's pick circle, the one drawn and picked
constexpr double kBarHalfHeight = 0.1;   // a bar's box spans 0.2 units of height
// The side of the board index's cells: a chip's circles, a guide's and the hub's fit in one
// (the pick circle is 0.1332 across), so only the two bars lie apart from the grid.
constexpr double kIndexCell = 0.14;

cpSpace* level0_space();  // the space of board level 0, where every board shape lives
// An unattached board body (infinite mass and moment) whose user data is `owner`.
cpBody* new_board_body(bodydata* owner);
// A circle centred on body, with `kind` as its collision type and layers; not yet added.
cpShape* new_board_circle(cpBody* body, double radius, shape_kind kind);
// Adds body to level 0's space, then each of its shapes as a static shape, in order.
void add_to_board(cpBody* body, std::initializer_list<cpShape*> shapes);
