// containers_test.cpp: columns and the slot grid laid out as real Chipmunk shapes in uiSpace,
// which controls a press or a wheel notch reaches, and screens removed by program_interface.
#include <cmath>

#include "board/board.h"
#include "toolkit_fixture.h"

namespace {

constexpr double kNear = 1e-6;
// The halves are formed in float and then widened, so they are not exactly 0.225 and 0.1.
const double kHalfWidth = static_cast<double>(0.45f / 2);   // 0.224999994...
const double kHalfHeight = static_cast<double>(0.2f / 2);   // 0.100000001...

// Makes n enabled probe controls labelled p0, p1, and so on.
std::vector<ProbeControl*> probes(int n) {
  std::vector<ProbeControl*> v;
  for (int i = 0; i < n; i++) v.push_back(new ProbeControl("p" + std::to_string(i), true));
  return v;
}

std::vector<ControlBase*> as_controls(const std::vector<ProbeControl*>& v) {
  return std::vector<ControlBase*>(v.begin(), v.end());
}

// The corners of a control's polygon relative to its position, as min/max extents.
struct Extent {
  double left, right, bottom, top;
};

// Extents are measured from the control's position. The minima start high and the maxima low, so
// the first vertex sets them.
Extent extent_of(const ControlBase* c) {
  Extent e{1e9, -1e9, 1e9, -1e9};
  EXPECT_EQ(cpPolyShapeGetNumVerts(c->shape), 4);
  for (int k = 0; k < cpPolyShapeGetNumVerts(c->shape); k++) {
    const cpVect v = cpPolyShapeGetVert(c->shape, k);
    e.left = std::min(e.left, v.x - c->position.x);
    e.right = std::max(e.right, v.x - c->position.x);
    e.bottom = std::min(e.bottom, v.y - c->position.y);
    e.top = std::max(e.top, v.y - c->position.y);
  }
  return e;
}

}  // namespace

// button_verts run bottom-left, top-left, top-right, bottom-right at the single-precision halves.
// square_verts are all ±kHalfHeight.
TEST(VertexTables, HalvesAreFormedInSinglePrecision) {
  EXPECT_EQ(button_verts[0].x, -kHalfWidth);
  EXPECT_EQ(button_verts[0].y, -kHalfHeight);
  EXPECT_EQ(button_verts[1].y, kHalfHeight);
  EXPECT_EQ(button_verts[2].x, kHalfWidth);
  EXPECT_EQ(button_verts[3].y, -kHalfHeight);
  EXPECT_NE(kHalfWidth, 0.225);
  for (const cpVect& v : square_verts) {
    EXPECT_EQ(std::fabs(v.x), kHalfHeight);
    EXPECT_EQ(std::fabs(v.y), kHalfHeight);
  }
}

TEST_F(ToolkitTest, AColumnStacksItsChildrenFromTheTopAroundTheMiddle) {
  const struct {
    int n;
    double halfHeight;
    std::vector<double> ys;
  } cases[] = {{0, 0, {}},
               {1, 0.1, {0}},
               {2, 0.24, {0.14, -0.14}},
               {4, 0.52, {0.42, 0.14, -0.14, -0.42}},
               {6, 0.8, {0.7, 0.42, 0.14, -0.14, -0.42, -0.7}}};
  for (const auto& c : cases) {
    const std::vector<ProbeControl*> children = probes(c.n);
    ContainerBase* col = column(0.0, as_controls(children));
    EXPECT_NEAR(col->halfHeight, c.halfHeight, kNear) << c.n;
    // Each case starts with no shapes, because the previous case's column was removed through
    // program_interface.
    EXPECT_EQ(ui_shape_count(), c.n);
    for (int i = 0; i < c.n; i++) {
      ProbeControl* p = children[i];
      EXPECT_EQ(p->position.x, 0.0);
      EXPECT_NEAR(p->position.y, c.ys[i], kNear) << c.n << " children, child " << i;
      const Extent e = extent_of(p);
      EXPECT_NEAR(e.left, -kHalfWidth, 1e-12);
      EXPECT_NEAR(e.right, kHalfWidth, 1e-12);
      EXPECT_NEAR(e.top, kHalfHeight, 1e-12);
      EXPECT_EQ(cpShapeGetUserData(p->shape), p);
      // A press at the centre must reach the shape and run exactly one click.
      EXPECT_TRUE(press_at(p->position)) << "the shape is in uiSpace where it is drawn";
      EXPECT_EQ(p->clicks, 1);
    }
    // Removes this column and its shapes so the next case counts only its own.
    wantClearUi = true;
    program_interface();
  }
}

