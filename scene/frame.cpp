// frame.cpp: drawing one frame (main thread).
#include <GL/gl.h>

#include "scene/scene.h"

void display() { glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT); }
