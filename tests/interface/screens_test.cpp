// screens_test.cpp: the six menu screens as built (every control's class, text, place and
// state), the menu buttons' actions, and the interface bar's buttons, in a working directory
// of the test's own, with the program's window and board.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <typeinfo>

#include "audio/audio.h"
#include "board/board.h"
#include "documents/documents.h"
#include "graphics/graphics.h"
#include "interface/interface.h"
#include "net/net.h"
#include "scene/scene.h"
#include "shell/shell.h"
#include "files.h"
#include "interface/pointer_fixture.h"

namespace {

// One control as a row of a table: its kind, its text, its place and its state.
struct Row {
  // kind is the name that kind_of gives; x and y are the control's board position.
  std::string kind;
  std::string label;
  double x, y;
  bool enabled, lit;
};

// Positions match within 1e-6, so laid-out values such as 0.42 or -0.28 equal the literals in the
// expected tables despite floating-point error.
bool operator==(const Row& a, const Row& b) {
  return a.kind == b.kind && a.label == b.label && std::abs(a.x - b.x) < 1e-6 &&
         std::abs(a.y - b.y) < 1e-6 && a.enabled == b.enabled && a.lit == b.lit;
}

// gtest prints this when a table differs, so a failure shows each control's kind, text, place and
// state.
std::ostream& operator<<(std::ostream& os, const Row& r) {
  return os << "{" << r.kind << " \"" << r.label << "\" (" << r.x << ", " << r.y << ") "
            << (r.enabled ? "enabled" : "disabled") << (r.lit ? " lit" : "") << "}";
}

// The first matching cast wins, so a class that derives from two of these classes takes the
// earlier name. Anything else must be exactly ControlBase, told apart only by whether it has text.
std::string kind_of(const ControlBase* c) {
  if (dynamic_cast<const FileButton*>(c)) return "file";
  if (dynamic_cast<const MiscButton*>(c)) return "misc";
  if (dynamic_cast<const DoubleBound*>(c)) return "double";
  if (dynamic_cast<const SelectControl*>(c)) return "select";
  if (dynamic_cast<const TextControl*>(c)) return "text";
  if (dynamic_cast<const CheckControl*>(c)) return "check";
  EXPECT_EQ(typeid(*c), typeid(ControlBase));
  return c->label.empty() ? "spacer" : "label";
}

// Every control of the screen on show, column by column in the order of columns.
std::vector<std::vector<Row>> screen() {
  std::vector<std::vector<Row>> all;
  for (ContainerBase* col : columns) {
    all.emplace_back();
    for (ControlBase* c : col->children) {
      // Every control on show is expected to have a shape, which means it was laid out and can be
      // hit by the controls' point query.
      EXPECT_NE(c->shape, nullptr) << c->label;
      all.back().push_back({kind_of(c), c->label, c->position.x, c->position.y, c->enabled, c->lit});
    }
  }
  return all;
}

// Setting wantClearUi makes program_interface tear down the current screen and build screen n,
// even when n is already on show.
void show(int n) {
  want = n;
  wantClearUi = true;
  program_interface();
}

template <typename T>
T* control(int column, int row) {
  // at() throws on a bad column or row, and dynamic_cast yields null for a control of another
  // class; the callers check for null.
  return dynamic_cast<T*>(columns.at(column)->children.at(row));
}

// The field at (column, row) holds the focus, and Return in it clicks the button at
// (button_column, button_row), which reads the field and acts as `type`.
void expect_field_drives(int column, int row, int button_column, int button_row,
                         MiscButtonType type) {
  auto* field = control<TextControl>(column, row);
  auto* button = control<MiscButton>(button_column, button_row);
  ASSERT_NE(field, nullptr);
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(KeyboardControl::focus, field);
  EXPECT_EQ(field->enterTarget, button);
  EXPECT_EQ(button->data, field);
  EXPECT_EQ(button->type, type);
}

// Clicks a control through the controls' query at its centre, as a press does; true when
// taken. program_interface runs after a taken press, as in the shell.
bool press(ControlBase* c) {
  // The flag is cleared first because offer_press_to_controls only sets it, and a value left by an
  // earlier press would read as taken.
  clickConnected = false;
  offer_press_to_controls(c->position, SDL_BUTTON_LEFT);
  if (clickConnected) program_interface();
  return clickConnected;
}



bool exists(const std::string& path) {
  struct stat st;
  // Any successful stat counts, so a directory or other non-file also exists.
  return stat(path.c_str(), &st) == 0;
}

// One chip with id 7 at tempo 0.4. The load tests identify this board by chip id 7 once it
// replaces chip 99.
const std::string kBoard =
    "<ob><board tempo=\"0.4\"><set><c x=\"0.3\" y=\"0.1\" i=\"7\" p=\"3\" /></set></board></ob>";

// Each test runs in a fresh working directory, with no screen, an empty board and the
// settings as at start.
class Screens : public ::testing::Test {
 protected:
  void SetUp() override {
    ensure_window_and_board();
    // mkdtemp replaces the X's in place, so name holds the directory actually created.
    char name[] = "/tmp/orbiloom-screens-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
    // getcwd returns its buffer on success, which is why the result is compared with old_dir_.
    ASSERT_EQ(getcwd(old_dir_, sizeof old_dir_), old_dir_);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    // want 0 with wantClearUi clears whatever screen an earlier test left and builds none.
    want = 0;
    wantClearUi = true;
    program_interface();
    KeyboardControl::focus = nullptr;
    display_board = true;
    board_obscured = false;
    board_loading = false;
    xml_updating = false;
    key_off = 0;
    doPlayFeedback = true;
    doLetters = false;
    do_dupe = false;
    do_grid = true;
    mainCircle.gain.store(1.0);
    SDL_SetModState(KMOD_NONE);
  }
  void TearDown() override {
    wantClearUi = true;
    program_interface();
    destroy_all_chips();
    xml_updating = false;
    board_loading = false;
    SDL_SetModState(KMOD_NONE);
    // The test changes back to the old directory before removing its own, so the rm never deletes
    // the current working directory.
    ASSERT_EQ(chdir(old_dir_), 0);
    // The single quotes keep the path as one shell word; mkdtemp only fills in letters and digits.
    ASSERT_EQ(std::system(("rm -rf '" + dir_ + "'").c_str()), 0);
  }
  std::string dir_;
  char old_dir_[4096];
};

// Row heights for columns of 4, 6 and 7 controls, spaced 0.28 apart and centred on 0.
const double kRows4[] = {0.42, 0.14, -0.14, -0.42};
const double kRows6[] = {0.7, 0.42, 0.14, -0.14, -0.42, -0.7};
const double kRows7[] = {0.84, 0.56, 0.28, 0, -0.28, -0.56, -0.84};

}  // namespace

