// controls.cpp: the interface controls (labels, text and numeric fields, choices, check boxes),
// the keyboard focus and the numeric fields' number format (main thread).
#include <climits>  // NAME_MAX: the longest file name
#include <cmath>
#include <sstream>

#include "graphics/graphics.h"
#include "interface/interface.h"
#include "shell/shell.h"

namespace {

constexpr double kShownAsZero = 0.001;  // smaller magnitudes are shown as 0
constexpr unsigned short kFirstPrintable = 32;
constexpr unsigned short kLastPrintable = 126;

// Each call allocates a new slice and loads it from the internal path of name; nothing here frees
// it.
texture_slice* load_check_image(const char* name) {
  auto* image = new texture_slice;
  char path[kPathSize];
  internalPath(path, name, 0, 0);
  image->load(path);
  return image;
}

}  // namespace

KeyboardControl* KeyboardControl::focus = nullptr;  // set by takeFocus; cleared by loseFocus
bool clickConnected = false;      // cleared by the event loop; set by dispatch and Return
texture_slice* iChecked = nullptr;    // loaded by the first check box with icons
texture_slice* iUnchecked = nullptr;  // loaded with iChecked

// Three significant digits in the default notation: 12.345 gives "12.3", 1234.5 gives "1.23e+03",
// and 0.0004 is first set to 0 and gives "0".
std::string doubleToString(double x) {
  if (std::fabs(x) < kShownAsZero) x = 0;
  std::ostringstream out;
  out.precision(3);
  out << x;
  return out.str();
}

// --- ControlBase ---

ControlBase::ControlBase(std::string text, bool isEnabled)
    : label(std::move(text)), enabled(isEnabled) {}

// Shared icons, such as the check images, belong to no single control and are not deleted.
ControlBase::~ControlBase() {
  if (icon && !iconShared) delete icon;
}

void ControlBase::click() {}

void ControlBase::wheel(int) {}

void ControlBase::disconnect(cpSpace* space) {
  if (!shape) return;
  cpSpaceRemoveStaticShape(space, shape);
  cpShapeFree(shape);
  shape = nullptr;
}

// --- KeyboardControl ---

KeyboardControl::KeyboardControl(std::string text, bool takeFocusNow, bool isEnabled)
    : ControlBase(std::move(text), isEnabled) {
  // The previous holder's loseFocus is virtual, so a numeric field that loses focus this way
  // applies its typed text first.
  if (takeFocusNow) {
    if (focus) focus->loseFocus();
    focus = this;
  }
}

// NOTE: no virtual call here: the derived parts are already gone.
KeyboardControl::~KeyboardControl() {
  if (focus == this) focus = nullptr;
}

void KeyboardControl::click() { takeFocus(); }

void KeyboardControl::loseFocus() { focus = nullptr; }

// Even when this control already has focus, its own loseFocus runs first, so clicking a focused
// numeric field applies and reformats its text.
void KeyboardControl::takeFocus() {
  if (focus) focus->loseFocus();
  focus = this;
}

void KeyboardControl::key(unsigned short, SDLKey sym) {
  if (sym == SDLK_ESCAPE) loseFocus();
}

// --- TextControl ---

TextControl::TextControl(std::string text, bool takeFocusNow, ControlBase* target)
    : KeyboardControl(std::move(text), takeFocusNow, true), enterTarget(target) {}

// Return on a field with a target clicks the target and keeps the focus; without one it calls the
// virtual loseFocus. Only printable ASCII (32 to 126) is appended, and other keys are ignored.
void TextControl::key(unsigned short unicode, SDLKey sym) {
  switch (sym) {
    case SDLK_ESCAPE:
      focus = nullptr;  // the typed text stays on show and nothing is applied
      return;
    case SDLK_BACKSPACE:
      if (!label.empty()) label.pop_back();
      return;
    case SDLK_RETURN:
      if (enterTarget) {
        enterTarget->click();
        clickConnected = true;
      } else {
        loseFocus();
      }
      return;
    default:
      if (unicode >= kFirstPrintable && unicode <= kLastPrintable)
        label.push_back(static_cast<char>(unicode));
      return;
  }
}

// --- FileNameControl ---

