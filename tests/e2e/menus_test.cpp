// menus_test.cpp: the menu screens end to end: the main menu at start, Play, the settings
// screen's preamp heard in the sound, saving and loading slots through the slot screen with the
// overwrite question, the interface bar's icons and its esc button, and the bar behind the
// main menu.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/harness.h"

using e2e::App;
using e2e::AppOptions;
using e2e::Image;

namespace {

constexpr int kCycle = 25000;  // trunc(500000 x 0.05) samples: the boards' tempo
constexpr size_t kQuiet = 400;
constexpr int kFirstSample = -3276;  // trunc(32767 x -0.1): a square tone's first value

// The interface bar's buttons: seven slices of the 320 pixels.
int bar_x(int button) { return static_cast<int>(320.0 / 7 * (button + 0.5)); }
constexpr int kEsc = 0, kSave = 1, kLoad = 2, kDupe = 4, kGrid = 5, kSettings = 6;

int px(double x) { return static_cast<int>(std::lround(160 + 240 * x)); }
int py(double y) { return static_cast<int>(std::lround(240 - 240 * y)); }

// Slot buttons of the slot grid: slot n (1 to 8) in row (n - 1) / 2 from y 0.56.
int slot_x(int n) { return px(n % 2 ? -0.12 : 0.12); }
int slot_y(int n) { return py(0.56 - 0.28 * ((n - 1) / 2)); }
// The centre column of the slot screen (seven rows from y 0.84).
int slot_screen_row(int r) { return py(0.84 - 0.28 * r); }

// A slot file of chips at the given cycle times, note 3, tempo 0.05, laid out byte for byte as
// the slot writer prints a board (four-space indents, six decimals).
std::string board(const std::vector<double>& times) {
  std::string chips;
  int id = 1;
  for (double t : times)
    chips += e2e::slot_chip_line(0.4 * std::cos(2 * M_PI * t), -0.4 * std::sin(2 * M_PI * t),
                                 id++, 3);
  return e2e::slot_file("0.050000", chips);
}

// A translucent grey box (over black or the veiled board), as an enabled control is drawn.
bool grey_box(const Image& shot, int x, int y) {
  const Image::Pixel p = shot.at(x, y);
  return p.r >= 85 && p.r <= 120 && std::abs(p.r - p.g) < 8 && std::abs(p.r - p.b) < 8;
}

bool dark(const Image& shot, int x, int y) {
  const Image::Pixel p = shot.at(x, y);
  return p.r < 60 && p.g < 60 && p.b < 60;
}

// Bright pixels in a rectangle: text or icons.
int bright(const Image& shot, int x0, int y0, int x1, int y1) {
  int n = 0;
  for (int y = y0; y < y1; y++)
    for (int x = x0; x < x1; x++) n += shot.at(x, y).r > 200 && shot.at(x, y).b > 200;
  return n;
}

// The pixels of the interface bar.
std::vector<uint8_t> bar_pixels(const Image& shot) {
  return std::vector<uint8_t>(shot.rgba.begin(), shot.rgba.begin() + 48 * shot.width * 4);
}

class Menus : public ::testing::Test {
 protected:
  e2e::TempDir dir;
  std::unique_ptr<App> app;

  void start(const std::vector<std::pair<std::string, std::string>>& files = {}) {
    for (const auto& f : files) e2e::write_file(dir.file(f.first), f.second);
    AppOptions o;
    o.workdir = dir.path();
    app = std::make_unique<App>(o);
    ASSERT_TRUE(app->wait_window());
    ASSERT_TRUE(e2e::eventually([&] { return grey_box(app->screenshot(), 112, e2e::kPlayY); }, 10000))
        << "the main menu never showed";
  }
  void TearDown() override {
    if (!app) return;
    app->terminate();
    EXPECT_EQ(app->wait_exit(), 0);
  }