TEST_F(Screens, TheMainMenuHidesTheBoard) {
  show(1);
  EXPECT_FALSE(display_board);
  EXPECT_FALSE(board_obscured);
  // The main menu is a single column: the title, a spacer, then Play and Online.
  const std::vector<std::vector<Row>> expected = {{{"label", "Orbiloom", 0, kRows4[0], false, false},
                                                  {"spacer", "", 0, kRows4[1], false, false},
                                                  {"misc", "Play", 0, kRows4[2], true, false},
                                                  {"misc", "Online", 0, kRows4[3], true, false}}};
  EXPECT_EQ(screen(), expected);
  EXPECT_EQ(control<MiscButton>(0, 2)->type, MISC_PLAY);
  EXPECT_EQ(control<MiscButton>(0, 3)->type, MISC_ONLINE);
}

TEST_F(Screens, TheServerScreensFieldHoldsTheAddressAndTheFocus) {
  // Port 1 on loopback; the test only reads the address back from the field.
  xml_update_url_base = "http://127.0.0.1:1/update";
  show(2);
  const double rows[] = {0.28, 0, -0.28};
  const std::vector<std::vector<Row>> expected = {{{"label", "Server", 0, rows[0], false, false},
                                                  {"text", xml_update_url_base, 0, rows[1], true, false},
                                                  {"misc", "Join", 0, rows[2], true, false}}};
  EXPECT_EQ(screen(), expected);
  expect_field_drives(0, 1, 0, 2, MISC_JOIN);
}

TEST_F(Screens, TheSettingsScreenShowsTheCurrentSettings) {
  key_off = 3;
  doPlayFeedback = true;
  doLetters = false;
  show(3);
  EXPECT_TRUE(board_obscured);
  // Labels sit at x = -0.25, value controls at 0.25, and the check boxes and Save in a centre
  // column. All three columns have six rows, padded with spacers.
  const double l = -0.25, r = 0.25;
  const std::vector<std::vector<Row>> expected = {
      {{"label", "Key:", l, kRows6[0], false, false},
       {"label", "Preamp:", l, kRows6[1], false, false},
       {"spacer", "", l, kRows6[2], false, false},
       {"spacer", "", l, kRows6[3], false, false},
       {"spacer", "", l, kRows6[4], false, false},
       {"spacer", "", l, kRows6[5], false, false}},
      {{"select", "C-major", r, kRows6[0], true, false},
       {"double", "1", r, kRows6[1], true, false},
       {"spacer", "", r, kRows6[2], false, false},
       {"spacer", "", r, kRows6[3], false, false},
       {"spacer", "", r, kRows6[4], false, false},
       {"spacer", "", r, kRows6[5], false, false}},
      {{"spacer", "", 0, kRows6[0], false, false},
       {"spacer", "", 0, kRows6[1], false, false},
       {"check", "Play on\ntouch", 0, kRows6[2], true, false},
       {"check", "Labels", 0, kRows6[3], true, false},
       {"spacer", "", 0, kRows6[4], false, false},
       {"misc", "Save", 0, kRows6[5], true, false}}};
  EXPECT_EQ(screen(), expected);
  EXPECT_EQ(settKey, control<SelectControl>(1, 0));
  EXPECT_EQ(settAmp, control<DoubleBound>(1, 1));
  EXPECT_EQ(settAdvertise, control<CheckControl>(2, 2));
  EXPECT_EQ(settLetters, control<CheckControl>(2, 3));
  EXPECT_TRUE(settAdvertise->checked);
  EXPECT_EQ(settAdvertise->icon, iChecked);
  EXPECT_FALSE(settLetters->checked);
  EXPECT_EQ(settLetters->icon, iUnchecked);
  // The key selector offers twelve keys, G#-major last.
  EXPECT_EQ(settKey->options.size(), 12u);
  EXPECT_EQ(settKey->options[11], "G#-major");
  EXPECT_EQ(KeyboardControl::focus, nullptr);
}

