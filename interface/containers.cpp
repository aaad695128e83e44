// containers.cpp: columns of controls, their layout as static shapes in uiSpace, and the two
// point-query callbacks that offer a press to the controls under it (main thread).
#include <algorithm>
#include <cstdint>

#include "board/board.h"
#include "interface/interface.h"
#include "shell/shell.h"

namespace {

constexpr double kRowGap = 0.08;         // between two stacked controls
constexpr double kGridColumnShift = 0.6;  // a grid square's centre, in heights from the line

// Half of a float extent, halved in single precision as the tables have always been formed.
double half(float extent) { return static_cast<double>(extent / 2); }

// Half the height of n rows: n heights (their product in single precision) and the gaps.
double half_height_of(int rows) {
  const double heights = static_cast<float>(rows) * button_height;
  return (heights + std::max(rows - 1, 0) * kRowGap) / 2;
}

// The centre y of row r of a column laid out from halfHeight.
double row_y(const ContainerBase& c, int r) {
  return c.halfHeight - ((r + 0.5) * button_height + r * kRowGap) + c.yOffset;
}

// Gives a control its position and its polygon (the table's corners moved there).
void place(ContainerBase& c, ControlBase* control, cpVect at, const cpVect* verts) {
  control->position = at;
  cpVect corners[4];
  for (int k = 0; k < 4; k++) corners[k] = cpvadd(verts[k], at);
  control->shape = cpPolyShapeNew53(c.body, 4, corners);
  cpShapeSetUserData(control->shape, control);
  cpSpaceAddStaticShape(c.space, control->shape);
}

}  // namespace

std::vector<ContainerBase*> columns;  // filled and emptied by program_interface
const float button_height = 0.2f;
const float button_width = 0.45f;
// Clockwise from the lower left, as the hit polygons are given.
const cpVect button_verts[4] = {{-half(button_width), -half(button_height)},
                                {-half(button_width), half(button_height)},
                                {half(button_width), half(button_height)},
                                {half(button_width), -half(button_height)}};
const cpVect square_verts[4] = {{-half(button_height), -half(button_height)},
                                {-half(button_height), half(button_height)},
                                {half(button_height), half(button_height)},
                                {half(button_height), -half(button_height)}};

ContainerBase::ContainerBase(cpSpace* s, double fraction)
    : space(s), body(cpBodyNewInfinite()), x(fraction / aspect) {}

ContainerBase::~ContainerBase() {
  for (ControlBase* child : children) {
    child->disconnect(space);
    delete child;
  }
  cpBodyFree(body);
}

void ContainerBase::add(ControlBase* control) { children.push_back(control); }

void ContainerBase::commit() {
  const int n = static_cast<int>(children.size());
  halfHeight = half_height_of(n);
  for (int i = 0; i < n; i++) place(*this, children[i], cpv(x, row_y(*this, i)), button_verts);
}

ColumnContainer::ColumnContainer(cpSpace* s, double fraction) : ContainerBase(s, fraction) {}

void ColumnContainer::commit() {
  const int n = static_cast<int>(children.size());
  halfHeight = half_height_of((n + 1) / 2);
  const double shift = kGridColumnShift * button_height;
  for (int i = 0; i < n; i++) {
    const double column_x = i % 2 == 0 ? x - shift : x + shift;
    place(*this, children[i], cpv(column_x, row_y(*this, i / 2)), square_verts);
  }
}

// A press on an enabled or labelled control is taken; a spacer's is not. The control's own
// click decides what the press does, enabled or not.
void clicked(cpShape* shape, void*) {
  auto* control = static_cast<ControlBase*>(cpShapeGetUserData(shape));
  if (!control) {
    clickConnected = true;
    return;
  }
  if (control->enabled || !control->label.empty()) clickConnected = true;
  control->click();
}

// Every wheel notch or middle press on a control is taken, a spacer's too.
void wheeled(cpShape* shape, void* data) {
  clickConnected = true;
  auto* control = static_cast<ControlBase*>(cpShapeGetUserData(shape));
  if (control) control->wheel(static_cast<int>(reinterpret_cast<intptr_t>(data)));
}
