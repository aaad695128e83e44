// toolkit_fixture.h: the interface space without a window or a board, probe controls that
// record what reaches them, and presses offered to the controls as the shell offers them.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "interface/interface.h"

// A control that logs its clicks and wheel notches; `deleted` (when set) counts its deletion.
class ProbeControl : public ControlBase {
 public:
  ProbeControl(std::string label, bool enabled) : ControlBase(std::move(label), enabled) {}
  ~ProbeControl() override;
  void click() override { clicks++; }
  void wheel(int dir) override { wheels.push_back(dir); }
  int clicks = 0;
  std::vector<int> wheels;
  int* deleted = nullptr;
};

// uiSpace made once (aspect 1.5, as for the 320 x 480 window); every test starts and ends with
// no screen, no focus and an empty uiSpace.
class ToolkitTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

// One committed column (or grid) of the given controls, pushed onto columns.
ContainerBase* column(double x, std::vector<ControlBase*> controls);
ContainerBase* grid(double x, std::vector<ControlBase*> controls);

// Offers a press of `button` at board point p to the controls; true when one took it.
bool press_at(cpVect p, int button = SDL_BUTTON_LEFT);

int ui_shape_count();  // static shapes in uiSpace
