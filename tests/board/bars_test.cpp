// bars_test.cpp: the two bars on the board, palette note buttons (colour, icon, click), the
// row arrow and the interface bar's seven buttons.
#include <cstring>

#include "audio/audio.h"
#include "palette_fixture.h"

namespace {

using Bars = PaletteDirTest;

// Holds a packed colour's four bytes in the order they lie in memory; equality compares them byte
// for byte, so each case below spells out exactly the bytes the renderer will read.
struct Bytes {
  unsigned char r, g, b, a;
  bool operator==(const Bytes& o) const { return std::memcmp(this, &o, sizeof o) == 0; }
};

// Prints the bytes as numbers, so a failed comparison shows readable values and not raw
// characters.
std::ostream& operator<<(std::ostream& out, const Bytes& c) {
  return out << int(c.r) << ", " << int(c.g) << ", " << int(c.b) << ", " << int(c.a);
}

// Copies the first four bytes of colour as they are stored, with no shifting, so the result
// follows the host's byte order.
Bytes bytes_of(unsigned int colour) {
  Bytes b;
  std::memcpy(&b, &colour, sizeof b);
  return b;
}

// The expected hues climb 60 degrees every 9 notes from 0 at note -19, so note 0 lands at 126.67;
// notes well above 26 or below -19 keep the colour at that end of the range.
TEST_F(Bars, NoteColoursInMemoryOrder) {
  const struct {
    int note;
    Bytes colour;
  } cases[] = {
      {0, {0, 255, 28, 255}},    // hue 126.67: green with a little blue
      {-19, {255, 0, 0, 255}},   // hue 0: red
      {-10, {255, 255, 0, 255}}, // hue 60: yellow
      {8, {0, 255, 255, 255}},   // hue 180: cyan
      {26, {255, 0, 255, 255}},  // hue 300: magenta
      {1000, {255, 0, 255, 255}},
      {-30, {255, 0, 0, 255}},   // a negative hue counts as 0
  };
  for (const auto& c : cases)
    EXPECT_EQ(bytes_of(generator_bb(chip_payload(c.note, nullptr)).colour), c.colour) << c.note;
}

// The icon is picked in the constructor: plain is built before doLetters is set and keeps the
// circle, while letter icons follow the note taken onto 0..11 (-1 gives 11, 14 gives 2), and a
// sample's own icon wins over the letter.
TEST_F(Bars, NoteIconIsFixedAtConstruction) {
  FakeSprites& s = fake_sprites();
  sample_inst iconic;
  iconic.icon = &s.icon;
  EXPECT_EQ(generator_bb(chip_payload(3, nullptr)).icon, &s.circle[0]);
  generator_bb plain(chip_payload(-1, nullptr));
  doLetters = true;
  EXPECT_EQ(generator_bb(chip_payload(-1, nullptr)).icon, &s.letters[11]);
  EXPECT_EQ(generator_bb(chip_payload(14, nullptr)).icon, &s.letters[2]);
  EXPECT_EQ(generator_bb(chip_payload(14, &iconic)).icon, &s.icon);
  EXPECT_EQ(plain.icon, &s.circle[0]) << "a later doLetters shows only after a reload";
}

// The i attribute of a palette entry names the icon that the button then shows.
TEST_F(Bars, PaletteEntryWithAnIconShowsIt) {
  doLetters = true;
  write("p.xml", R"(<pack><row><c p="2" s="pt_iconic" i="pt_icon"/></row></pack>)");
  multibardata bar;
  ASSERT_TRUE(bar_populate(&bar, "p.xml", false));
  EXPECT_EQ(bar.button(0)->icon, &fake_sprites().icon);
}

TEST_F(Bars, NoteClickMakesAChipToDrag) {
  sample_inst tone;
  // Runs once with each setting of doPlayFeedback; the global is set back to true after the loop.
  for (bool feedback : {true, false}) {
    doPlayFeedback = feedback;
    generator_bb b(chip_payload(5, &tone));
    const size_t before = mainCircle.chips.size();
    // The click point becomes the new body's position, and the shape returned is the chip's second
    // shape, the one a drag takes hold of.
    cpShape* pick = b.click(cpv(0.3, -0.2));
    ASSERT_NE(pick, nullptr);
    cpBody* body = cpShapeGetBody(pick);
    guichip* c = chip_of_body(body);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->shapes[1], pick) << "the pick circle is what gets dragged";
    EXPECT_EQ(cpBodyGetPosition(body).x, 0.3);
    EXPECT_EQ(cpBodyGetPosition(body).y, -0.2);
    EXPECT_EQ(c->payload.note.load(), 5);
    EXPECT_EQ(c->payload.sample.load(), &tone);
    EXPECT_EQ(c->feedback.load(), feedback);
    EXPECT_EQ(mainCircle.chips.size(), before + 1);
    EXPECT_EQ(mainCircle.chips.at(c->id), body);
  }
  doPlayFeedback = true;
}