TEST_F(Screens, OneNotchUpOnThePreampSetsTheGainAtOnce) {
  show(3);
  clickConnected = false;
  // This goes through the controls' query with a wheel button, as the shell does for a notch over
  // the control, and no click is sent.
  offer_press_to_controls(settAmp->position, SDL_BUTTON_WHEELUP);
  EXPECT_TRUE(clickConnected);
  // One notch up moves the gain from the 1.0 set in SetUp to 1.1, and the label shows the new
  // value.
  EXPECT_NEAR(mainCircle.gain.load(), 1.1, 1e-12);
  EXPECT_EQ(settAmp->label, "1.1");
}

TEST_F(Screens, SettingsSaveReloadsThePaletteOnlyForANewKeyOrLabels) {
  const size_t rows = last_inventory->rows.size();
  ASSERT_GT(rows, 0u);
  const struct {
    bool key, labels, touch, reloaded;
  } cases[] = {{false, false, true, false}, {true, false, false, true}, {false, true, false, true}};
  for (const auto& c : cases) {
    show(3);
    auto* marker = new onebardata;  // goes with a reload (a new row may take its address)
    last_inventory->rows.push_back(marker);
    if (c.key) settKey->click();
    if (c.labels) settLetters->click();
    if (c.touch) settAdvertise->click();
    ControlBase* save = columns[2]->children[5];
    EXPECT_TRUE(press(save));
    EXPECT_TRUE(columns.empty());
    EXPECT_FALSE(board_obscured);
    // A reload replaces the rows, so the marker pushed above is gone. If the marker is still last,
    // it is taken off and freed here.
    const bool kept = last_inventory->rows.size() == rows + 1;
    EXPECT_EQ(!kept, c.reloaded);
    if (kept) {
      last_inventory->rows.pop_back();
      delete marker;
    }
    EXPECT_EQ(last_inventory->rows.size(), rows);
    EXPECT_EQ(doPlayFeedback, !c.touch);
    // One click on the key selector moves key_off from 0 to 1.
    EXPECT_EQ(key_off, c.key ? 1 : 0);
    EXPECT_EQ(doLetters, c.labels);
    key_off = 0;
    doLetters = false;
    doPlayFeedback = true;
  }
}

TEST_F(Screens, TheSlotScreenInBothDirectionsWithSlotsPresentMissingAndBroken) {
  // Slot 1 holds a board and slot 3 is present but does not parse; both count as present below.
  write_file("save1.xml", kBoard);
  write_file("save3.xml", "<ob><board");  // present but no document
  for (bool save : {true, false}) {
    diskDirection = save;
    show(4);
    EXPECT_TRUE(board_obscured);
    std::vector<Row> grid;
    for (int i = 0; i < 8; i++) {
      const bool present = i == 0 || i == 2;
      // Two slots per row, rows kRows7[1] to kRows7[4]: slot i + 1 sits at x -0.12 when i is even
      // and 0.12 when odd. For example, i = 5 gives x 0.12 at kRows7[3] = 0. A slot is enabled
      // when saving or present, and lit only when saving over a present slot.
      grid.push_back({"file", std::to_string(i + 1), i % 2 ? 0.12 : -0.12, kRows7[1 + i / 2],
                      save || present, save && present});
    }
    grid.push_back({"spacer", "", -0.12, kRows7[5], false, false});
    grid.push_back({"spacer", "", 0.12, kRows7[5], false, false});
    std::vector<Row> centre = {{"label", save ? "Save:" : "Load:", 0, kRows7[0], false, false}};
    // The centre column is 7 rows either way: saving has 4 spacers then "Export wav...", loading
    // has 5 spacers, and both end with Cancel.
    for (int i = 1; i < (save ? 5 : 6); i++) centre.push_back({"spacer", "", 0, kRows7[i], false, false});
    if (save) centre.push_back({"misc", "Export wav...", 0, kRows7[5], true, false});
    centre.push_back({"misc", "Cancel", 0, kRows7[6], true, false});
    const std::vector<std::vector<Row>> expected = {grid, centre};
    EXPECT_EQ(screen(), expected) << (save ? "save" : "load");
    for (int i = 0; i < 8; i++) {
      auto* slot = control<FileButton>(0, i);
      EXPECT_EQ(slot->path, "save" + std::to_string(i + 1) + ".xml");
      EXPECT_EQ(slot->save, save);
      // confirm is set on exactly the slots that are lit, those a save would overwrite.
      EXPECT_EQ(slot->confirm, save && (i == 0 || i == 2));
    }
  }
}

TEST_F(Screens, AMissingLoadSlotDoesNothingAndABrokenOneClosesTheScreenLeavingTheBoard) {
  write_file("save3.xml", "<ob><board");
  // Chip 99 marks the board as it was, to show whether a load replaced it.
  make_chip(cpv(0.2, 0.2), chip_payload(5, nullptr), false, 99);
  diskDirection = false;
  show(4);
  EXPECT_TRUE(press(control<FileButton>(0, 1)));  // slot 2: disabled, but labelled
  EXPECT_EQ(columns.size(), 2u) << "the screen stays";
  EXPECT_TRUE(board_obscured);
  // This slot's file exists but does not parse: the screen closes and chip 99 is kept.
  press(control<FileButton>(0, 2));  // slot 3 does not parse
  EXPECT_TRUE(columns.empty());
  EXPECT_FALSE(board_obscured);
  ASSERT_EQ(mainCircle.chips.size(), 1u);
  EXPECT_EQ(mainCircle.chips.begin()->first, 99);
}

