// drawing_test.cpp: what drawButton hands to GL for each kind of control, read back from the
// recording stand-in for GL: boxes and their colours, label baselines, the icon square, and
// the interface drawn last in a frame only while a screen is on show.
#include <cstdio>

#include "board/board.h"
#include "graphics/recording_gl.h"
#include "scene/scene.h"
#include "shell/shell.h"
#include "toolkit_fixture.h"

namespace {

// A text drawn by drawText: its anchor (x centred, baseline y) in board units.
struct TextAt {
  double x, y;
};

// Sets a 320 by 480 surface, loads the font once and clears what GL has recorded.
class Drawing : public ToolkitTest {
 protected:
  void SetUp() override {
    ToolkitTest::SetUp();
    surfacew = 320;
    surfaceh = 480;
    if (!uiFont) text_init();
    rinseGl();
    gl_reset();
  }
};

// Places the control alone in a column at x.
ContainerBase* one(ControlBase* c, double x = 0.0) { return column(x, {c}); }

// Clears the recording first, so only this control's calls are read back.
void draw(ControlBase* c) {
  gl_reset();
  drawButton(c->shape, nullptr);
}

// drawText sets the pixel projection, then moves to the anchor: window pixels from the centre.
std::vector<TextAt> texts() {
  std::vector<TextAt> found;
  for (size_t i = 0; i + 3 < gl_calls.size(); i++) {
    if (gl_calls[i] != "glOrtho(-160, 160, -240, 240, -1, 5)") continue;
    float x = 0, y = 0;
    EXPECT_EQ(std::sscanf(gl_calls[i + 4].c_str(), "glTranslatef(%f, %f, 0)", &x, &y), 2)
        << gl_calls[i + 4];
    found.push_back({x / 240.0, y / 240.0});
  }
  return found;
}

// Counts the recorded calls that match the text exactly.
int count(const std::string& call) {
  int n = 0;
  for (const std::string& c : gl_calls) n += c == call;
  return n;
}

void expect_colour(const recorded_vertex& v, int r, int g, int b, int a) {
  EXPECT_EQ(v.colour[0], r);
  EXPECT_EQ(v.colour[1], g);
  EXPECT_EQ(v.colour[2], b);
  EXPECT_EQ(v.colour[3], a);
}

// The baseline of line k of n for a control centred at y.
double baseline(double y, int k, int n) {
  const float lineHeight = uiFontHeight / static_cast<float>(240);
  const float descender = uiFont->Descender() / 480.0f;
  return y + (0.5 * n - k - 1) * lineHeight - descender;
}

// 0.2 less two margins of 0.2/18, about 0.178.
const float kSide = 0.2f - 2 * (0.2f / 18);  // the icon square's side

}  // namespace

// A control with an empty label that is not enabled draws no box and no text.
TEST_F(Drawing, ASpacerDrawsNothing) {
  auto* spacer = new ControlBase("", false);
  one(spacer);
  draw(spacer);
  EXPECT_TRUE(gl_calls.empty());
}

TEST_F(Drawing, ALabelDrawsOnlyItsTextInWhite) {
  auto* label = new ControlBase("Key:", false);
  one(label);
  draw(label);
  EXPECT_TRUE(gl_draws.empty()) << "no box";
  // "Key:" has four characters, so four glyph quads, all drawn in one white colour.
  EXPECT_EQ(count("glBegin"), 4) << "one glyph quad per character";
  EXPECT_EQ(count("glColor4ub(255, 255, 255, 255)"), 1);
  const std::vector<TextAt> at = texts();
  ASSERT_EQ(at.size(), 1u);
  EXPECT_NEAR(at[0].x, 0.0, 1e-6);
  EXPECT_NEAR(at[0].y, baseline(0, 0, 1), 1e-6);
  EXPECT_LT(at[0].y, 0) << "half a line below the centre";
  EXPECT_GT(uiFont->Descender(), -uiFontHeight / 2);
}

TEST_F(Drawing, ADisabledButtonDrawsItsNumberWithoutABox) {
  auto* slot = new ControlBase("3", false);
  // A spacer comes first, so the slot sits in the second row, at y -0.14. A column at 0.375 puts
  // its control's centre at x 0.25.
  column(0.375, {new ControlBase("", false), slot});
  draw(slot);
  EXPECT_TRUE(gl_draws.empty());
  const std::vector<TextAt> at = texts();
  ASSERT_EQ(at.size(), 1u);
  EXPECT_NEAR(at[0].x, 0.25, 1e-6);
  EXPECT_NEAR(at[0].y, baseline(-0.14, 0, 1), 1e-6);
}

