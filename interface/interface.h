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
// uiSpace point-query callbacks: a press (clicked) or a wheel/middle press (wheeled, with the
// direction 0, +1 or -1 carried in data as an intptr_t).
void clicked(cpShape* shape, void* data);
void wheeled(cpShape* shape, void* data);

// --- Pointer on the board ---

// The phase of one pointer event.
enum touch_type { TOUCH_BEGAN = 0, TOUCH_MOVED = 1, TOUCH_ENDED = 2 };

// What the pointer is doing; DRAG_BOARD and DRAG_IDLE both mean no special touch.
enum drag_state { DRAG_IDLE = 0, DRAG_INTERFACE = 1, DRAG_TEMPO = 2, DRAG_BOARD = 3 };

// One pointer's drag state; the only instance is globaldrag.
struct dragtouch {
  int state;                           // a drag_state
  int button;                          // press/release: button number; motion: held-button mask
  cpShape* chip;                       // pick shape of the dragged chip, or none
  cpVect pos;                          // the pointer's last board position
};

extern dragtouch globaldrag;           // the mouse's drag state; all zero at start
extern bool is_righting;               // a re-pitch (twist) is in progress; it takes every event
extern cpVect right_at;                // window position of the press that started the twist
extern cpBody* right_at_target;        // body of the chip being twisted, or none
extern int toggle_fire_at;             // ticks of the last hub click; the drawing flashes the hub

// Every mouse event that no control took, the releases and motion, and the synthetic wheel
// presses of Alt+Up/Alt+Down (from the shell's event routing).
void program_eventmouse(SDL_Event& e);
// The board's pointer state machine; screen is the window position (pixels, y down).
void program_metamouse(dragtouch& d, touch_type t, cpVect screen);
// Offers a press to the controls of uiSpace; true (after program_interface) when one took it.
bool interface_attempt_click(cpVect screen, int button);
// Point-queries uiSpace at board point p with the callback for `button` (wheeled for 2, 4, 5,
// clicked otherwise); the callbacks set clickConnected when a control takes the press.
void offer_press_to_controls(cpVect p, int button);