  // Clicks, first moving away, so that a click where the pointer already is still moves it.
  void click(int x, int y, int button = 1) {
    app->move(x < 160 ? x + 40 : x - 40, y);
    app->click(x, y, button);
  }
  bool until(const std::function<bool(const Image&)>& cond, int timeout_ms = 10000) {
    return e2e::eventually([&] { return cond(app->screenshot()); }, timeout_ms);
  }
  size_t now() { return app->audio().size(); }
  // The tones heard in the next `cycles` cycles from now.
  std::vector<e2e::Onset> listen(int cycles) {
    const size_t from = now() + 2000;
    EXPECT_TRUE(app->wait_audio(from + static_cast<size_t>(cycles) * kCycle));
    return e2e::tone_onsets(app->audio(), from, from + static_cast<size_t>(cycles) * kCycle, kQuiet);
  }
  // Presses a slot key and waits for the slot's first tone, however long the key takes.
  bool load_by_key(const std::string& key) {
    const size_t pressed = now();
    app->key(key);
    return e2e::eventually(
        [&] { return !e2e::tone_onsets(app->audio(), pressed, SIZE_MAX, kQuiet).empty(); }, 30000);
  }
  bool slot_screen_shown(const Image& shot) { return grey_box(shot, 112, slot_screen_row(6)); }
  // Plays an empty board and opens the export screen through the save button's slot screen.
  void open_export_screen();
  void clear_name_field();
  bool board_shown(const Image& shot) { return e2e::bar_drawn(shot); }
};

}  // namespace

TEST_F(Menus, AtStartTheMainMenuShowsTitlePlayAndOnlineAndNoBoard) {
  start();
  const Image shot = app->screenshot();
  EXPECT_GT(bright(shot, 106, py(0.42) - 12, 214, py(0.42) + 12), 20) << "the title";
  EXPECT_TRUE(dark(shot, 112, py(0.42))) << "the title is a label: no box";
  EXPECT_TRUE(grey_box(shot, 112, py(-0.14))) << "Play";
  EXPECT_TRUE(grey_box(shot, 112, py(-0.42))) << "Online";
  EXPECT_GT(bright(shot, 130, py(-0.14) - 12, 190, py(-0.14) + 12), 5) << "Play's label";
  EXPECT_FALSE(e2e::bar_drawn(shot)) << "no interface bar";
  EXPECT_TRUE(dark(shot, 160, 240)) << "no hub";
  EXPECT_TRUE(dark(shot, 160, 456)) << "no palette";
}

TEST_F(Menus, PlayShowsTheBoardWithSixteenChipsThatSound) {
  start();
  EXPECT_TRUE(app->wait_audio(10000));
  const std::vector<int16_t> before = app->audio();
  for (int16_t v : before) ASSERT_EQ(v, 0) << "the empty board is silent";
  click(e2e::kPlayX, e2e::kPlayY);
  ASSERT_TRUE(until([&](const Image& s) { return board_shown(s); }));
  EXPECT_FALSE(grey_box(app->screenshot(), 112, e2e::kPlayY)) << "the menu is gone";
  // The default tempo's cycle is 200000 samples; 16 random chips sound within one.
  const size_t from = now();
  ASSERT_TRUE(app->wait_audio(from + 200000, 60000));
  const std::vector<e2e::Onset> tones = e2e::tone_onsets(app->audio(), from, from + 200000, 100);
  EXPECT_GE(tones.size(), 4u) << "chips struck as the arm passes them";
}

TEST_F(Menus, ThePreampRaisesTheSoundThreeNotchesBy1point3) {
  start({{"save3.xml", board({0.3})}});
  ASSERT_TRUE(e2e::play_empty_board(*app));
  ASSERT_TRUE(load_by_key("3"));
  std::vector<e2e::Onset> at_one = listen(3);
  ASSERT_GE(at_one.size(), 2u);
  EXPECT_EQ(at_one.back().first, kFirstSample);

  click(bar_x(kSettings), e2e::kBarY);
  ASSERT_TRUE(until([&](const Image& s) { return grey_box(s, 112, py(-0.7)); })) << "settings Save";
  const Image shot = app->screenshot();
  EXPECT_FALSE(e2e::bar_drawn(shot)) << "the board is veiled, its bar icons hidden";
  EXPECT_TRUE(grey_box(shot, px(0.25) - 40, py(0.42))) << "the preamp field";
  for (int i = 0; i < 3; i++) click(px(0.25), py(0.42), 4);
  // The notches arrive one by one; the third one's level is the one that stays.
  std::vector<e2e::Onset> raised;
  ASSERT_TRUE(e2e::eventually(
      [&] {
        raised = listen(1);
        return !raised.empty() && raised.back().first < kFirstSample * 1.25;
      },
      30000));
  const std::vector<e2e::Onset> steady = listen(2);
  ASSERT_FALSE(steady.empty());
  const double ratio = static_cast<double>(steady.back().first) / kFirstSample;
  EXPECT_NEAR(ratio, 1.3, 0.0005) << steady.back().first;
}