TEST_F(ToolkitTest, AColumnsXIsAFractionOfTheHalfWindowWidth) {
  const struct {
    double arg, x;
  } cases[] = {{-0.375, -0.25}, {0.375, 0.25}, {0.0, 0.0}};
  for (const auto& c : cases) {
    ProbeControl* p = probes(1)[0];
    ContainerBase* col = column(c.arg, {p});
    EXPECT_DOUBLE_EQ(col->x, c.x);
    EXPECT_DOUBLE_EQ(p->position.x, c.x);
    // The control's half width is about 0.225, so 0.2 right of centre is inside and 0.23 is
    // outside.
    EXPECT_TRUE(press_at(cpv(c.x + 0.2, 0)));
    EXPECT_FALSE(press_at(cpv(c.x + 0.23, 0)));
    wantClearUi = true;
    program_interface();
  }
}

// Ten squares fill five rows at ±0.12 with the 0.28 row pitch, so halfHeight is 0.14·5 - 0.04 =
// 0.66. Squares with half width 0.1 leave x from -0.02 to 0.02 uncovered.
TEST_F(ToolkitTest, TheSlotGridHasFiveRowsOfTwoSquares) {
  const std::vector<ProbeControl*> children = probes(10);
  ContainerBase* g = grid(0.0, as_controls(children));
  EXPECT_NEAR(g->halfHeight, 0.66, kNear);
  const double rows[] = {0.56, 0.28, 0, -0.28, -0.56};
  for (int i = 0; i < 10; i++) {
    ProbeControl* p = children[i];
    EXPECT_NEAR(p->position.x, i % 2 == 0 ? -0.12 : 0.12, kNear) << i;
    EXPECT_NEAR(p->position.y, rows[i / 2], kNear) << i;
    const Extent e = extent_of(p);
    EXPECT_NEAR(e.left, -kHalfHeight, 1e-12);
    EXPECT_NEAR(e.right, kHalfHeight, 1e-12);
    EXPECT_NEAR(e.bottom, -kHalfHeight, 1e-12);
  }
  EXPECT_FALSE(press_at(cpv(0, 0))) << "the 0.04 between the two columns";
  // x -0.03 lies inside the first square, which spans -0.22 to -0.02, at the top row's height.
  EXPECT_TRUE(press_at(cpv(-0.03, 0.56)));
  EXPECT_EQ(children[0]->clicks, 1);
}

// Three children take two rows, which gives the same halfHeight as a two-row column. The third
// child sits in the left cell.
TEST_F(ToolkitTest, AnOddGridLeavesTheLastRowsRightCellEmpty) {
  const std::vector<ProbeControl*> children = probes(3);
  ContainerBase* g = grid(0.0, as_controls(children));
  EXPECT_NEAR(g->halfHeight, 0.24, kNear);
  EXPECT_NEAR(children[2]->position.y, -0.14, kNear);
  EXPECT_NEAR(children[2]->position.x, -0.12, kNear);
}

// Two controls centred at ±0.14 with half height 0.1 leave a gap from -0.04 to 0.04. Points
// exactly on an edge or corner are not taken, and points 1e-9 inside are.
TEST_F(ToolkitTest, APressInTheGapOrOnAnEdgeIsNotTaken) {
  const std::vector<ProbeControl*> two = probes(2);
  column(0.0, as_controls(two));
  const double top_edge = 0.14 + kHalfHeight;  // the first control's centre is 0.14 (to 1e-8)
  const double centre = two[0]->position.y;
  const struct {
    cpVect p;
    bool taken;
  } cases[] = {{{0, 0}, false},                           // the middle of the 0.08 gap
               {{0, 0.039}, false},
               {{0, centre - kHalfHeight + 1e-9}, true},  // just inside the lower edge
               {{kHalfWidth, centre}, false},             // on the right edge
               {{-kHalfWidth, centre}, false},            // on the left edge
               {{kHalfWidth - 1e-9, centre}, true},
               {{0, centre + kHalfHeight}, false},        // on the top edge
               {{kHalfWidth, centre + kHalfHeight}, false},  // on a corner
               {{0, top_edge + 0.01}, false}};
  for (const auto& c : cases)
    EXPECT_EQ(press_at(c.p), c.taken) << c.p.x << ", " << c.p.y;
}

TEST_F(ToolkitTest, WhatAPressOnEachKindOfControlDoes) {
  const struct {
    const char* label;
    bool enabled;
    int button;
    bool taken;
    int clicks;
    std::vector<int> wheels;
  } cases[] = {
      {"", false, SDL_BUTTON_LEFT, false, 1, {}},         // a spacer: not taken, click runs
      {"", false, SDL_BUTTON_WHEELUP, true, 0, {1}},      // a notch on a spacer is taken
      {"", false, SDL_BUTTON_MIDDLE, true, 0, {0}},
      {"Key:", false, SDL_BUTTON_LEFT, true, 1, {}},      // a label
      {"3", false, SDL_BUTTON_RIGHT, true, 1, {}},        // a disabled button with a label
      {"", true, SDL_BUTTON_LEFT, true, 1, {}},           // enabled without a label
      {"Play", true, SDL_BUTTON_WHEELDOWN, true, 0, {-1}},
  };
  for (const auto& c : cases) {
    auto* p = new ProbeControl(c.label, c.enabled);
    column(0.0, {p});
    EXPECT_EQ(press_at(cpv(0.1, 0.05), c.button), c.taken) << '"' << c.label << "\" " << c.button;
    EXPECT_EQ(p->clicks, c.clicks) << '"' << c.label << "\" " << c.button;
    EXPECT_EQ(p->wheels, c.wheels) << '"' << c.label << "\" " << c.button;
    wantClearUi = true;
    program_interface();
  }
}