TEST_F(Screens, ALoadSlotReplacesTheBoard) {
  write_file("save5.xml", kBoard);
  make_chip(cpv(0.2, 0.2), chip_payload(5, nullptr), false, 99);
  diskDirection = false;
  show(4);
  // The veil is set again by hand, to check that the load itself clears it.
  board_obscured = true;
  press(control<FileButton>(0, 4));
  EXPECT_TRUE(columns.empty());
  EXPECT_FALSE(board_obscured);
  ASSERT_EQ(mainCircle.chips.size(), 1u);
  EXPECT_EQ(mainCircle.chips.begin()->first, 7);
}

TEST_F(Screens, SavingToAnEmptySlotWritesWhatTheSlotKeysWrite) {
  make_chip(cpv(0.2, 0.2), chip_payload(5, nullptr), false, 99);
  // save_slot writes the reference bytes. The rename empties slot 4 again, so the button below
  // saves without asking and must produce the same bytes.
  ASSERT_TRUE(save_slot(4));
  const std::string by_key = read_file("save4.xml");
  ASSERT_EQ(std::rename("save4.xml", "keys.xml"), 0);
  diskDirection = true;
  show(4);
  press(control<FileButton>(0, 3));
  EXPECT_TRUE(columns.empty());
  EXPECT_FALSE(board_obscured);
  EXPECT_EQ(read_file("save4.xml"), by_key);
  // No temporary file is left beside the slot after the save.
  EXPECT_FALSE(exists("save4.xml.tmp"));
}

TEST_F(Screens, AnOccupiedSlotAsksFirstYesWritesAndCancelDoesNot) {
  make_chip(cpv(0.2, 0.2), chip_payload(5, nullptr), false, 99);
  for (bool yes : {false, true}) {
    // The slot is rewritten each pass, so the Cancel pass and the Yes pass both start from an
    // occupied slot 2.
    write_file("save2.xml", "old");
    diskDirection = true;
    show(4);
    press(control<FileButton>(0, 1));
    EXPECT_EQ(diskTarget, "save2.xml");
    // diskTargetName is the text the question shows: "save 2" for save2.xml.
    EXPECT_EQ(diskTargetName, "save 2");
    EXPECT_TRUE(board_obscured);
    const std::vector<std::vector<Row>> expected = {
        {{"label", "Overwrite save 2?", 0, 0.28, false, false},
         {"file", "Yes", 0, 0, true, false},
         {"misc", "Cancel", 0, -0.28, true, false}}};
    ASSERT_EQ(screen(), expected);
    // Children 1 and 2 of the question are Yes and Cancel.
    press(columns[0]->children[yes ? 1 : 2]);
    EXPECT_TRUE(columns.empty());
    EXPECT_FALSE(board_obscured) << "back to the board, not to the slots";
    EXPECT_EQ(read_file("save2.xml") == "old", !yes);
  }
  destroy_all_chips();
  // The Yes pass wrote chip 99 into slot 2, so loading it brings chip 99 back.
  ASSERT_TRUE(load_slot(2));
  EXPECT_EQ(mainCircle.chips.count(99), 1u);
}

TEST_F(Screens, TheExportScreenOffersTheFirstFreeName) {
  const struct {
    std::vector<const char*> present;
    const char* offered;
  } cases[] = {{{}, "output1.wav"},
               {{"output1.wav", "output2.wav"}, "output3.wav"},
               {{"output2.wav"}, "output1.wav"}};
  for (const auto& c : cases) {
    for (const char* name : c.present) write_file(name, "x");
    show(6);
    const double rows[] = {0.42, 0.14, -0.14, -0.42};
    const std::vector<std::vector<Row>> expected = {
        {{"label", "Save as:", 0, rows[0], false, false},
         {"text", c.offered, 0, rows[1], true, false},
         {"spacer", "", 0, rows[2], false, false},
         {"spacer", "", 0, rows[3], false, false}},
        {{"spacer", "", -0.25, rows[0], false, false},
         {"spacer", "", -0.25, rows[1], false, false},
         {"spacer", "", -0.25, rows[2], false, false},
         {"misc", "Cancel", -0.25, rows[3], true, false}},
        {{"spacer", "", 0.25, rows[0], false, false},
         {"spacer", "", 0.25, rows[1], false, false},
         {"spacer", "", 0.25, rows[2], false, false},
         {"misc", "Save", 0.25, rows[3], true, false}}};
    EXPECT_EQ(screen(), expected);
    expect_field_drives(0, 1, 2, 3, MISC_SAVE_WAV);
    // The files are removed each pass, so the next case starts with only its own names present.
    for (const char* name : c.present) std::remove(name);
  }
  // A directory named output1.wav is enough to skip that name.
  ASSERT_EQ(mkdir("output1.wav", 0700), 0);
  show(6);
  EXPECT_EQ(control<TextControl>(0, 1)->label, "output2.wav") << "a directory counts as taken";
  rmdir("output1.wav");
}

