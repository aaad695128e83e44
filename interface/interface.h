// interface.h: the interface: controls and their dispatch, the menu screens, the
// interface-bar buttons and the pointer on the board. Main thread only.
#pragma once

#include <SDL.h>
#include <chipmunk/chipmunk.h>

#include <atomic>
#include <string>
#include <vector>

#include "board/cpcompat.h"

class texture_slice;

// --- Controls ---
// Every control lives in a container (which deletes it) and is drawn from its shape in uiSpace.

// A label (not enabled, with text), a spacer (not enabled, no text) or the base of the others.
class ControlBase {
 public:
  std::string label;                   // the text shown; a '\n' at index 1 or later breaks a line
  bool enabled;                        // drawn as a box; a press on it is taken
  bool lit = false;                    // the box is drawn in the highlight colour
  cpVect position = {0, 0};            // centre in board coordinates; set by the container
  cpShape* shape = nullptr;            // hit polygon in uiSpace while laid out
  texture_slice* icon = nullptr;       // image drawn on the control, or none
  bool iconShared = false;             // the control does not own icon

  ControlBase(std::string label, bool enabled);
  ControlBase(const ControlBase&) = delete;
  ControlBase& operator=(const ControlBase&) = delete;
  virtual ~ControlBase();              // frees an owned icon; the shape must be gone already
  virtual void click();                // nothing
  virtual void wheel(int dir);         // nothing
  virtual void disconnect(cpSpace* space);  // removes and frees the shape, if any
};

// A control that can hold the keyboard focus.
class KeyboardControl : public ControlBase {
 public:
  static KeyboardControl* focus;       // the one control that receives key presses, or none

  // takeFocusNow: the holder (if any) loses the focus and this control takes it.
  KeyboardControl(std::string label, bool takeFocusNow, bool enabled);
  ~KeyboardControl() override;         // a focused control leaves no focus (no loseFocus)
  void click() override;               // takeFocus()
  virtual void loseFocus();            // focus = none
  virtual void takeFocus();            // the holder's loseFocus (even this one's), then focus = this
  // unicode: the character the key produced (0 when none); sym: SDL's key symbol.
  virtual void key(unsigned short unicode, SDLKey sym);  // Escape ends the focus
};

// A one-line text field: printable ASCII appends, Backspace deletes, Return clicks enterTarget.
class TextControl : public KeyboardControl {
 public:
  ControlBase* enterTarget;            // not owned: clicked by Return, or none

  TextControl(std::string label, bool takeFocusNow, ControlBase* enterTarget);
  void key(unsigned short unicode, SDLKey sym) override;
};

// The export screen's file name field: it takes no character past what a file name holds, a
// part between slashes of NAME_MAX bytes and a path of kPathSize - 1, so the name typed is the
// name written. Only ASCII is typed, so its characters are its bytes.
class FileNameControl : public TextControl {
 public:
  FileNameControl(std::string label, bool takeFocusNow, ControlBase* enterTarget);
  void key(unsigned short unicode, SDLKey sym) override;
};

// A numeric field: the wheel and Up/Down step value by step within [min, max]; typed text is
// applied when the focus ends.
class WheelControl : public TextControl {
 public:
  double value;                        // the number shown
  double min, max;                     // inclusive bounds for the wheel, arrows and typed numbers
  double step;                         // change per notch or arrow key

  WheelControl(double value, double min, double max, double step);
  void wheel(int dir) override;        // 0 does nothing; else one step, clamped, then changedIs
  void loseFocus() override;           // applies the typed text when it reads as one number
  void key(unsigned short unicode, SDLKey sym) override;  // Up/Down wheel; the rest as text
  virtual void changedIs();            // label = doubleToString(value)
};

// A numeric field whose value goes to a variable at every change (the preamp gain).
class DoubleBound : public WheelControl {
 public:
  std::atomic<double>* target;         // not owned; written by changedIs, not at construction

  DoubleBound(double value, double min, double max, double step, std::atomic<double>* target);
  void changedIs() override;
};

// A choice among options; value is the index shown. A click shows the next option (wrapping).
class SelectControl : public WheelControl {
 public:
  std::vector<std::string> options;    // the choices (a copy)
  bool keepWheelDir;                   // false: a notch up shows the previous option

  SelectControl(const std::vector<std::string>& options, int initial, bool keepWheelDir);
  void click() override;
  void wheel(int dir) override;
  void changedIs() override;           // label = the option at value, or "???"
};

// A check box: with icons it shows the shared check-box images, without them it is lit.
class CheckControl : public ControlBase {
 public:
  bool useIcons;                       // the images instead of the highlight
  bool checked = false;                // the state

  CheckControl(std::string label, bool useIcons);
  void click() override;               // flips checked
  virtual void justUpdatedCheck();     // shows the state (loads the images the first time)
};

extern bool clickConnected;            // the current event was taken by a control
extern texture_slice* iChecked;        // "checked.png", loaded by the first check box with icons
extern texture_slice* iUnchecked;      // "unchecked.png", likewise; both kept until exit

// A numeric field's text: %.3g, with magnitudes below 0.001 shown as 0.
std::string doubleToString(double x);

// --- Containers, layout and dispatch ---

// A column of controls stacked from the top, centred on yOffset; owns its controls.
class ContainerBase {
 public:
  cpSpace* space;                      // receives the controls' shapes (uiSpace)
  cpBody* body;                        // infinite mass, at the origin; never added to space
  double x;                            // the column's centre line in board coordinates
  double yOffset = 0;                  // the column's vertical centre
  double halfHeight = 0;               // half the laid-out column's height; set by commit
  std::vector<ControlBase*> children;  // top first, owned

