// sprites.cpp: paints every sprite of the interface atlas and the two check-box images.
// Sprites are white (or white with black details) on transparent: the program tints them
// with the chip's note colour or the button colour when it draws them.
#include <cmath>

#include "tools/make_resources.h"

namespace {

constexpr int kSide = 16;        // an ordinary sprite is 16 x 16
constexpr int kOversize = 17;    // an icon 17 pixels wide makes an oversize chip
constexpr double kMid = kSide / 2.0;
constexpr double kStroke = 1.6;  // line width of the bar icons' outlines

// --- Chip and hub circles ---

Canvas chip_circle() {
  Canvas c(kSide, kSide);
  c.fill(disc(kMid, kMid, 7.5), kWhite);
  return c;
}

// The hub's upper layer is smaller than its lower one, so the lower one shows as a white rim.
Canvas hub_upper() {
  Canvas c(kSide, kSide);
  c.fill(disc(kMid, kMid, 5.5), kWhite);
  return c;
}

// --- Interface-bar icons ---

Canvas esc_back_arrow() {
  Canvas c(kSide, kSide);
  c.fill(line({13.0, 8.0}, {6.0, 8.0}, 2.4), kWhite);
  c.fill(polygon({{1.5, 8.0}, {8.0, 2.0}, {8.0, 14.0}}), kWhite);
  return c;
}

// A floppy disk: body with a clipped corner, a shutter at the top, a label at the bottom.
Canvas save_floppy() {
  Canvas c(kSide, kSide);
  c.fill(polygon({{1.5, 1.5}, {12.0, 1.5}, {14.5, 4.0}, {14.5, 14.5}, {1.5, 14.5}}), kWhite);
  c.erase(rect(4.5, 1.5, 11.0, 6.0));
  c.fill(rect(8.5, 2.5, 10.0, 5.0), kWhite);
  c.erase(rect(4.0, 9.0, 12.0, 13.0));
  return c;
}

// An arrow rising out of an open tray.
Canvas load_tray() {
  Canvas c(kSide, kSide);
  c.fill(unite({line({2.0, 9.5}, {2.0, 14.0}, kStroke), line({2.0, 14.0}, {14.0, 14.0}, kStroke),
                line({14.0, 14.0}, {14.0, 9.5}, kStroke)}),
         kWhite);
  c.fill(line({8.0, 11.5}, {8.0, 5.0}, 2.4), kWhite);
  c.fill(polygon({{8.0, 0.5}, {13.0, 6.0}, {3.0, 6.0}}), kWhite);
  return c;
}

// A rubbish bin: handle, lid and a tapering body with two slits.
Canvas reset_bin() {
  Canvas c(kSide, kSide);
  c.fill(rect(6.0, 1.0, 10.0, 3.0), kWhite);
  c.fill(rect(2.0, 2.5, 14.0, 4.5), kWhite);
  c.fill(polygon({{3.0, 5.5}, {13.0, 5.5}, {12.0, 15.0}, {4.0, 15.0}}), kWhite);
  c.erase(rect(6.0, 7.5, 7.0, 13.0));
  c.erase(rect(9.0, 7.5, 10.0, 13.0));
  return c;
}

// Copy mode on: two overlapping squares, the front one hiding the back one's corner.
Canvas dupe_squares() {
  Canvas c(kSide, kSide);
  c.fill(frame(1.0, 1.0, 10.5, 10.5, kStroke), kWhite);
  c.erase(rect(4.5, 4.5, 15.0, 15.0));
  c.fill(frame(5.5, 5.5, 15.0, 15.0, kStroke), kWhite);
  return c;
}

// Copy mode off: one square, the chip that is dragged.
Canvas drag_square() {
  Canvas c(kSide, kSide);
  c.fill(frame(3.0, 3.0, 13.0, 13.0, kStroke), kWhite);
  c.fill(rect(6.0, 6.0, 10.0, 10.0), kWhite);
  return c;
}

// Grid snapping on: the guide points as a 3 x 3 grid of dots.
Canvas grid_dots() {
  Canvas c(kSide, kSide);
  for (double y : {3.0, 8.0, 13.0})
    for (double x : {3.0, 8.0, 13.0}) c.fill(disc(x, y, 1.7), kWhite);
  return c;
}

// Grid snapping off: only a dotted frame, nothing inside. The dots are whole 2 x 2 pixel
// blocks, so they stay crisp when magnified.
Canvas nogrid_frame() {
  Canvas c(kSide, kSide);
  for (double t = 2.0; t <= 14.0; t += 3.0)
    for (Point p : {Point{t, 2.0}, Point{t, 14.0}, Point{2.0, t}, Point{14.0, t}})
      c.fill(rect(p.x - 1, p.y - 1, p.x + 1, p.y + 1), kWhite);
  return c;
}

// A gear of eight teeth around a hole.
Canvas settings_gear() {
  Canvas c(kSide, kSide);
  c.fill(
      [](double x, double y) {
        double dx = x - kMid, dy = y - kMid;
        double r = std::hypot(dx, dy);
        bool tooth = std::cos(8.0 * std::atan2(dy, dx)) > 0.2;
        return r >= 2.3 && (r < 5.3 || (r < 7.5 && tooth));
      },
      kWhite);
  return c;
}

Canvas down_arrow() {
  Canvas c(kSide, kSide);
  c.fill(line({8.0, 1.5}, {8.0, 9.0}, 3.0), kWhite);
  c.fill(polygon({{1.5, 8.0}, {14.5, 8.0}, {8.0, 15.0}}), kWhite);
  return c;
}

// --- Note letters ---

// A white disc with the note's name in black: the disc takes the chip colour, the name stays
// readable. A sharp gets a smaller letter and a pixel-drawn "#" raised after it, because a
// glyph that small would blur.
Canvas note_letter(Font& font, char32_t letter, bool sharp) {
  constexpr int kBaseline = 12;
  Canvas c(kSide, kSide);
  c.fill(disc(kMid, kMid, 7.5), kWhite);
  std::u32string name(1, letter);
  if (!sharp) {
    font.draw(c, name, 11, (kSide - font.width(name, 11) + 1) / 2, kBaseline, kBlack);
    return c;
  }
  font.draw(c, name, 11, 1, kBaseline, kBlack);
  c.fill(unite({rect(10, 3, 11, 8), rect(12, 3, 13, 8), rect(9, 4, 14, 5), rect(9, 6, 14, 7)}), kBlack);
  return c;
}

// --- Sample icons: a white disc with a black picture, tinted like any chip ---

Canvas icon_disc(int side) {
  Canvas c(side, side);
  c.fill(disc(side / 2.0, side / 2.0, side / 2.0 - 0.5), kWhite);
  return c;
}

// Kick: a bass drum's head with its beater mark.
Canvas kick_icon() {
  Canvas c = icon_disc(kSide);
  c.fill(ring(kMid, kMid, 5.8, 4.4), kBlack);
  c.fill(disc(kMid, kMid, 1.8), kBlack);
  return c;
}

// Snare: a drum seen from the side with two crossed sticks above it.
Canvas snare_icon() {
  Canvas c = icon_disc(kSide);
  c.fill(rect(3.5, 8.5, 12.5, 13.0), kBlack);
  c.fill(rect(4.5, 10.0, 11.5, 11.5), kWhite);
  c.fill(line({3.0, 3.0}, {9.5, 7.5}, 1.4), kBlack);
  c.fill(line({13.0, 3.0}, {6.5, 7.5}, 1.4), kBlack);
  return c;
}

// Hat: the two thin plates of a hi-hat closed on their rod.
Canvas hat_icon() {
  Canvas c = icon_disc(kSide);
  c.fill(polygon({{1.5, 6.8}, {6.5, 4.6}, {9.5, 4.6}, {14.5, 6.8}}), kBlack);
  c.fill(polygon({{1.5, 7.8}, {14.5, 7.8}, {9.5, 10.0}, {6.5, 10.0}}), kBlack);
  c.fill(rect(7.3, 1.5, 8.7, 14.5), kBlack);
  return c;
}

// Bell: a flared bell with its clapper; 17 wide, so its chips are drawn larger.
Canvas bell_icon() {
  constexpr double mid = kOversize / 2.0;
  Canvas c = icon_disc(kOversize);
  c.fill(unite({disc(mid, 6.5, 3.5),
                polygon({{mid - 3.5, 6.5}, {mid + 3.5, 6.5}, {mid + 5.5, 11.5}, {mid - 5.5, 11.5}}),
                rect(mid - 0.8, 1.8, mid + 0.8, 4.0)}),
         kBlack);
  c.fill(disc(mid, 13.3, 1.4), kBlack);
  return c;
}

}  // namespace