TEST_F(Screens, CancelOnTheExportScreenReturnsToTheBoard) {
  diskDirection = true;
  show(4);
  // Column 1 child 5 exists only on the save screen, which is why diskDirection is true.
  press(columns[1]->children[5]);  // "Export wav..."
  ASSERT_EQ(columns.size(), 3u);
  EXPECT_TRUE(board_obscured) << "the board stays veiled";
  // The export screen's Cancel is in column 1 at row 3.
  press(columns[1]->children[3]);  // "Cancel"
  EXPECT_TRUE(columns.empty());
  EXPECT_FALSE(board_obscured);
  EXPECT_EQ(KeyboardControl::focus, nullptr);
}

TEST_F(Screens, BadOrRepeatedRequestsBuildNothing) {
  // Out-of-range requests build nothing and reset want to 0.
  for (int request : {7, -1}) {
    show(request);
    EXPECT_TRUE(columns.empty());
    EXPECT_EQ(want, 0);
  }
  show(1);
  // Without wantClearUi set, program_interface keeps the screen on show, so a second call builds
  // no second column.
  program_interface();
  EXPECT_EQ(columns.size(), 1u) << "the second call builds nothing";
}

TEST_F(Screens, PlayAddsSixteenChipsAndShowsTheBoardOffline) {
  show(1);
  // Child 2 of the main menu is Play.
  press(columns[0]->children[2]);
  EXPECT_TRUE(columns.empty());
  EXPECT_TRUE(display_board);
  EXPECT_FALSE(board_obscured);
  EXPECT_FALSE(board_loading);
  EXPECT_FALSE(xml_updating);
  EXPECT_EQ(mainCircle.chips.size(), 16u);
}

TEST_F(Screens, OnlineGoesOnlineAndWithCtrlAsksForTheServer) {
  // Port 9 on loopback; the exchange is only queued, and the test checks the state it sets.
  xml_update_url_base = "http://127.0.0.1:9/update";
  // ticks is fixed so that next_xml_update_at can be checked against it below.
  ticks.store(250);
  show(1);
  // Ctrl is read when the press is handled, so it is released only after the press.
  SDL_SetModState(KMOD_RCTRL);
  press(columns[0]->children[3]);
  SDL_SetModState(KMOD_NONE);
  ASSERT_EQ(columns.size(), 1u);
  EXPECT_EQ(columns[0]->children[0]->label, "Server");
  EXPECT_FALSE(xml_updating);

  auto* field = control<TextControl>(0, 1);
  field->label = "http://127.0.0.1:2/x";
  SDL_Event ret{};
  ret.type = SDL_KEYDOWN;
  ret.key.keysym.sym = SDLK_RETURN;
  ret.key.keysym.unicode = 13;
  // The event goes through the shell, where Return reaches the focused field and its enter target,
  // Join.
  route_event(ret);  // Return in the field clicks "Join"
  EXPECT_TRUE(columns.empty());
  EXPECT_EQ(xml_update_url_base, "http://127.0.0.1:2/x");
  // The request address is the typed base with a query string appended.
  EXPECT_EQ(xml_update_url, "http://127.0.0.1:2/x?p=1.0.1-m");
  EXPECT_TRUE(xml_updating);
  EXPECT_TRUE(board_loading);
  EXPECT_TRUE(display_board);
  EXPECT_TRUE(next_xml_update_fresh);
  EXPECT_EQ(next_xml_update_at, 250);
  EXPECT_TRUE(updateCookie.empty());

  xml_updating = false;
  show(1);
  // Online without Ctrl starts at once, and no chips are added, unlike Play.
  press(columns[0]->children[3]);  // without Ctrl: online at once, with the address as it is
  EXPECT_TRUE(columns.empty());
  EXPECT_TRUE(xml_updating);
  EXPECT_EQ(mainCircle.chips.size(), 0u);
}

// --- The interface bar ---

namespace {

// i is the bar button's index, 0 to 6 in these tests.
barbutton* bar_button(int i) { return interface_bar->button(i); }

}  // namespace

TEST_F(Screens, CopyAndGridButtonsSwapTheirIcons) {
  EXPECT_EQ(bar_button(4)->icon, finter[4]);
  EXPECT_EQ(bar_button(5)->icon, finter[5]);
  // A click on a toggle returns no shape, so no drag starts. Each click flips both the setting and
  // the icon, between finter and falter.
  EXPECT_EQ(bar_button(4)->click(cpv(0, 0.9)), nullptr);
  EXPECT_TRUE(do_dupe);
  EXPECT_EQ(bar_button(4)->icon, falter[4]);
  bar_button(5)->click(cpv(0, 0.9));
  EXPECT_FALSE(do_grid);
  EXPECT_EQ(bar_button(5)->icon, falter[5]);
  bar_button(4)->click(cpv(0, 0.9));
  bar_button(5)->click(cpv(0, 0.9));
  EXPECT_EQ(bar_button(4)->icon, finter[4]);
  EXPECT_EQ(bar_button(5)->icon, finter[5]);
  EXPECT_FALSE(do_dupe);
  EXPECT_TRUE(do_grid);
}

TEST_F(Screens, TheBarOpensTheSlotAndSettingsScreensAtOnce) {
  const struct {
    int button;
    bool online;
    const char* first_label;  // of the last column, or none when nothing opens
  } cases[] = {{1, false, "Save:"}, {1, true, "Save:"}, {2, false, "Load:"},
               {2, true, nullptr},  {6, false, ""}};
  for (const auto& c : cases) {
    show(1);
    xml_updating = c.online;
    EXPECT_EQ(bar_button(c.button)->click(cpv(0, 0.9)), nullptr);
    if (c.first_label) {
      ASSERT_FALSE(columns.empty()) << c.button;
      EXPECT_EQ(columns.back()->children[0]->label, c.first_label) << c.button;
      EXPECT_TRUE(board_obscured);
    } else {
      ASSERT_EQ(columns.size(), 1u) << "the main menu stays";
      EXPECT_EQ(columns[0]->children[0]->label, "Orbiloom");
    }
    xml_updating = false;
    board_obscured = false;
  }
}