TEST_F(Menus, SaveAndLoadThroughTheSlotScreenWithTheOverwriteQuestion) {
  start({{"save3.xml", board({0.2, 0.6})}});
  ASSERT_TRUE(e2e::play_empty_board(*app));
  ASSERT_TRUE(load_by_key("3"));
  const std::vector<e2e::Onset> loaded = listen(3);
  ASSERT_GE(loaded.size(), 4u);

  // Slot 2 is empty: it saves at once and the board shows again.
  click(bar_x(kSave), e2e::kBarY);
  ASSERT_TRUE(until([&](const Image& s) { return slot_screen_shown(s); }));
  click(slot_x(2), slot_y(2));
  ASSERT_TRUE(until([&](const Image& s) { return board_shown(s); }));
  const std::string saved = e2e::read_file(dir.file("save2.xml"));
  EXPECT_NE(saved.find("<ob>"), std::string::npos);
  EXPECT_EQ(saved.find("save2.xml.tmp"), std::string::npos);

  // Now it asks; Cancel writes nothing and goes back to the board.
  click(e2e::kResetX, e2e::kBarY);
  click(bar_x(kSave), e2e::kBarY);
  ASSERT_TRUE(until([&](const Image& s) { return slot_screen_shown(s); }));
  const Image asking = app->screenshot();
  EXPECT_GT(asking.at(slot_x(2) - 15, slot_y(2) - 15).b, asking.at(slot_x(4) - 15, slot_y(4) - 15).b + 20)
      << "the occupied slot is lit blue-grey";
  click(slot_x(2), slot_y(2));
  ASSERT_TRUE(until([&](const Image& s) { return grey_box(s, 112, py(-0.28)); })) << "Cancel";
  EXPECT_GT(bright(app->screenshot(), 60, py(0.28) - 12, 260, py(0.28) + 12), 20) << "the question";
  click(112, py(-0.28));
  ASSERT_TRUE(until([&](const Image& s) { return board_shown(s); }));
  EXPECT_EQ(e2e::read_file(dir.file("save2.xml")), saved);

  // Yes writes the board as it is now: empty.
  click(bar_x(kSave), e2e::kBarY);
  ASSERT_TRUE(until([&](const Image& s) { return slot_screen_shown(s); }));
  click(slot_x(2), slot_y(2));
  ASSERT_TRUE(until([&](const Image& s) { return grey_box(s, 112, py(0)); })) << "Yes";
  click(112, py(0));
  ASSERT_TRUE(until([&](const Image& s) { return board_shown(s); }));
  EXPECT_TRUE(e2e::eventually([&] { return e2e::read_file(dir.file("save2.xml")) != saved; }, 5000));
  EXPECT_TRUE(listen(2).empty());

  // Loading slot 3 through the load screen brings its chips back at their times.
  e2e::write_file(dir.file("save2.xml"), saved);
  click(bar_x(kLoad), e2e::kBarY);
  ASSERT_TRUE(until([&](const Image& s) { return slot_screen_shown(s); }));
  const Image slots = app->screenshot();
  EXPECT_TRUE(grey_box(slots, slot_x(2) - 15, slot_y(2) - 15)) << "slot 2 has a file";
  EXPECT_TRUE(dark(slots, slot_x(5) - 15, slot_y(5) - 15)) << "slot 5 has none: unfilled";
  // Slot 5 does nothing: the screen stays, so the next click loads slot 2 (on the board it
  // would find nothing to sound).
  click(slot_x(5), slot_y(5));
  click(slot_x(2), slot_y(2));
  ASSERT_TRUE(until([&](const Image& s) { return board_shown(s); }));
  const std::vector<e2e::Onset> again = listen(3);
  ASSERT_EQ(again.size(), loaded.size());
  // The arm kept turning throughout, so each tone falls where one did before in the cycle.
  for (const e2e::Onset& a : again) {
    bool matched = false;
    for (const e2e::Onset& l : loaded) {
      const long d = (static_cast<long>(a.at) - static_cast<long>(l.at)) % kCycle;
      matched = matched || std::labs(d) <= 2 || std::labs(d) >= kCycle - 2;
    }
    EXPECT_TRUE(matched) << "a tone at " << a.at % kCycle << " of the cycle";
  }
}