std::vector<Sprite> make_sprites(Font& font) {
  std::vector<Sprite> sprites;
  sprites.push_back({"circle1", chip_circle()});
  sprites.push_back({"circle2", chip_circle()});
  sprites.push_back({"circle3", hub_upper()});
  sprites.push_back({"esc", esc_back_arrow()});
  sprites.push_back({"save", save_floppy()});
  sprites.push_back({"load", load_tray()});
  sprites.push_back({"reset", reset_bin()});
  sprites.push_back({"dupe", dupe_squares()});
  sprites.push_back({"grid", grid_dots()});
  sprites.push_back({"settings", settings_gear()});
  sprites.push_back({"drag", drag_square()});
  sprites.push_back({"nogrid", nogrid_frame()});
  sprites.push_back({"downarrow", down_arrow()});
  // Note names by note mod 12, 0 being A.
  const char* names[12] = {"a", "as", "b", "c", "cs", "d", "ds", "e", "f", "fs", "g", "gs"};
  for (const char* name : names) {
    char32_t letter = static_cast<char32_t>(name[0] - 'a' + 'A');
    sprites.push_back({name, note_letter(font, letter, name[1] == 's')});
  }
  sprites.push_back({"kick", kick_icon()});
  sprites.push_back({"snare", snare_icon()});
  sprites.push_back({"hat", hat_icon()});
  sprites.push_back({"bell", bell_icon()});
  return sprites;
}

// Drawn in white over the control's grey box: an outlined square, ticked when checked.
Canvas make_checkbox(bool checked) {
  Canvas c(32, 32);
  c.fill(frame(4.0, 4.0, 28.0, 28.0, 2.5), kWhite);
  if (checked) c.fill(unite({line({9.0, 16.5}, {14.0, 22.0}, 3.5), line({14.0, 22.0}, {23.5, 9.5}, 3.5)}), kWhite);
  return c;
}