TEST_F(Screens, ResetClearsTheBoard) {
  make_clutter();
  // make_clutter fills the board; bar button 3 empties it.
  bar_button(3)->click(cpv(0, 0.9));
  EXPECT_TRUE(mainCircle.chips.empty());
  EXPECT_TRUE(deadchips.empty()) << "offline, no deletion is recorded";
}

TEST_F(Screens, TheMainMenuButtonGoesOfflineResetsTheArmAndClearsTheBoard) {
  // The online pass checks that deletions recorded while online are not kept, because online mode
  // ends before the board is cleared.
  for (bool online : {false, true}) {
    make_clutter();
    xml_updating = online;
    next_xml_update_at = 400;
    mainCircle.time.store(0.37);
    deadchips.clear();
    bar_button(0)->click(cpv(0, 0.9));
    EXPECT_EQ(mainCircle.time.load(), 0.0);
    EXPECT_FALSE(xml_updating);
    EXPECT_EQ(next_xml_update_at, 0);
    EXPECT_TRUE(mainCircle.chips.empty());
    EXPECT_TRUE(deadchips.empty()) << "online mode ended before the board was cleared";
    ASSERT_EQ(columns.size(), 1u);
    EXPECT_EQ(columns[0]->children[0]->label, "Orbiloom");
    EXPECT_FALSE(display_board);
    display_board = true;
  }
}

namespace {

// An exchange stand-in: it waits on the worker until released, then counts its deletion.
class HeldJob : public netxml_job {
 public:
  // deleted_ is owned by the test; the destructor counts into it, so the test can see when the job
  // is freed.
  explicit HeldJob(std::atomic<int>* deleted) : netxml_job(""), deleted_(deleted) {}
  ~HeldJob() override { ++*deleted_; }
  void execute() override {
    while (!go.load()) SDL_Delay(1);
    done.store(true, std::memory_order_release);
  }
  std::atomic<bool> go{false};

 private:
  std::atomic<int>* deleted_;
};

}  // namespace

TEST_F(Screens, TheMainMenuButtonHandsTheExchangeInFlightToTheDiscardedJobs) {
  std::atomic<int> deleted{0};
  auto* exchange = new HeldJob(&deleted);
  exchange->insert();
  // In flight: the worker has taken it (one still queued is withdrawn instead).
  for (int i = 0; i < 500 && !job_in_progress.load(); i++) SDL_Delay(10);
  ASSERT_TRUE(job_in_progress.load());
  current_xml_update = exchange;
  xml_updating = true;
  // Button 0 ends online mode, and the exchange in flight must move to job_discard rather than be
  // freed while the worker runs it.
  bar_button(0)->click(cpv(0, 0.9));
  EXPECT_EQ(current_xml_update, nullptr);
  ASSERT_FALSE(job_discard.empty());
  EXPECT_EQ(job_discard.back(), exchange);
  // Serviced while execute is still waiting, the job must not be deleted.
  jobs_service();
  EXPECT_EQ(deleted.load(), 0) << "still running on the worker";
  exchange->go.store(true);
  // Once released, the job is serviced every 10 ms for up to 5 s until it is deleted exactly once.
  ASSERT_TRUE([&] {
    for (int i = 0; i < 500 && deleted.load() == 0; i++) {
      SDL_Delay(10);
      jobs_service();
    }
    return deleted.load() == 1;
  }());
  display_board = true;
}

TEST_F(Screens, TheExportNameIsTakenLiterallyAndCutTo511Characters) {
  // 511 characters: four folders of 100 and a file name of 107; then 89 more.
  std::string folders;
  for (int i = 0; i < 4; i++) {
    // Each folder adds 101 characters with its slash: 4 * 101 = 404, and the 107-character file
    // name brings the path to 511.
    folders += std::string(100, static_cast<char>('a' + i)) + "/";
    ASSERT_EQ(mkdir(folders.c_str(), 0700), 0);
  }
  const std::string kept = folders + std::string(107, 'f');
  ASSERT_EQ(kept.size(), 511u);
  const struct {
    std::string typed, written;
  } cases[] = {{"a%d.wav", "a%d.wav"}, {"b%s%n.wav", "b%s%n.wav"}, {kept + std::string(89, 'z'), kept}};
  for (const auto& c : cases) {
    diskDirection = true;
    show(4);
    press(columns[1]->children[5]);  // "Export wav..."
    control<TextControl>(0, 1)->label = c.typed;
    press(control<MiscButton>(2, 3));
    EXPECT_TRUE(columns.empty());
    EXPECT_FALSE(board_obscured);
    EXPECT_TRUE(exists(c.written)) << c.written.size();
    // Every written file starts with the RIFF tag of a WAV file.
    EXPECT_EQ(read_file(c.written).compare(0, 4, "RIFF"), 0);
  }
  // No file with the untruncated name was created.
  EXPECT_FALSE(exists(cases[2].typed));
}

// --- Leaving a screen: Esc, and where a screen goes when it closes ---