// A board of one chip (the writer lists chips in the chip map's own order) loaded by its slot
// key and saved through the slot screen is written back byte for byte as the slot file was.
TEST_F(Menus, TheSlotScreenWritesWhatTheSlotFilesHold) {
  const std::string slot = board({0.3});
  start({{"save3.xml", slot}});
  ASSERT_TRUE(e2e::play_empty_board(*app));
  ASSERT_TRUE(load_by_key("3"));
  click(bar_x(kSave), e2e::kBarY);
  ASSERT_TRUE(until([&](const Image& s) { return slot_screen_shown(s); }));
  click(slot_x(2), slot_y(2));
  ASSERT_TRUE(until([&](const Image& s) { return board_shown(s); }));
  EXPECT_EQ(e2e::read_file(dir.file("save2.xml")), slot);
}

TEST_F(Menus, CopyAndGridButtonsSwapTheirIcons) {
  start();
  ASSERT_TRUE(e2e::play_empty_board(*app));
  const std::vector<uint8_t> first = bar_pixels(app->screenshot());
  click(bar_x(kDupe), e2e::kBarY);
  ASSERT_TRUE(until([&](const Image& s) { return bar_pixels(s) != first; })) << "dupe -> drag";
  const std::vector<uint8_t> copying = bar_pixels(app->screenshot());
  click(bar_x(kGrid), e2e::kBarY);
  ASSERT_TRUE(until([&](const Image& s) { return bar_pixels(s) != copying; })) << "grid -> nogrid";
  click(bar_x(kDupe), e2e::kBarY);
  click(bar_x(kGrid), e2e::kBarY);
  EXPECT_TRUE(until([&](const Image& s) { return bar_pixels(s) == first; })) << "both back";
}

TEST_F(Menus, TheEscButtonReturnsToTheMainMenu) {
  start();
  ASSERT_TRUE(e2e::play_empty_board(*app));
  click(bar_x(kEsc), e2e::kBarY);
  EXPECT_TRUE(until([&](const Image& s) { return grey_box(s, 112, e2e::kPlayY) && !e2e::bar_drawn(s); }));
}

TEST_F(Menus, APressAtTheTopEdgeBehindTheMainMenuRunsTheBarButtonUnderIt) {
  start();
  click(bar_x(kSettings), e2e::kBarY);
  EXPECT_TRUE(until([&](const Image& s) { return grey_box(s, 112, py(-0.7)); })) << "settings Save";
  EXPECT_EQ(bright(app->screenshot(), 140, py(0.42) - 12, 165, py(0.42) + 12), 0)
      << "the main menu's title is gone";
}