// A plain box is grey with alpha 191. A lit or focused box is 127,127,255 with alpha 127.
TEST_F(Drawing, BoxColoursGreyOrBlueGreyForFocusAndLit) {
  const struct {
    bool lit, focused;
    int r, g, b, a;
  } cases[] = {{false, false, 127, 127, 127, 191},
               {true, false, 127, 127, 255, 127},
               {false, true, 127, 127, 255, 127}};
  for (const auto& c : cases) {
    auto* field = new TextControl("", false, nullptr);
    field->lit = c.lit;
    if (c.focused) field->takeFocus();
    one(field, -0.375);
    draw(field);
    ASSERT_EQ(gl_draws.size(), 1u);
    const recorded_draw& box = gl_draws[0];
    EXPECT_EQ(box.mode, static_cast<GLenum>(GL_TRIANGLES));
    ASSERT_EQ(box.vertices.size(), 6u);
    // The seeds lie beyond any coordinate, so the first vertex sets both bounds.
    double minX = 9, maxX = -9, minY = 9, maxY = -9;
    for (const recorded_vertex& v : box.vertices) {
      expect_colour(v, c.r, c.g, c.b, c.a);
      EXPECT_EQ(v.position[2], 0.0f);
      minX = std::min(minX, static_cast<double>(v.position[0]));
      maxX = std::max(maxX, static_cast<double>(v.position[0]));
      minY = std::min(minY, static_cast<double>(v.position[1]));
      maxY = std::max(maxY, static_cast<double>(v.position[1]));
    }
    // The box spans 0.225 either side of the centre -0.25 and 0.1 above and below.
    EXPECT_NEAR(minX, -0.25 - 0.225, 1e-6);
    EXPECT_NEAR(maxX, -0.25 + 0.225, 1e-6);
    EXPECT_NEAR(minY, -0.1, 1e-6);
    EXPECT_NEAR(maxY, 0.1, 1e-6);
    EXPECT_TRUE(texts().empty()) << "an empty field draws no text";
    // Clearing the interface lets each case place its field at the same spot.
    wantClearUi = true;
    program_interface();
  }
}

TEST_F(Drawing, TheCheckBoxDrawsItsImageAtTheLeftAndTwoLinesBesideIt) {
  auto* box = new CheckControl("Play on\ntouch", true);
  column(0.0, {new ControlBase("", false), box});  // centre y -0.14
  // A check box made with images uses iUnchecked until it is clicked.
  ASSERT_NE(iChecked, nullptr);
  EXPECT_EQ(box->icon, iUnchecked);
  draw(box);
  ASSERT_EQ(gl_draws.size(), 2u) << "the box, then the image";
  expect_colour(gl_draws[0].vertices[0], 127, 127, 127, 191);

  const std::vector<TextAt> at = texts();
  ASSERT_EQ(at.size(), 2u);
  for (int k = 0; k < 2; k++) {
    // The text is centred half an icon side right of the control's centre, beside the image.
    EXPECT_NEAR(at[k].x, kSide / 2, 1e-6);
    EXPECT_NEAR(at[k].y, baseline(-0.14, k, 2), 1e-6) << "line " << k;
  }
  EXPECT_NEAR(at[0].y, -0.14 - uiFont->Descender() / 480.0, 1e-6);
  EXPECT_NEAR(at[0].y - at[1].y, uiFontHeight / 240.0, 1e-6);

  // The image: moved to the control, then to the left end of its box.
  const std::string to_control = "glTranslatef(0, -0.140000001, 0)";
  size_t i = 0;
  while (i < gl_calls.size() && gl_calls[i] != to_control) i++;
  ASSERT_LT(i + 2, gl_calls.size());
  EXPECT_EQ(gl_calls[i - 1], "glPushMatrix()");
  float shift = 0;
  ASSERT_EQ(std::sscanf(gl_calls[i + 1].c_str(), "glTranslatef(%f, 0, 0)", &shift), 1);
  // The image moves 0.125 left of the control's centre.
  EXPECT_NEAR(shift, -0.125, 1e-6);
  EXPECT_EQ(gl_calls[i + 2], "glBindTexture");
  EXPECT_EQ(gl_calls.back(), "glPopMatrix()");

  const recorded_draw& image = gl_draws[1];
  ASSERT_EQ(image.vertices.size(), 6u);
  const struct {
    float x, y, s, t;
  } corners[] = {{-kSide / 2, kSide / 2, 0, 0},
                 {-kSide / 2, -kSide / 2, 0, 1},
                 {kSide / 2, -kSide / 2, 1, 1},
                 {kSide / 2, kSide / 2, 1, 0}};
  // Vertices 0, 1 and 2 are corners 0, 1 and 2. Vertex 5 closes the second triangle, 0 2 3, so it
  // is corner 3.
  const int first_triangle[] = {0, 1, 2};  // the batch's quad indices: 0 1 2, 0 2 3
  for (int k : first_triangle) {
    const recorded_vertex& v = image.vertices[k];
    EXPECT_NEAR(v.position[0], corners[k].x, 1e-6);
    EXPECT_NEAR(v.position[1], corners[k].y, 1e-6);
    EXPECT_EQ(v.texcoord[0], corners[k].s);
    EXPECT_EQ(v.texcoord[1], corners[k].t);
    expect_colour(v, 255, 255, 255, 255);
  }
  EXPECT_EQ(image.vertices[5].texcoord[0], corners[3].s);

  // A click swaps the image, and the box does not light.
  box->click();
  EXPECT_EQ(box->icon, iChecked);
  draw(box);
  expect_colour(gl_draws[0].vertices[0], 127, 127, 127, 191);  // the box stays grey
}

