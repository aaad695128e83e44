// interface.cpp: the interface's shared flags and its entry points (main thread).
#include "interface/interface.h"

KeyboardControl* KeyboardControl::focus = nullptr;
bool clickConnected = false;  // set by a control that takes the current event
int want = 0;                 // set by program_init and the menu buttons; cleared here
bool wantClearUi = false;     // set by menu buttons that replace the screen on show

void program_interface() {
  wantClearUi = false;
  want = 0;
}

void clicked(cpShape*, void*) {}

void wheeled(cpShape*, void*) {}
