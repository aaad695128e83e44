// interface.cpp: the six menu screens and program_interface, the one place where a screen is
// removed and the next one built (main thread).
#include <sys/stat.h>  // stat: the export screen's first free file name

#include <cstdio>

#include "audio/audio.h"
#include "board/board.h"
#include "documents/documents.h"
#include "interface/interface.h"
#include "scene/scene.h"
#include "shell/shell.h"

int want = 0;                 // set by program_init and the menu buttons; cleared here
bool wantClearUi = false;     // set by menu buttons that replace the screen on show
SelectControl* settKey = nullptr;         // set by the settings screen
DoubleBound* settAmp = nullptr;           // set by the settings screen
CheckControl* settAdvertise = nullptr;    // set by the settings screen
CheckControl* settLetters = nullptr;      // set by the settings screen
const char* const scale[12] = {"A", "A#", "B", "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#"};
bool diskDirection = false;   // set by the interface bar's save and load buttons
std::string diskTarget;       // set by an occupied save slot
std::string diskTargetName;   // set with diskTarget
bool diskTargetWav = false;   // set with diskTarget
int screen_on_show = 0;       // set by program_interface
int screen_behind = 0;        // set by program_interface

namespace {

constexpr double kCentre = 0.0;  // column centres as fractions of the half window width
constexpr double kLeft = -0.375;
constexpr double kRight = 0.375;
constexpr int kSlots = 8;

ControlBase* label(const std::string& text) { return new ControlBase(text, false); }
ControlBase* spacer() { return new ControlBase("", false); }

void add_spacers(ContainerBase* c, int n) {
  for (int i = 0; i < n; i++) c->add(spacer());
}

// A container joins the screen, is filled in order and laid out.
void build(ContainerBase* c, std::initializer_list<ControlBase*> controls) {
  columns.push_back(c);
  for (ControlBase* control : controls) c->add(control);
  c->commit();
}

std::string formatted(const char* format, int n) {
  char text[kPathSize];
  std::snprintf(text, sizeof text, format, n);
  return text;
}

void main_menu() {
  display_board = false;
  build(new ContainerBase(uiSpace, kCentre),
        {label("Orbiloom"), spacer(), new MiscButton("Play", MISC_PLAY, nullptr),
         new MiscButton("Online", MISC_ONLINE, nullptr)});
}

// The address field holds the focus; Return in it clicks "Join".
void server_screen() {
  auto* join = new MiscButton("Join", MISC_JOIN, nullptr);
  auto* field = new TextControl(xml_update_url_base, true, join);
  join->data = field;
  build(new ContainerBase(uiSpace, kCentre), {label("Server"), field, join});
}

void settings_screen() {
  board_obscured = true;
  std::vector<std::string> keys;
  for (const char* name : scale) keys.push_back(std::string(name) + "-major");
  settAmp = new DoubleBound(mainCircle.gain.load(std::memory_order_relaxed), 0.0, 16.0, 0.1,
                            &mainCircle.gain);
  settKey = new SelectControl(keys, key_off, false);
  settAdvertise = new CheckControl("Play on\ntouch", true);
  if (doPlayFeedback) settAdvertise->click();
  settLetters = new CheckControl("Labels", true);
  if (doLetters) settLetters->click();

  auto* left = new ContainerBase(uiSpace, kLeft);
  columns.push_back(left);
  left->add(label("Key:"));
  left->add(label("Preamp:"));
  add_spacers(left, 4);
  left->commit();

  auto* right = new ContainerBase(uiSpace, kRight);
  columns.push_back(right);
  right->add(settKey);
  right->add(settAmp);
  add_spacers(right, 4);
  right->commit();

  build(new ContainerBase(uiSpace, kCentre),
        {spacer(), spacer(), settAdvertise, settLetters, spacer(),
         new MiscButton("Save", MISC_SAVE_SETTINGS, nullptr)});
}

void slot_screen() {
  board_obscured = true;
  const bool save = diskDirection;
  auto* slots = new ColumnContainer(uiSpace, kCentre);
  columns.push_back(slots);
  for (int i = 1; i <= kSlots; i++) {
    char path[kPathSize];
    userPath(path, "save%d.xml", i, 0);
    slots->add(new FileButton(formatted("%d", i), path, save, false));
  }
  add_spacers(slots, 2);
  slots->commit();

  auto* centre = new ContainerBase(uiSpace, kCentre);
  columns.push_back(centre);
  centre->add(label(save ? "Save:" : "Load:"));
  add_spacers(centre, save ? 4 : 5);
  if (save) centre->add(new MiscButton("Export wav...", MISC_EXPORT_WAV, nullptr));
  centre->add(new MiscButton("Cancel", MISC_CANCEL, nullptr));
  centre->commit();
}

// "Yes" writes the slot, or the export file, that the question names.
void overwrite_screen() {
  ControlBase* yes = nullptr;
  if (diskTargetWav) {
    yes = new MiscButton("Yes", MISC_REPLACE_WAV, nullptr);
  } else {
    yes = new FileButton("Yes", diskTarget, true, true);
  }
  build(new ContainerBase(uiSpace, kCentre), {label("Overwrite " + diskTargetName + "?"), yes,
                                              new MiscButton("Cancel", MISC_CANCEL, nullptr)});
}

// The first "output<N>.wav" that names nothing yet.
std::string free_export_name() {
  int n = 1;
  for (;; n++) {
    char path[kPathSize];
    userPath(path, "output%d.wav", n, 0);
    if (!name_taken(path)) break;
  }
  return formatted("output%d.wav", n);
}

// The name field holds the focus; Return in it clicks "Save".
void export_screen() {
  auto* centre = new ContainerBase(uiSpace, kCentre);
  auto* left = new ContainerBase(uiSpace, kLeft);
  auto* right = new ContainerBase(uiSpace, kRight);
  auto* save = new MiscButton("Save", MISC_SAVE_WAV, nullptr);
  auto* field = new FileNameControl("FILENAME", true, save);
  save->data = field;
  field->label = free_export_name();
  centre->add(label("Save as:"));
  centre->add(field);
  add_spacers(centre, 2);
  add_spacers(left, 3);
  add_spacers(right, 3);
  left->add(new MiscButton("Cancel", MISC_CANCEL, nullptr));
  right->add(save);
  for (ContainerBase* c : {centre, left, right}) {
    columns.push_back(c);
    c->commit();
  }
}

// A container's deletion takes its controls' shapes out of uiSpace and deletes the controls.
void clear_screen() {
  for (ContainerBase* container : columns) delete container;
  columns.clear();
  wantClearUi = false;
  screen_on_show = 0;
}

// Builds screen n; false for a number that names no screen.
bool build_screen(int n) {
  switch (n) {
    case 1: main_menu(); return true;
    case 2: server_screen(); return true;
    case 3: settings_screen(); return true;
    case 4: slot_screen(); return true;
    case 5: overwrite_screen(); return true;
    case 6: export_screen(); return true;
    default: return false;
  }
}

// The settings and slot screens remember the main menu or the server screen they replaced:
// those are not drawn over the board, so closing onto the board would leave a blank window.
// The overwrite and export screens come from the slot screen and keep what it remembered.
void remember_screen_behind(int built, int replaced) {
  if (built == 3 || built == 4) {
    screen_behind = replaced == 1 || replaced == 2 ? replaced : 0;
  } else if (built != 5 && built != 6) {
    screen_behind = 0;
  }
}

}  // namespace

bool name_taken(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

void program_interface() {
  const int replaced = screen_on_show;
  if (wantClearUi) clear_screen();
  if (build_screen(want)) {
    screen_on_show = want;
    remember_screen_behind(want, replaced);
  } else if (columns.empty()) {
    screen_behind = 0;
  }
  want = 0;
}

bool back_out_of_screen() {
  switch (screen_on_show) {
    case 0:
    case 1: return false;
    case 2:
      want = 1;
      wantClearUi = true;
      break;
    default: close_screen(); break;
  }
  program_interface();
  return true;
}
