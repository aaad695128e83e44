// routing_test.cpp: presses and keys with a screen of controls on show, through the shell's
// routing and the board's pointer: what a control takes never reaches the board, the keys go
// to the focused control, and Alt+Up/Down act on the board (or, veiled, on the controls).
#include "audio/audio.h"
#include "interface/interface.h"
#include "pointer_fixture.h"
#include "scene/scene.h"
#include "shell/shell.h"
#include "toolkit_fixture.h"

namespace {

// A control that closes the screen when clicked, as a menu button does.
class Closer : public ControlBase {
 public:
  Closer() : ControlBase("Close", true) {}
  void click() override { wantClearUi = true; }
};

// The pointer fixture with no screen and no focus before and after each test.
class Routing : public PointerTest {
 protected:
  void SetUp() override {
    PointerTest::SetUp();
    KeyboardControl::focus = nullptr;
    want = 0;  // not the main menu that start-up asks for
  }
  void TearDown() override {
    wantClearUi = true;
    program_interface();
    EXPECT_EQ(KeyboardControl::focus, nullptr);
    KeyboardControl::focus = nullptr;
    PointerTest::TearDown();
  }
};

// A key press as SDL delivers it, with the modifiers held when it was pressed.
SDL_Event key_event(SDLKey sym, unsigned short unicode = 0, SDLMod mod = KMOD_NONE) {
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.type = SDL_KEYDOWN;
  e.key.state = SDL_PRESSED;
  e.key.keysym.sym = sym;
  e.key.keysym.unicode = unicode;
  e.key.keysym.mod = mod;
  return e;
}

void route_key(SDLKey sym, unsigned short unicode = 0, SDLMod mod = KMOD_NONE) {
  SDL_Event e = key_event(sym, unicode, mod);
  route_event(e);
}


void route_press(int x, int y, int button = SDL_BUTTON_LEFT) {
  SDL_Event e = button_event(SDL_MOUSEBUTTONDOWN, x, y, button);
  route_event(e);
}

void route_release(int x, int y, int button = SDL_BUTTON_LEFT) {
  SDL_Event e = button_event(SDL_MOUSEBUTTONUP, x, y, button);
  route_event(e);
}

// A one-control column at the window's centre covers pixels 106..214 by 216..264.
constexpr int kOnControlX = 190, kOnControlY = 250;
constexpr int kCentreX = 160, kCentreY = 240;

}  // namespace

TEST_F(Routing, APressAControlTakesNeverPicksTheChipUnderIt) {
  do_grid = false;
  guichip* c = chip_at(kOnControlX, kOnControlY);
  const cpVect at = position_of(c);
  auto* probe = new ProbeControl("Play", true);
  column(0.0, {probe});
  press(kOnControlX, kOnControlY);
  EXPECT_EQ(probe->clicks, 1);
  EXPECT_EQ(globaldrag.state, DRAG_INTERFACE);
  EXPECT_EQ(globaldrag.chip, nullptr);
  motion(100, 100);
  EXPECT_EQ(position_of(c).x, at.x);
  release(100, 100);
  EXPECT_EQ(globaldrag.state, DRAG_IDLE);
  EXPECT_EQ(mainCircle.chips.size(), 1u);
}

TEST_F(Routing, TheShellKeepsATakenPressFromTheBoardButNotTheReleaseOrASpacersPress) {
  do_grid = false;
  guichip* c = chip_at(kOnControlX, kOnControlY);
  auto* probe = new ProbeControl("Play", true);
  column(0.0, {probe});
  route_press(kOnControlX, kOnControlY);
  EXPECT_EQ(probe->clicks, 1);
  EXPECT_EQ(globaldrag.state, DRAG_IDLE) << "the board never saw the press";
  EXPECT_EQ(globaldrag.chip, nullptr);
  route_release(kOnControlX, kOnControlY);

  wantClearUi = true;
  program_interface();
  column(0.0, {new ControlBase("", false)});  // a spacer over the chip takes nothing
  route_press(kOnControlX, kOnControlY);
  ASSERT_NE(globaldrag.chip, nullptr);
  EXPECT_EQ(chip_of_pick(globaldrag.chip), c);
  route_release(kOnControlX, kOnControlY);
}

