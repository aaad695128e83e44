// toolkit_fixture.cpp: the interface space and the helpers of the toolkit tests.
#include "toolkit_fixture.h"

#include "board/board.h"
#include "shell/shell.h"

namespace {

// Callback for cpSpaceEachStaticShape: n points to the int that ui_shape_count is filling in.
void count_shape(cpShape*, void* n) { ++*static_cast<int*>(n); }

// Adds every control before commit, and pushes c onto columns so that TearDown's clearing of the
// interface takes it away.
ContainerBase* committed(ContainerBase* c, std::vector<ControlBase*> controls) {
  for (ControlBase* control : controls) c->add(control);
  columns.push_back(c);
  c->commit();
  return c;
}

}  // namespace

ProbeControl::~ProbeControl() {
  if (deleted) ++*deleted;
}

void ToolkitTest::SetUp() {
  aspect = 1.5;
  // The space outlives each test; TearDown checks it is left without static shapes.
  if (!uiSpace) uiSpace = cpSpaceNew();
  clickConnected = false;
  KeyboardControl::focus = nullptr;
}

void ToolkitTest::TearDown() {
  // Asks program_interface to clear the screen; the checks below confirm that it emptied columns,
  // uiSpace and the focus.
  wantClearUi = true;
  program_interface();
  EXPECT_TRUE(columns.empty());
  EXPECT_EQ(ui_shape_count(), 0);
  EXPECT_EQ(KeyboardControl::focus, nullptr) << "the screen's focus goes with it";
  KeyboardControl::focus = nullptr;
}

ContainerBase* column(double x, std::vector<ControlBase*> controls) {
  return committed(new ContainerBase(uiSpace, x), std::move(controls));
}

ContainerBase* grid(double x, std::vector<ControlBase*> controls) {
  return committed(new ColumnContainer(uiSpace, x), std::move(controls));
}

bool press_at(cpVect p, int button) {
  // Cleared first so the result reflects only this press.
  clickConnected = false;
  offer_press_to_controls(p, button);
  return clickConnected;
}

int ui_shape_count() {
  int n = 0;
  cpSpaceEachStaticShape(uiSpace, count_shape, &n);
  return n;
}