  // x is a fraction of the half window width: it is divided by aspect.
  ContainerBase(cpSpace* space, double x);
  ContainerBase(const ContainerBase&) = delete;
  ContainerBase& operator=(const ContainerBase&) = delete;
  virtual ~ContainerBase();            // disconnects and deletes every child, frees the body
  virtual void add(ControlBase* control);  // appends; the container owns it from now on
  virtual void commit();               // lays out every child and enters its shape; once
};

// The save-slot grid: the children become squares in two columns, left then right.
class ColumnContainer : public ContainerBase {
 public:
  ColumnContainer(cpSpace* space, double x);
  void commit() override;
};

extern std::vector<ContainerBase*> columns;  // the containers of the screen on show, owned
extern const float button_height;      // height of a control (0.2); side of a grid square
extern const float button_width;       // width of a one-column control (0.45)
extern const cpVect button_verts[4];   // a one-column control's rectangle about its centre
extern const cpVect square_verts[4];   // a grid control's square about its centre

// uiSpace point-query callbacks: a press (clicked) or a wheel/middle press (wheeled, with the
// direction 0, +1 or -1 carried in data as an intptr_t). A point on an edge hits nothing.
void clicked(cpShape* shape, void* data);
void wheeled(cpShape* shape, void* data);

// --- Control drawing ---

// Draws the control of a uiSpace shape (box, label, icon); the callback of the walk over the
// static shapes, data unused. Board projection, identity modelview.
void drawButton(void* shape, void* data);
// Every control of uiSpace, while columns is not empty: the last drawing of a frame.
void display_interface();

// --- Menu screens ---

extern int want;                       // screen to build next: 0 none, 1 main menu, ... 6 export
extern bool wantClearUi;               // the screen on show goes first
// The settings screen's controls while it is on show (owned by its columns); read by its Save.
extern SelectControl* settKey;
extern DoubleBound* settAmp;
extern CheckControl* settAdvertise;    // "Play on\ntouch"
extern CheckControl* settLetters;      // "Labels"
extern const char* const scale[12];    // key names by key_off: "A", "A#", ... "G#"
extern bool diskDirection;             // the slot screen saves (true) or loads; set by the bar
extern std::string diskTarget;         // the slot file whose overwrite is asked
extern std::string diskTargetName;     // "save " and that slot's label, or the export's name
extern bool diskTargetWav;             // the question is over an export file, not a slot
extern int screen_on_show;             // the screen built last and still on show; 0: the board
// The main menu (1) or the server screen (2) that the screen on show was opened over, from
// behind it; 0 when it was opened over the board. Closing the screen goes back there.
extern int screen_behind;

// Removes the screen on show when wantClearUi is set, then builds the screen `want` names
// (1 to 6; any other value builds nothing) and sets want to 0. Never inside a uiSpace query.
void program_interface();
// Esc without a focus: a menu screen goes back and true is returned (Cancel's action where the
// screen has one; the server screen goes back to the main menu; the settings screen closes
// without applying anything new). False on the board and on the main menu, where Esc quits.
bool back_out_of_screen();
// Something of that name exists in the working directory (stat finds it; a directory too).
bool name_taken(const std::string& path);

// --- Menu buttons ---

// The action of a MiscButton.
enum MiscButtonType {
  MISC_PLAY = 0,           // "Play": 16 random chips, then the board offline
  MISC_ONLINE = 1,         // "Online": online at once, or (Ctrl) the server screen
  MISC_JOIN = 2,           // "Join": the typed server address, then online
  MISC_SAVE_SETTINGS = 3,  // the settings screen's "Save"
  MISC_CANCEL = 4,         // closes the screen, writing nothing (close_screen)
  MISC_SAVE_WAV = 5,       // the export screen's "Save"
  MISC_EXPORT_WAV = 6,     // "Export wav...": the export screen
  MISC_REPLACE_WAV = 7     // "Yes" over an existing export file: writes it
};

// The screen on show closes without applying anything more: back to the screen it was opened
// over from behind (screen_behind), else to the board.
void close_screen();

// A save or load slot, or the overwrite screen's "Yes".
class FileButton : public ControlBase {
 public:
  std::string path;                    // the file saved to or loaded from
  bool save;                           // saves the board (true) or loads it
  bool confirm = false;                // asks before overwriting (an occupied save slot)

  // Unless noCheck, the file is probed: a save slot with a file is lit and asks first, a
  // load slot without one is disabled.
  FileButton(std::string label, std::string path, bool save, bool noCheck);
  void click() override;
};

// Every other menu button, told apart by its type.
class MiscButton : public ControlBase {
 public:
  MiscButtonType type;                 // the action
  void* data;                          // not owned: the TextControl that Join and export read

  MiscButton(std::string label, MiscButtonType type, void* data);
  void click() override;
};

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
// Buttons 6 and 7, a touchpad's sideways scroll: they press nothing, anywhere.
bool is_sideways_scroll(int button);
// The board's pointer state machine; screen is the window position (pixels, y down).
void program_metamouse(dragtouch& d, touch_type t, cpVect screen);
// Offers a press to the controls of uiSpace; true (after program_interface) when one took it.
bool interface_attempt_click(cpVect screen, int button);
// Point-queries uiSpace at board point p with the callback for `button` (wheeled for 2, 4, 5,
// clicked otherwise); the callbacks set clickConnected when a control takes the press.
void offer_press_to_controls(cpVect p, int button);