// Starting at 1, each wheel notch moves the value by 0.5. A middle press changes nothing and is
// still taken.
TEST_F(ToolkitTest, TheWheelOverANumericFieldStepsIt) {
  auto* amount = new WheelControl(1, 0, 16, 0.5);
  column(0.0, {amount});
  EXPECT_TRUE(press_at(amount->position, SDL_BUTTON_WHEELUP));
  EXPECT_EQ(amount->value, 1.5);
  EXPECT_TRUE(press_at(amount->position, SDL_BUTTON_WHEELDOWN));
  EXPECT_TRUE(press_at(amount->position, SDL_BUTTON_WHEELDOWN));
  EXPECT_EQ(amount->value, 0.5);
  EXPECT_TRUE(press_at(amount->position, SDL_BUTTON_MIDDLE));
  EXPECT_EQ(amount->value, 0.5);
  EXPECT_EQ(KeyboardControl::focus, nullptr) << "the wheel does not take the focus";
}

// Columns at ±0.1 with half width 0.225 overlap between -0.125 and 0.125. A press at 0 clicks both
// controls, and a press at -0.2 clicks only the left one.
TEST_F(ToolkitTest, WhereColumnsOverlapEveryControlUnderThePressGetsIt) {
  ProbeControl* left = probes(1)[0];
  ProbeControl* right = probes(1)[0];
  column(-0.15, {left});  // x -0.1
  column(0.15, {right});  // x +0.1
  EXPECT_TRUE(press_at(cpv(0, 0)));
  EXPECT_EQ(left->clicks, 1);
  EXPECT_EQ(right->clicks, 1);
  EXPECT_TRUE(press_at(cpv(-0.2, 0)));
  EXPECT_EQ(left->clicks, 2);
  EXPECT_EQ(right->clicks, 1);
}

TEST_F(ToolkitTest, ADeletedContainerTakesItsShapesAndControlsAlong) {
  int deleted = 0;
  std::vector<ProbeControl*> children = probes(3);
  for (ProbeControl* p : children) p->deleted = &deleted;
  // Built by hand: add only queues a child, and commit creates the shapes, so three shapes exist
  // only after commit.
  auto* col = new ContainerBase(uiSpace, 0.0);
  for (ProbeControl* p : children) col->add(p);
  col->commit();
  EXPECT_EQ(ui_shape_count(), 3);
  // Deleting the container deletes its children, which raises the counter, and removes their
  // shapes from uiSpace.
  delete col;
  EXPECT_EQ(deleted, 3);
  EXPECT_EQ(ui_shape_count(), 0);
  for (double y : {0.28, 0.0, -0.28}) EXPECT_FALSE(press_at(cpv(0, y))) << y;
}

TEST_F(ToolkitTest, AControlAddedAfterTheCommitHasNoShape) {
  ContainerBase* col = column(0.0, {probes(1)[0]});
  auto* late = new ProbeControl("late", true);
  col->add(late);
  // Shapes are made only at commit, so a later child gets none and cannot be pressed.
  EXPECT_EQ(late->shape, nullptr);
  EXPECT_EQ(ui_shape_count(), 1);
}

TEST_F(ToolkitTest, ProgramInterfaceRemovesTheScreenOnlyWhenAskedAndBuildsNothingForBadRequests) {
  int deleted = 0;
  ProbeControl* p = probes(1)[0];
  p->deleted = &deleted;
  column(0.0, {p});
  // Each request, even an invalid one, is reset to 0. Without wantClearUi the existing column
  // stays.
  for (int request : {0, 7, -1}) {
    want = request;
    program_interface();
    EXPECT_EQ(want, 0);
    EXPECT_EQ(columns.size(), 1u) << "without wantClearUi the screen stays";
  }
  // With wantClearUi set, the old screen and its child are deleted, the flag is cleared, and
  // request 7 builds no columns.
  want = 7;
  wantClearUi = true;
  program_interface();
  EXPECT_EQ(want, 0);
  EXPECT_FALSE(wantClearUi);
  EXPECT_TRUE(columns.empty());
  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(ui_shape_count(), 0);
}