namespace {

// A press and release at the top edge, through the shell, on interface-bar button i.
void bar_press(int i) {
  // Button i is centred in the i-th of seven equal slices of the 320-pixel width, at board height
  // 0.9. For example, i = 1 gives x = 68 and y = py(0.9) = 24.
  const int x = static_cast<int>(320.0 / 7 * (i + 0.5)), y = py(0.9);
  SDL_Event down = button_event(SDL_MOUSEBUTTONDOWN, x, y, SDL_BUTTON_LEFT);
  route_event(down);
  SDL_Event up = button_event(SDL_MOUSEBUTTONUP, x, y, SDL_BUTTON_LEFT);
  route_event(up);
}

void route_escape() {
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.type = SDL_KEYDOWN;
  e.key.state = SDL_PRESSED;
  e.key.keysym.sym = SDLK_ESCAPE;
  // The unicode field carries 27 as SDL would for Esc, because a focused field reads the character
  // as well as the key.
  e.key.keysym.unicode = 27;
  route_event(e);
}

// The control of the screen on show with this text.
ControlBase* find(const std::string& text) {
  for (ContainerBase* col : columns)
    for (ControlBase* c : col->children)
      if (c->label == text) return c;
  // ADD_FAILURE lets the test go on, so press_all can skip a missing control and still report it.
  ADD_FAILURE() << "no control \"" << text << "\" on show";
  return nullptr;
}

// Presses the controls with these texts in turn, through the controls' query.
void press_all(std::initializer_list<const char*> texts) {
  for (const char* text : texts) {
    ControlBase* c = find(text);
    if (c) press(c);
  }
}

// What is on show: the first text of the last column ("Orbiloom", "Server", "Save:"...), or
// "board" when no screen is.
std::string on_show() {
  if (columns.empty()) return "board";
  // The first text in the last column identifies the screen; spacers have none.
  for (ControlBase* c : columns.back()->children)
    if (!c->label.empty()) return c->label;
  return "";
}

void server_screen_from_main_menu() {
  show(1);
  // Holding Ctrl while Online is pressed opens the server screen instead of going online.
  SDL_SetModState(KMOD_LCTRL);
  press_all({"Online"});
  SDL_SetModState(KMOD_NONE);
}

// The export screen, its name field holding `name`.
void export_screen_with(const std::string& name) {
  // Bar button 1 opens the save slots, whose "Export wav..." opens the export screen.
  bar_press(1);
  press_all({"Export wav..."});
  control<TextControl>(0, 1)->label = name;
}

// Esc that reaches the shell's quit ends the test binary with status 0, which would read as a
// pass: while set, an exit fails instead.
bool exit_fails = false;

void fail_on_exit() {
  if (!exit_fails) return;
  std::fputs("the program quit\n", stderr);
  // _Exit ends the process at once, without running the other exit handlers, and with status 1 so
  // the run counts as failed.
  std::_Exit(1);
}

}  // namespace

// Esc on each screen, reached as the player reaches it: every press but the last leaves the
// screen on show (a focused field takes the first), and the last one goes back without
// writing a file or applying a setting, or, on the board and the main menu, quits.
TEST_F(Screens, EscOnEachScreenGoesBackAndQuitsOnlyOnTheBoardAndTheMainMenu) {
  const struct {
    const char* name;
    std::function<void()> reach;
    int escapes;
    const char* after;  // nullptr: Esc quits here
  } cases[] = {
      {"board", [] {}, 1, nullptr},
      {"main menu", [] { show(1); }, 1, nullptr},
      {"server", server_screen_from_main_menu, 2, "Orbiloom"},
      {"settings over the board", [] { bar_press(6); }, 1, "board"},
      {"settings behind the main menu", [] { show(1); bar_press(6); }, 1, "Orbiloom"},
      {"settings behind the server screen", [] { server_screen_from_main_menu(); bar_press(6); }, 1,
       "Server"},
      {"save slots over the board", [] { bar_press(1); }, 1, "board"},
      {"load slots behind the main menu", [] { show(1); bar_press(2); }, 1, "Orbiloom"},
      {"slot overwrite over the board", [] { bar_press(1); press_all({"2"}); }, 1, "board"},
      {"slot overwrite behind the main menu", [] { show(1); bar_press(1); press_all({"2"}); }, 1,
       "Orbiloom"},
      {"export", [] { export_screen_with("output1.wav"); }, 2, "board"},
      {"export overwrite", [] { export_screen_with("save2.xml"); press_all({"Save"}); }, 1,
       "board"},
  };
  // atexit is registered here because only this test routes an Esc that could reach the shell's
  // quit.
  std::atexit(fail_on_exit);
  exit_fails = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file("save2.xml", "old");
    c.reach();
    const std::string reached = on_show();
    // Every setting is changed before Esc, so the checks below show that leaving did not apply
    // them.
    if (screen_on_show == 3) {  // the settings screen: change everything it offers
      settKey->click();
      settLetters->click();
      settAdvertise->click();
    }
    // All Esc presses but the last must leave the reached screen on show; on the server and export
    // screens, the focused field takes the first one.
    for (int i = 1; i < c.escapes; i++) {
      route_escape();
      EXPECT_EQ(on_show(), reached) << "the field took Esc " << i;
    }
    if (!c.after) {
      // Here Esc would quit, so back_out_of_screen is called directly: false means nothing was
      // left to back out of and the shell would quit.
      EXPECT_FALSE(back_out_of_screen()) << "the shell quits";
      EXPECT_EQ(on_show(), reached);
    } else {
      route_escape();
      EXPECT_EQ(on_show(), c.after) << "from " << reached;
      EXPECT_FALSE(board_obscured);
    }
    EXPECT_EQ(read_file("save2.xml"), "old");
    EXPECT_FALSE(exists("output1.wav"));
    EXPECT_EQ(key_off, 0);
    EXPECT_FALSE(doLetters);
    EXPECT_TRUE(doPlayFeedback);
    // The server screen's field gets the focus when the screen is built, so the focus is checked
    // only elsewhere.
    if (on_show() != "Server") {
      EXPECT_EQ(KeyboardControl::focus, nullptr);
    }
    EXPECT_EQ(xml_updating, false);
    wantClearUi = true;
    program_interface();
  }
  exit_fails = false;
}

