// bomb.cpp: the fatal error screen: the message for an unusable file, the screen itself and
// the wait for a key before the process ends (main thread, GL context current).
#include <SDL.h>

#include <algorithm>
#include <cstdio>

#include "graphics/graphics.h"
#include "graphics/graphics_internal.h"
#include "shell/shell.h"

namespace {

// Never drawn: its width in the UI font sets the text column's width.
constexpr const char* kReferenceSentence =
    "(Press a key or gamepad button to set the highlighted control)";
constexpr size_t kLineLimit = 512;     // characters looked at for one line
constexpr float kWrapSlack = 72;       // a line may run this far past the reference width
constexpr float kWindowMargin = 8;     // the text column keeps this far from the window's sides
constexpr float kFirstBaseline = 200;  // "FATAL ERROR"
constexpr float kFrameTop = 272;
constexpr float kFrameBottom = 28;     // for one message line; each further line lowers it

float text_width(const std::string& text) {
  const FTBBox box = uiFont->BBox(text.c_str());
  return box.Upper().Xf() - box.Lower().Xf();
}

// One line from the front of `rest`; *used is how many characters it takes up, a newline
// that ends it included (except a final one, which yields one more, empty, line).
std::string next_line(const std::string& rest, float maxWidth,
                      const std::function<float(const std::string&)>& width, size_t* used) {
  const size_t looked = std::min(rest.size(), kLineLimit);
  std::string line;
  for (size_t i = 0; i < looked; ++i) {
    const char c = rest[i];
    if (c == '\n') {
      const bool last = i + 1 == rest.size();
      *used = i == 0 ? 1 : (last ? i : i + 1);
      return line;
    }
    line.push_back(c);
    if (i >= 1 && width(line) > maxWidth) {
      line.pop_back();
      *used = i;
      return line;
    }
  }
  *used = looked;
  return line;
}

// The width is set here: the screen can come up after frames that left the arm's 4 pixels.
void draw_frame(const bomb_layout& layout, float bottom) {
  glDisable(GL_TEXTURE_2D);
  glLineWidth(1);
  ftglBegin(GL_LINE_LOOP);
  ftglColor4f(0, 0, 0, 1);
  ftglVertex2f(layout.frameLeft, layout.frameTop);
  ftglVertex2f(-layout.frameLeft, layout.frameTop);
  ftglVertex2f(-layout.frameLeft, bottom);
  ftglVertex2f(layout.frameLeft, bottom);
  ftglEnd();
}

// Mouse events and key releases are discarded; the screen is not redrawn.
[[noreturn]] void wait_for_key() {
  SDL_Event event;
  while (SDL_WaitEvent(&event))
    if (event.type == SDL_KEYDOWN || event.type == SDL_QUIT) break;
  Quit(1);
}

}  // namespace

std::vector<std::string> bomb_lines(const std::string& message, float maxWidth,
                                    const std::function<float(const std::string&)>& width) {
  std::vector<std::string> lines;
  std::string rest = message;
  while (!rest.empty()) {
    size_t used = 0;
    lines.push_back(next_line(rest, maxWidth, width, &used));
    rest.erase(0, used);
  }
  return lines;
}

// The column is the reference width plus its slack, narrowed to fit the window, and centred;
// the frame keeps just outside it and below the window's top edge.
bomb_layout bomb_layout_for(float referenceWidth, int windowWidth, int windowHeight) {
  const float column =
      std::min(referenceWidth + kWrapSlack, static_cast<float>(windowWidth) - 2 * kWindowMargin);
  bomb_layout layout;
  layout.wrap = column;
  layout.left = -column / 2;
  layout.frameLeft = layout.left - kWindowMargin / 2;
  layout.frameTop = std::min(kFrameTop, static_cast<float>(windowHeight / 2) - kWindowMargin / 2);
  return layout;
}

void FileBombBox(std::string name) {
  if (name.empty())
    BombBox("An internal file could not be opened.\n");
  BombBox("Could not open file:\n" + name + "\n");
}

void BombBox(std::string message) {
  if (!uiFont) {  // nothing to write with: the message goes to standard error alone
    std::fprintf(stderr, "%s", message.c_str());
    Quit(1);
  }
  glClearColor(1, 1, 1, 0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  orthoText();
  glEnable(GL_TEXTURE_2D);
  glEnableClientState(GL_VERTEX_ARRAY);
  ftglColor4f(0, 0, 0, 1);

  const bomb_layout layout = bomb_layout_for(text_width(kReferenceSentence), surfacew, surfaceh);
  const float lh = uiFontHeight;
  float y = kFirstBaseline;
  render_text("FATAL ERROR", layout.left, y);
  y -= 2 * lh;
  const std::vector<std::string> lines = bomb_lines(message, layout.wrap, text_width);
  for (const std::string& line : lines) {
    render_text(line, layout.left, y);
    y -= lh;
  }
  render_text("The program must shut down.", layout.left, y);
  y -= 2 * lh;
  render_text("Press any key to continue.", layout.left, y);
  const float n = static_cast<float>(lines.size());
  draw_frame(layout, kFrameBottom - (n - 1) * lh);

  SDL_GL_SwapBuffers();
  wait_for_key();
}