TEST_F(Routing, AClaimedPressBuildsTheScreenItAskedForAtOnce) {
  column(0.0, {new Closer});
  press(kOnControlX, kOnControlY);
  EXPECT_TRUE(columns.empty()) << "program_interface ran after the click";
  EXPECT_FALSE(wantClearUi);
  EXPECT_EQ(globaldrag.state, DRAG_INTERFACE);
  release(kOnControlX, kOnControlY);

  column(0.0, {new Closer});
  route_press(kOnControlX, kOnControlY);
  EXPECT_TRUE(columns.empty()) << "the shell runs program_interface after a taken event";

  column(0.0, {new Closer});
  EXPECT_FALSE(interface_attempt_click(cpv(10, 10), SDL_BUTTON_LEFT));
  EXPECT_EQ(columns.size(), 1u);
  EXPECT_TRUE(interface_attempt_click(cpv(kOnControlX, kOnControlY), SDL_BUTTON_LEFT));
  EXPECT_TRUE(columns.empty());
}

TEST_F(Routing, TheWheelAndTheMiddleButtonReachTheControlUnderThePointer) {
  guichip* c = chip_at(kOnControlX, kOnControlY, 5);
  auto* amount = new WheelControl(1, 0, 16, 1);
  column(0.0, {amount});
  route_press(kOnControlX, kOnControlY, SDL_BUTTON_WHEELUP);
  route_press(kOnControlX, kOnControlY, SDL_BUTTON_WHEELUP);
  route_press(kOnControlX, kOnControlY, SDL_BUTTON_WHEELDOWN);
  route_press(kOnControlX, kOnControlY, SDL_BUTTON_MIDDLE);
  EXPECT_EQ(amount->value, 2);
  EXPECT_EQ(c->payload.note.load(), 5) << "the chip below is not re-pitched";
  EXPECT_FALSE(is_righting);
}

TEST_F(Routing, AltUpAndDownActOnTheBoardAtTheCentreEvenWithAFocusAndAControlThere) {
  guichip* c = chip_at(kCentreX, kCentreY, 5);
  auto* amount = new WheelControl(1, 0, 16, 1);
  column(0.0, {amount});
  auto* field = new TextControl("typed", true, nullptr);
  column(0.375, {field});
  route_key(SDLK_UP, 0, KMOD_LALT);
  route_key(SDLK_UP, 0, KMOD_LALT);
  route_key(SDLK_DOWN, 0, KMOD_RALT);
  EXPECT_EQ(c->payload.note.load(), 6);
  EXPECT_EQ(amount->value, 1) << "no point query on the controls";
  EXPECT_EQ(field->label, "typed") << "the focus is not consulted";
  EXPECT_EQ(KeyboardControl::focus, field);
  KeyboardControl::focus = nullptr;
}

TEST_F(Routing, WhileVeiledAltUpAndDownReachTheControlAtTheCentre) {
  board_obscured = true;
  auto* amount = new WheelControl(1, 0, 16, 1);
  column(0.0, {amount});
  auto* field = new TextControl("typed", true, nullptr);
  column(0.375, {field});
  route_key(SDLK_UP, 0, KMOD_LALT);
  EXPECT_EQ(amount->value, 2);
  EXPECT_EQ(globaldrag.state, DRAG_INTERFACE);
  route_key(SDLK_UP, 0, KMOD_LALT);
  route_key(SDLK_DOWN, 0, KMOD_LALT);
  EXPECT_EQ(amount->value, 2);
  EXPECT_EQ(field->label, "typed");
  EXPECT_FALSE(is_righting) << "no twist while veiled";
  route_release(kCentreX, kCentreY);
  EXPECT_EQ(globaldrag.state, DRAG_IDLE);
  KeyboardControl::focus = nullptr;
}

TEST_F(Routing, KeysGoToTheFocusedControlAndNotToTheShellOrTheBoard) {
  use_probe_row(1);
  last_inventory->rows.push_back(last_inventory->rows[0]);  // two rows, so Up would page
  auto* amount = new WheelControl(3, 0, 16, 1);
  column(0.0, {amount});
  amount->click();
  const unsigned char window = *optWindow;
  route_key(SDLK_UP);
  EXPECT_EQ(amount->value, 4);
  EXPECT_EQ(last_inventory->currentRow, 0) << "the palette did not page";
  route_key(SDLK_F8);
  EXPECT_EQ(*optWindow, window) << "F8 went to the control, not to the window";
  route_key(SDLK_1, '1');
  EXPECT_EQ(amount->label, "41");
  EXPECT_TRUE(mainCircle.chips.empty());
  route_key(SDLK_ESCAPE, 27);  // ends the focus; the shell's own Escape would quit
  EXPECT_EQ(KeyboardControl::focus, nullptr);
  EXPECT_EQ(amount->value, 4);
  route_key(SDLK_DOWN);
  EXPECT_EQ(last_inventory->currentRow, 1) << "without a focus the keys reach the board";
  last_inventory->rows.pop_back();
}

