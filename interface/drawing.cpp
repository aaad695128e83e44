// drawing.cpp: drawing one interface control from its shape in uiSpace: its box, its label
// lines and its icon, the last drawing of every frame (main thread, GL context current).
#include <vector>

#include "board/board.h"
#include "graphics/graphics.h"
#include "interface/interface.h"
#include "shell/shell.h"

namespace {

// Margin round the icon, and the icon square's side, from the control's height.
const float kMargin = button_height / 18;
const float kIconSide = button_height - 2 * kMargin;

// One quad on the shape's own corners, in their stored order.
void draw_box(const ControlBase& c, cpShape* shape) {
  const bool highlighted = c.lit || KeyboardControl::focus == &c;
  ftglBegin(kImmediateQuads);
  if (highlighted) {
    ftglColor4f(0.5f, 0.5f, 1.0f, 0.5f);
  } else {
    ftglColor4f(0.5f, 0.5f, 0.5f, 0.75f);
  }
  const int n = cpPolyShapeGetNumVerts(shape);
  for (int k = 0; k < n; k++) {
    const cpVect v = cpPolyShapeGetVert(shape, k);
    ftglVertex3f(static_cast<float>(v.x), static_cast<float>(v.y), 0);
  }
  ftglEnd();
}

// The label's lines: a '\n' at index 1 or later ends a line and is not drawn.
std::vector<std::string> label_lines(const std::string& label) {
  std::vector<std::string> lines(1);
  for (size_t i = 0; i < label.size(); i++) {
    if (label[i] == '\n' && i > 0) {
      lines.emplace_back();
    } else {
      lines.back().push_back(label[i]);
    }
  }
  return lines;
}

// The block of lines is centred on the control, each baseline raised by half the descender's
// depth; beside an icon the text moves right by half the icon's side.
void draw_label(const ControlBase& c) {
  const std::vector<std::string> lines = label_lines(c.label);
  const float lineHeight = uiFontHeight / static_cast<float>(surfaceh / 2);
  const float descender = uiFont->Descender() / static_cast<float>(surfaceh);
  const double x = c.position.x + (c.icon ? kIconSide / 2 : 0);
  const double n = static_cast<double>(lines.size());
  for (size_t k = 0; k < lines.size(); k++) {
    ftglColor4f(1, 1, 1, 1);
    const double y = c.position.y + (0.5 * n - static_cast<double>(k) - 1) * lineHeight - descender;
    drawText(lines[k], x, y, 0.0, true, false);
  }
}

// The whole texture on a square, its first row at the top: at the left end of a labelled
// control, centred on one without a label.
void draw_icon(const ControlBase& c) {
  gwPushMatrix();
  gwTranslatef(static_cast<float>(c.position.x), static_cast<float>(c.position.y), 0);
  if (!c.label.empty()) gwTranslatef(-button_width / 2 + kIconSide / 2 + kMargin, 0, 0);
  glBindTexture(GL_TEXTURE_2D, c.icon->texture);
  const float h = kIconSide / 2;
  ftglBegin(kImmediateQuads);
  ftglColor4f(1, 1, 1, 1);
  ftglTexCoord2f(0, 0);
  ftglVertex2f(-h, h);
  ftglTexCoord2f(0, 1);
  ftglVertex2f(-h, -h);
  ftglTexCoord2f(1, 1);
  ftglVertex2f(h, -h);
  ftglTexCoord2f(1, 0);
  ftglVertex2f(h, h);
  ftglEnd();
  gwPopMatrix();
}

void draw_shape(cpShape* shape, void*) { drawButton(shape, nullptr); }

}  // namespace

void drawButton(void* data_shape, void*) {
  auto* shape = static_cast<cpShape*>(data_shape);
  auto* control = static_cast<ControlBase*>(cpShapeGetUserData(shape));
  if (!control) return;
  if (control->enabled) draw_box(*control, shape);
  if (!control->label.empty()) draw_label(*control);
  if (control->icon) draw_icon(*control);
}

void display_interface() {
  if (columns.empty()) return;
  cpSpaceEachStaticShape(uiSpace, draw_shape, nullptr);
}