namespace {

// The main menu is on show: its "Play" and "Online" boxes and its title, and no board.
bool main_menu_shown(const Image& shot) {
  return grey_box(shot, 112, e2e::kPlayY) && grey_box(shot, 112, py(-0.42)) &&
         bright(shot, 106, py(0.42) - 12, 214, py(0.42) + 12) > 20 && !e2e::bar_drawn(shot);
}

// The overwrite question: its "Yes" and "Cancel" boxes, the question above them.
bool question_shown(const Image& shot) {
  return grey_box(shot, 112, py(0)) && grey_box(shot, 112, py(-0.28)) &&
         bright(shot, 40, py(0.28) - 12, 280, py(0.28) + 12) > 20;
}

bool settings_shown(const Image& shot) { return grey_box(shot, 112, py(-0.7)); }

// The export screen's "Save" and "Cancel" at the bottom right and left of its four rows.
bool export_shown(const Image& shot) {
  return grey_box(shot, px(0.25) - 40, py(-0.42)) && grey_box(shot, px(-0.25) - 40, py(-0.42));
}

void Menus::open_export_screen() {
  ASSERT_TRUE(e2e::play_empty_board(*app));
  click(bar_x(kSave), e2e::kBarY);
  ASSERT_TRUE(until([&](const Image& s) { return slot_screen_shown(s); }));
  click(112, slot_screen_row(5));  // "Export wav..."
  ASSERT_TRUE(until([&](const Image& s) { return export_shown(s); }));
}

// The export screen's name field holds the focus and shows "output1.wav": its 11 characters
// are taken back by many more presses than that.
// NOTE: SDL takes a key released and pressed again within a millisecond of the X server's
// clock for auto-repeat and drops the press, which a loaded machine makes likely for presses
// in a row.
void Menus::clear_name_field() { app->xdotool("key --delay 20 --repeat 40 BackSpace"); }

}  // namespace

// Esc backs out of the overwrite question (as its Cancel) and of the settings screen (closing
// it, as its Save would, without applying anything): the program goes on and the slot is as it
// was. On the board Esc quits, with status 0.
TEST_F(Menus, EscOnTheQuestionAndOnTheSettingsGoesBackAndOnTheBoardQuits) {
  const std::string slot = board({0.3});
  start({{"save2.xml", slot}});
  ASSERT_TRUE(e2e::play_empty_board(*app));
  click(bar_x(kSave), e2e::kBarY);
  ASSERT_TRUE(until([&](const Image& s) { return slot_screen_shown(s); }));
  click(slot_x(2), slot_y(2));
  ASSERT_TRUE(until([&](const Image& s) { return question_shown(s); }));
  app->key("Escape");
  ASSERT_TRUE(until([&](const Image& s) { return board_shown(s); })) << "back on the board";
  EXPECT_TRUE(app->running());

  click(bar_x(kSettings), e2e::kBarY);
  ASSERT_TRUE(until([&](const Image& s) { return settings_shown(s); }));
  app->key("Escape");
  ASSERT_TRUE(until([&](const Image& s) { return board_shown(s) && !settings_shown(s); }));
  EXPECT_TRUE(app->running());
  EXPECT_EQ(e2e::read_file(dir.file("save2.xml")), slot);

  app->key("Escape");
  EXPECT_EQ(app->wait_exit(), 0);
  EXPECT_EQ(e2e::read_file(dir.file("save2.xml")), slot);
  app.reset();
}

// An export named as an existing slot asks first; Cancel leaves the slot byte for byte and
// writes nothing else.
TEST_F(Menus, AnExportOverAnExistingSlotAsksAndCancelKeepsTheSlot) {
  const std::string slot = board({0.3});
  start({{"save1.xml", slot}});
  ASSERT_NO_FATAL_FAILURE(open_export_screen());
  clear_name_field();
  for (const char* k : {"s", "a", "v", "e", "1", "period", "x", "m", "l"}) app->key(k);
  app->key("Return");
  ASSERT_TRUE(until([&](const Image& s) { return question_shown(s); })) << "no question asked";
  EXPECT_EQ(e2e::read_file(dir.file("save1.xml")), slot);
  click(112, py(-0.28));  // "Cancel"
  ASSERT_TRUE(until([&](const Image& s) { return board_shown(s); }));
  EXPECT_EQ(e2e::read_file(dir.file("save1.xml")), slot);
  EXPECT_EQ(e2e::read_file(dir.file("output1.wav")), "");
}