TEST_F(Drawing, AnIconWithoutLabelIsCentredOnTheControl) {
  auto* box = new CheckControl("", true);
  one(box, 0.375);
  draw(box);
  EXPECT_TRUE(texts().empty());
  // With no label the image moves only to the control, at x 0.25, with no shift to the left.
  EXPECT_EQ(count("glTranslatef(0.25, 0, 0)"), 1);
  for (const std::string& c : gl_calls) EXPECT_NE(c.rfind("glTranslatef(-0.125", 0), 0u) << c;
}

TEST_F(Drawing, ALineBreakAtTheStartIsNoBreak) {
  // The leading newline is dropped, giving two lines, not three.
  auto* label = new ControlBase("\nab\ncd", false);
  one(label);
  draw(label);
  const std::vector<TextAt> at = texts();
  ASSERT_EQ(at.size(), 2u);
  EXPECT_NEAR(at[0].y, baseline(0, 0, 2), 1e-6);
  EXPECT_NEAR(at[1].y, baseline(0, 1, 2), 1e-6);
}

TEST_F(Drawing, NothingIsDrawnWhileNoScreenIsOnShow) {
  // A committed container that is not in columns is not drawn. Once pushed into columns, it draws
  // one box and one text.
  auto* loose = new ContainerBase(uiSpace, 0.0);  // shapes in uiSpace, but not in columns
  loose->add(new ControlBase("Play", true));
  loose->commit();
  gl_reset();
  display_interface();
  EXPECT_TRUE(gl_calls.empty());
  columns.push_back(loose);
  display_interface();
  EXPECT_EQ(gl_draws.size(), 1u);
  EXPECT_EQ(texts().size(), 1u);
}

TEST_F(Drawing, TheFrameDrawsTheControlsLastOverTheVeil) {
  // With the board hidden and the veil on, a frame draws the veil first and the control over it.
  display_board = false;
  board_obscured = true;
  one(new ControlBase("Save", true));
  gl_reset();
  display();
  ASSERT_EQ(gl_draws.size(), 2u);
  EXPECT_EQ(gl_draws[0].vertices.size(), 6u);
  expect_colour(gl_draws[0].vertices[0], 0, 0, 0, 0);  // the veil: no colour array
  expect_colour(gl_draws[1].vertices[0], 127, 127, 127, 191);
  EXPECT_EQ(texts().size(), 1u);
  wantClearUi = true;
  program_interface();
  gl_reset();
  display();
  // After the interface is cleared, only the veil is left.
  EXPECT_EQ(gl_draws.size(), 1u) << "only the veil";
  // Restores the globals for the tests that follow.
  board_obscured = false;
  display_board = true;
}