// A screen opened from behind the main menu or the server screen (which do not show the board)
// goes back to that screen however it closes; opened over the board, it goes back to the board.
TEST_F(Screens, AScreenOpenedBehindTheMainMenuGoesBackToIt) {
  write_file("save2.xml", "old");
  // Slot 2 is occupied (save2.xml), so its Cancel case asks first; slot 3 holds a loadable board
  // with chip 7.
  write_file("save3.xml", kBoard);
  const struct {
    int behind;  // 0 the board, 1 the main menu, 2 the server screen
    int bar_button;
    std::initializer_list<const char*> presses;
    const char* after;
  } cases[] = {
      {1, 6, {"Save"}, "Orbiloom"},
      {1, 1, {"Cancel"}, "Orbiloom"},
      {1, 2, {"Cancel"}, "Orbiloom"},
      {1, 1, {"1"}, "Orbiloom"},
      {1, 2, {"3"}, "Orbiloom"},
      {1, 1, {"2", "Cancel"}, "Orbiloom"},
      {1, 1, {"Export wav...", "Cancel"}, "Orbiloom"},
      {1, 1, {"Export wav...", "Save"}, "Orbiloom"},
      {2, 6, {"Save"}, "Server"},
      {2, 1, {"Cancel"}, "Server"},
      {0, 6, {"Save"}, "board"},
      {0, 2, {"Cancel"}, "board"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.behind) + " " + std::to_string(c.bar_button) + " " +
                 *c.presses.begin());
    if (c.behind == 1) show(1);
    if (c.behind == 2) server_screen_from_main_menu();
    bar_press(c.bar_button);
    ASSERT_TRUE(board_obscured);
    press_all(c.presses);
    // A screen opened over the board ends at "board"; from behind a menu it ends at that menu's
    // first text.
    EXPECT_EQ(on_show(), c.after);
    EXPECT_FALSE(board_obscured);
    // The board is shown again only when the screen was opened over it; the main menu and the
    // server screen keep it hidden.
    EXPECT_EQ(display_board, c.behind == 0);
    wantClearUi = true;
    program_interface();
    // display_board is restored so the next case's own opening decides it.
    display_board = true;
  }
  EXPECT_EQ(read_file("save2.xml"), "old");
  // Saving to empty slot 1 ("1") wrote save1.xml without asking.
  EXPECT_TRUE(exists("save1.xml")) << "the empty slot was written";
  EXPECT_TRUE(exists("output1.wav")) << "the export was written";
  EXPECT_EQ(mainCircle.chips.count(7), 1u) << "slot 3 was loaded";
}

// An export name that is taken asks first, as an occupied slot does: Cancel (or Esc) writes
// nothing, Yes writes the WAV file over it.
TEST_F(Screens, AnExportOverAnExistingFileAsksFirst) {
  // The tempo is fixed here because the Yes pass checks the exported file's exact length.
  mainCircle.tempo.store(0.4);
  for (bool yes : {false, true}) {
    write_file("save1.xml", kBoard);
    export_screen_with("save1.xml");
    press_all({"Save"});
    const std::vector<std::vector<Row>> expected = {
        {{"label", "Overwrite save1.xml?", 0, 0.28, false, false},
         {"misc", "Yes", 0, 0, true, false},
         {"misc", "Cancel", 0, -0.28, true, false}}};
    ASSERT_EQ(screen(), expected);
    EXPECT_TRUE(board_obscured);
    // The question comes before any write: save1.xml still holds the board.
    EXPECT_EQ(read_file("save1.xml"), kBoard) << "nothing written before the answer";
    press_all({yes ? "Yes" : "Cancel"});
    EXPECT_EQ(on_show(), "board");
    EXPECT_FALSE(board_obscured);
    const std::string now = read_file("save1.xml");
    if (yes) {
      EXPECT_EQ(now.compare(0, 4, "RIFF"), 0);
      // The file is a 44-byte WAV header followed by 400000 bytes of sample data.
      EXPECT_EQ(now.size(), 44u + 2 * 200000);
    } else {
      EXPECT_EQ(now, kBoard);
    }
  }
  // After the question the slot screen asks about its own slots again, and "Yes" saves a board.
  write_file("save2.xml", "old");
  // After the export question, slot 2 is occupied and must bring up the slot's own question again.
  // Yes there saves a board, not audio.
  bar_press(1);
  press_all({"2", "Yes"});
  EXPECT_NE(read_file("save2.xml").find("<ob>"), std::string::npos);
}