// A name typed past what a file name holds (255 bytes) stops there: Return writes a WAV file
// under the name as the field holds it, and no other file.
TEST_F(Menus, AnExportNameTypedPastWhatAFileNameHoldsIsWrittenAsTheFieldHoldsIt) {
  std::string typed;  // no two equal keys in a row, which SDL would take for auto-repeat
  for (int i = 0; i < 300; i++) typed += "abcdefghijklmnopqrstuvwxyz0123456789"[i % 36];
  start();
  ASSERT_NO_FATAL_FAILURE(open_export_screen());
  clear_name_field();
  app->xdotool("type --delay 40 '" + typed + "'");
  app->key("Return");
  ASSERT_TRUE(until([&](const Image& s) { return board_shown(s); }));

  std::vector<std::string> written;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    if (entry.path().filename().string().size() > 100) written.push_back(entry.path().filename());
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0], typed.substr(0, 255));
  const std::string wav = e2e::read_file(dir.file(written[0]));
  ASSERT_GT(wav.size(), 44u);
  auto le32 = [](uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
  };
  const std::string format("\x10\0\0\0\x01\0\x01\0\x44\xac\0\0\x88\x58\x01\0\x02\0\x10\0", 20);
  EXPECT_EQ(wav.substr(0, 44), "RIFF" + le32(wav.size() - 8) + "WAVEfmt " + format + "data" +
                                   le32(wav.size() - 44));
}

// Behind the main menu the interface bar answers presses at the top edge; the screens it opens
// come back to the main menu however they close, never to the undrawn board.
TEST_F(Menus, ScreensOpenedBehindTheMainMenuComeBackToIt) {
  start();
  const struct {
    int bar_button;
    int close_x, close_y;  // the button that closes the screen
    const char* what;
  } cases[] = {{kSettings, 112, py(-0.7), "settings Save"},
               {kSave, 112, slot_screen_row(6), "save screen Cancel"},
               {kLoad, 112, slot_screen_row(6), "load screen Cancel"}};
  for (const auto& c : cases) {
    click(bar_x(c.bar_button), e2e::kBarY);
    ASSERT_TRUE(until([&](const Image& s) { return grey_box(s, c.close_x, c.close_y); })) << c.what;
    EXPECT_FALSE(main_menu_shown(app->screenshot())) << c.what;
    click(c.close_x, c.close_y);
    EXPECT_TRUE(until([&](const Image& s) { return main_menu_shown(s); })) << c.what;
  }
  EXPECT_EQ(e2e::read_file(dir.file("save1.xml")), "") << "no slot written";
}

// A sideways swipe (buttons 6 and 7) over an empty save slot saves nothing: a left click on
// "Cancel" after it, handled after them, finds the slot screen still there.
TEST_F(Menus, SidewaysScrollOverASaveSlotWritesNothing) {
  start();
  ASSERT_TRUE(e2e::play_empty_board(*app));
  click(bar_x(kSave), e2e::kBarY);
  ASSERT_TRUE(until([&](const Image& s) { return slot_screen_shown(s); }));
  click(slot_x(2), slot_y(2), 6);
  click(slot_x(2) + 3, slot_y(2) + 3, 7);
  click(112, slot_screen_row(6));  // "Cancel"
  ASSERT_TRUE(until([&](const Image& s) { return board_shown(s); }));
  EXPECT_EQ(e2e::read_file(dir.file("save2.xml")), "");
}

// The export screen's name field holds the focus: the first Esc only drops it, the second does
// what "Cancel" does. Nothing is written.
TEST_F(Menus, EscInTheExportNameFieldOnlyDropsTheFocusAndTheNextOneCancels) {
  start();
  ASSERT_NO_FATAL_FAILURE(open_export_screen());
  // Focused, the field is drawn blue-grey; without the focus, grey.
  auto field_focused = [](const Image& s) {
    const Image::Pixel p = s.at(112, py(0.14));
    return p.b > p.r + 20;
  };
  ASSERT_TRUE(field_focused(app->screenshot()));
  app->key("Escape");
  ASSERT_TRUE(until([&](const Image& s) { return !field_focused(s) && grey_box(s, 112, py(0.14)); }));
  EXPECT_TRUE(export_shown(app->screenshot())) << "the screen stays";
  app->key("Escape");
  ASSERT_TRUE(until([&](const Image& s) { return board_shown(s); }));
  EXPECT_TRUE(app->running());
  EXPECT_EQ(e2e::read_file(dir.file("output1.wav")), "");
}