TEST_F(Routing, ReturnInAFieldWithAnEnterTargetRunsTheScreenChange) {
  auto* closer = new Closer;
  auto* field = new TextControl("name", true, closer);
  column(0.0, {field, closer});
  route_key(SDLK_RETURN, 13);
  EXPECT_TRUE(columns.empty());
  EXPECT_EQ(KeyboardControl::focus, nullptr) << "the field went with its screen";
}

// Buttons 6 and 7 (sideways scroll) press nothing, over a control or on the board, and their
// releases end nothing; 8 and up are any other button: a click on a control, a drag on the board.
TEST_F(Routing, SidewaysScrollPressesNothingAndHigherButtonsActAsAnyOther) {
  do_grid = false;
  const struct {
    int button;
    bool presses;
  } cases[] = {{6, false}, {7, false}, {8, true}, {9, true}};
  for (const auto& c : cases) {
    auto* probe = new ProbeControl("Slot", true);
    column(0.0, {probe});
    route_press(kOnControlX, kOnControlY, c.button);
    route_release(kOnControlX, kOnControlY, c.button);
    EXPECT_EQ(probe->clicks, c.presses ? 1 : 0) << c.button;
    EXPECT_TRUE(probe->wheels.empty()) << c.button;
    wantClearUi = true;
    program_interface();

    guichip* chip = chip_at(kOnControlX, kOnControlY);
    route_press(kOnControlX, kOnControlY, c.button);
    EXPECT_EQ(globaldrag.chip != nullptr, c.presses) << c.button;
    EXPECT_FALSE(is_righting) << c.button;
    route_release(kOnControlX, kOnControlY, c.button);
    EXPECT_EQ(globaldrag.chip, nullptr) << c.button;
    EXPECT_EQ(mainCircle.chips.count(chip->id), 1u) << c.button;
    rehash();

    // A left drag of the chip is not ended by a sideways release.
    route_press(kOnControlX, kOnControlY);
    route_release(kOnControlX, kOnControlY, 6);
    route_release(kOnControlX, kOnControlY, 7);
    EXPECT_NE(globaldrag.chip, nullptr) << "the drag goes on";
    route_release(kOnControlX, kOnControlY);
    destroy_all_chips();
  }
}

// Alt+Up or Alt+Down over an empty centre leaves no twist open: the next press on the board
// is a press, and a palette note then hands over a chip to drag.
TEST_F(Routing, AltUpAndDownOverAnEmptyCentreLeaveNoGestureBehind) {
  use_probe_row(2);
  probes[0]->make = [](cpVect p) {
    return make_chip(p, chip_payload(3, nullptr), false, random_chip_id());
  };
  const int palette_y = py(-0.9);
  do_grid = false;
  for (SDLKey arrow : {SDLK_UP, SDLK_DOWN}) {
    clicks.clear();
    route_key(arrow, 0, KMOD_LALT);
    EXPECT_FALSE(is_righting);
    route_press(40, palette_y);
    EXPECT_EQ(clicks, std::vector<int>{0});
    ASSERT_EQ(mainCircle.chips.size(), 1u);
    ASSERT_NE(globaldrag.chip, nullptr);
    SDL_Event drag{};
    drag.type = SDL_MOUSEMOTION;
    drag.motion.type = SDL_MOUSEMOTION;
    drag.motion.state = SDL_BUTTON_LMASK;
    drag.motion.x = 150;
    drag.motion.y = 300;
    route_event(drag);
    route_release(150, 300);
    ASSERT_EQ(mainCircle.chips.size(), 1u) << "one chip, left on the board";
    const guichip* made = chip_of_body(mainCircle.chips.begin()->second);
    EXPECT_NEAR(position_of(made).y, board_of(150, 300).y, 1e-9) << "dropped where dragged";
    destroy_all_chips();
  }
}

// A notch over a chip at the centre is done at once: nothing more is sent, so a chip dragged
// meanwhile stays in the drag.
TEST_F(Routing, AltUpOverAChipDuringADragKeepsTheDrag) {
  do_grid = false;
  guichip* centre = chip_at(kCentreX, kCentreY, 5);
  guichip* dragged = chip_at(60, 120);
  route_press(60, 120);
  ASSERT_EQ(globaldrag.chip, dragged->shapes[1]);
  route_key(SDLK_UP, 0, KMOD_LALT);
  EXPECT_EQ(centre->payload.note.load(), 6);
  EXPECT_EQ(globaldrag.chip, dragged->shapes[1]) << "no release reached the drag";
  route_release(60, 120);
}
