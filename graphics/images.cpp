// images.cpp: images in memory and as GL textures (main thread).
#include "graphics/graphics.h"

std::unordered_map<void*, texture_slice*> texture_slice::reconstruct_registry{100};
std::unordered_map<std::string, texture_atlas*> atlas_root{100};

slice::~slice() {}
void slice::init(int w, int h) {
  width = w;
  height = h;
}
void slice::construct() { constructed = true; }
texture_slice::~texture_slice() {}
void texture_slice::construct() { constructed = true; }