FileNameControl::FileNameControl(std::string text, bool takeFocusNow, ControlBase* target)
    : TextControl(std::move(text), takeFocusNow, target) {}

// The whole text is held to at most kPathSize - 1 characters and the part after the last '/' to
// NAME_MAX; a '/' may still start a new part while the whole has room. Non-printable keys always
// pass.
void FileNameControl::key(unsigned short unicode, SDLKey sym) {
  const size_t slash = label.rfind('/');
  const size_t part = slash == std::string::npos ? label.size() : label.size() - slash - 1;
  const bool full = label.size() >= static_cast<size_t>(kPathSize - 1) ||
                    (unicode != '/' && part >= static_cast<size_t>(NAME_MAX));
  if (full && unicode >= kFirstPrintable && unicode <= kLastPrintable) return;
  TextControl::key(unicode, sym);
}

// --- WheelControl ---

WheelControl::WheelControl(double v, double lo, double hi, double by)
    : TextControl("", false, nullptr), value(v), min(lo), max(hi), step(by) {
  label = doubleToString(value);
}

// A zero direction leaves the value and label untouched; otherwise the value moves one step and is
// clamped to [min, max].
void WheelControl::wheel(int dir) {
  if (dir == 0) return;
  value += dir > 0 ? step : -step;
  if (value < min) value = min;
  if (value > max) value = max;
  changedIs();
}

// A typed number counts only when it is the whole text; anything else shows the value again.
void WheelControl::loseFocus() {
  focus = nullptr;
  std::istringstream in(label);
  double typed = 0;
  in >> typed;
  // Only eofbit means a number used up the whole text: "12" is taken, while "12 " and "12abc" stop
  // early in a good state and "abc" fails, so the old value is shown again.
  if (in.rdstate() == std::ios::eofbit) {
    value = typed;
    if (value < min) value = min;
    if (value > max) value = max;
  }
  changedIs();
}

void WheelControl::key(unsigned short unicode, SDLKey sym) {
  if (sym == SDLK_UP) {
    wheel(+1);
  } else if (sym == SDLK_DOWN) {
    wheel(-1);
  } else {
    TextControl::key(unicode, sym);
  }
}

void WheelControl::changedIs() { label = doubleToString(value); }

// --- DoubleBound ---

DoubleBound::DoubleBound(double v, double lo, double hi, double by, std::atomic<double>* t)
    : WheelControl(v, lo, hi, by), target(t) {}

// The shared value is stored relaxed, with no ordering of other memory.
void DoubleBound::changedIs() {
  WheelControl::changedIs();
  target->store(value, std::memory_order_relaxed);
}

// --- SelectControl ---

SelectControl::SelectControl(const std::vector<std::string>& choices, int initial, bool keep)
    : WheelControl(initial, 0, static_cast<double>(choices.size()) - 1, 1),
      options(choices),
      keepWheelDir(keep) {
  // Replaces the number WheelControl put in the label with the option text.
  SelectControl::changedIs();
}

void SelectControl::click() {
  // Wraps past the last option: with three options, 2 becomes 3 and fmod gives 0.
  value = std::fmod(value + 1, static_cast<double>(options.size()));
  changedIs();
}

// The wheel direction is reversed unless keepWheelDir is set.
void SelectControl::wheel(int dir) { WheelControl::wheel(keepWheelDir ? dir : -dir); }

void SelectControl::changedIs() {
  const double i = std::trunc(value + 0.5);
  const bool inRange = i >= 0 && i < static_cast<double>(options.size());
  label = inRange ? options[static_cast<size_t>(i)] : "???";
}

// --- CheckControl ---

CheckControl::CheckControl(std::string text, bool icons)
    : ControlBase(std::move(text), true), useIcons(icons) {
  CheckControl::justUpdatedCheck();
}

void CheckControl::click() {
  checked = !checked;
  justUpdatedCheck();
}

// Without icons the highlight mirrors the state; with them the two images are loaded once for all
// check boxes and marked shared, so no control deletes them.
void CheckControl::justUpdatedCheck() {
  if (!useIcons) {
    lit = checked;
    return;
  }
  if (!iChecked) {
    iChecked = load_check_image("checked.png");
    iUnchecked = load_check_image("unchecked.png");
  }
  icon = checked ? iChecked : iUnchecked;
  iconShared = true;
}
