// prepare.cpp: the scene's globals and their preparation (main thread).
#include <GL/gl.h>

#include "scene/scene.h"

double glPixel = 1.0;
double chipSize = 0.0666;
double chipSizePlus = 0.0666;
texture_slice* interface_atlas = nullptr;
subtexture_slice* fcircle[3] = {};
subtexture_slice* finter[7] = {};
subtexture_slice* falter[13] = {};
subtexture_slice* farrow = nullptr;
subtexture_slice* fletter[12] = {};
const char* lettername[12] = {"a", "as", "b", "c", "cs", "d", "ds", "e", "f", "fs", "g", "gs"};
cpVect metro_at_drawn = {0, 0};
bool display_board = true;
bool board_obscured = false;
bool board_loading = false;
bool metro_special_happening = false;

void display_init(bool) { glClearColor(0, 0, 0, 1); }
