// interface.h: the interface: controls and their dispatch, the menu screens, the
// interface-bar buttons and the pointer on the board. Main thread only.
#pragma once

#include <SDL.h>
#include <chipmunk/chipmunk.h>

// The control that receives typed keys while it holds the focus.
class KeyboardControl {
 public:
  static KeyboardControl* focus;       // the one focused control, or none
  virtual ~KeyboardControl() = default;
  virtual void key(unsigned short unicode, SDLKey sym) = 0;
};

extern bool clickConnected;            // the current event was handled by a control
extern int want;                       // screen to build next: 0 none, 1 main menu, ... 6 export
extern bool wantClearUi;               // the screen on show goes first

void program_interface();              // removes the screen on show if asked, builds `want`
void program_eventmouse(SDL_Event& e); // mouse events that no control took
// uiSpace point-query callbacks: a press (clicked) or a wheel/middle press (wheeled, with the
// direction 0, +1 or -1 carried in data as an intptr_t).
void clicked(cpShape* shape, void* data);
void wheeled(cpShape* shape, void* data);