// With board_loading set, a click adds no chip to mainCircle and returns null.
TEST_F(Bars, NoteClickMakesNothingWhileTheBoardLoads) {
  board_loading = true;
  generator_bb b(chip_payload(0, nullptr));
  EXPECT_EQ(b.click(cpv(0.1, 0.1)), nullptr);
  EXPECT_TRUE(mainCircle.chips.empty());
}

TEST_F(Bars, ArrowWithoutRowsChangesNothing) {
  multibardata bar;
  barop_bb arrow(&bar);
  EXPECT_EQ(arrow.icon, farrow);
  EXPECT_EQ(arrow.colour, 0xFFFFFFFFu);
  EXPECT_EQ(arrow.click(cpvzero), nullptr);
  EXPECT_EQ(bar.currentRow, 0);
  EXPECT_EQ(bar.button_count(), 0);
}

// button_count is one more than the current row's notes (2 + 1, then 1 + 1), and button(i) reads
// rows[currentRow]; a current row past the last row gives a count of 0.
TEST_F(Bars, PaletteShowsOnlyTheCurrentRow) {
  write("p.xml", R"(<pack><row><c p="1"/><c p="2"/></row><row><c p="3"/></row></pack>)");
  multibardata bar;
  ASSERT_TRUE(bar_populate(&bar, "p.xml", false));
  EXPECT_EQ(bar.button_count(), 3);
  EXPECT_EQ(bar.button(1), bar.rows[0]->buttons[1]);
  bar.currentRow = 1;
  EXPECT_EQ(bar.button_count(), 2);
  EXPECT_EQ(bar.button(0), bar.rows[1]->buttons[0]);
  bar.currentRow = 2;  // after a reload into fewer rows
  EXPECT_EQ(bar.button_count(), 0);
}

TEST_F(Bars, InterfaceBarHasItsSevenButtons) {
  ASSERT_NE(interface_bar, nullptr);
  ASSERT_EQ(interface_bar->button_count(), 7);
  for (int i = 0; i < 7; i++) {
    auto* b = dynamic_cast<ibar_bb*>(interface_bar->button(i));
    ASSERT_NE(b, nullptr) << i;
    EXPECT_EQ(b->index, i);
    EXPECT_EQ(b->icon, &fake_sprites().inter[i]);
    EXPECT_EQ(b->colour, 0xFFFFFFFFu);
  }
  // Button 4's icon is also the finter[4] sprite.
  EXPECT_EQ(interface_bar->button(4)->icon, finter[4]) << "the copy-mode toggle";
}

// Picking just inside the bottom and top edges finds the palette and the interface bar, and
// bar_of_body leads from each picked body back to that bar's data.
TEST_F(Bars, BarsLieOnTheBoardWithTheirData) {
  const struct {
    double y;
    bardata* data;
  } cases[] = {{-0.9, last_inventory}, {0.9, interface_bar}};
  for (const auto& c : cases) {
    ASSERT_NE(c.data, nullptr);
    cpShape* shape = board_pick(cpv(0.2, c.y), kind_bar);
    ASSERT_NE(shape, nullptr) << c.y;
    EXPECT_EQ(bar_of_body(cpShapeGetBody(shape)), c.data) << c.y;
  }
}

// The board was built in a directory without palette files: its palette is the resource copy.
TEST_F(Bars, PaletteStartsWithTheResourceRows) {
  multibardata resource;
  ASSERT_TRUE(bar_populate(&resource, "samples.xml", true));
  EXPECT_EQ(row_notes(*last_inventory), row_notes(resource));
  EXPECT_EQ(last_inventory->currentRow, 0);
}

}  // namespace
