// controls_test.cpp: the controls on their own: the number format, typed keys in text and
// numeric fields, the wheel, choices, check boxes and the keyboard focus.
#include <atomic>

#include "toolkit_fixture.h"

namespace {

// One key as SDL delivers it: the translated character and the key symbol.
struct Key {
  // The character SDL translated for the press, or 0 for keys that give none, such as Shift and
  // the arrows.
  unsigned short unicode;
  SDLKey sym;
};

// For printable ASCII, SDL 1.2 gives key symbols the same codes as the characters, so one char
// fills both fields.
Key ch(char c) { return {static_cast<unsigned short>(c), static_cast<SDLKey>(c)}; }
const Key kEscape{27, SDLK_ESCAPE};
const Key kBackspace{8, SDLK_BACKSPACE};
const Key kReturn{13, SDLK_RETURN};
const Key kTab{9, SDLK_TAB};
const Key kDelete{127, SDLK_DELETE};
const Key kShift{0, SDLK_LSHIFT};
// A character outside ASCII with a world key symbol; the text field cases expect it to be ignored.
const Key kEAcute{0xE9, SDLK_WORLD_73};
const Key kUp{0, SDLK_UP};
const Key kDown{0, SDLK_DOWN};

// Feeds the keys to the control one by one, in order, as separate SDL key events would arrive.
void type(KeyboardControl& c, const std::vector<Key>& keys) {
  for (const Key& k : keys) c.key(k.unicode, k.sym);
}

// Twelve options, indices 0 to 11, so index 11 is the last and 12 is past the end.
const std::vector<std::string> kKeys = {"A-major", "A#-major", "B-major", "C-major",
                                        "C#-major", "D-major", "D#-major", "E-major",
                                        "F-major", "F#-major", "G-major", "G#-major"};

}  // namespace

// The cases keep three significant digits: 1234.5 becomes "1.23e+03" and 15.99 rounds to "16".
// Magnitudes as small as 0.0004 show as "0", but 0.001 still shows. Negative zero loses its sign.
TEST(DoubleToString, ThreeSignificantDigitsAndTinyMagnitudesAsZero) {
  const struct {
    double x;
    const char* shown;
  } cases[] = {{0.1, "0.1"},      {16, "16"},          {1.25, "1.25"},     {1234.5, "1.23e+03"},
               {0.0004, "0"},     {-0.0004, "0"},      {1e-16, "0"},       {-1e-16, "0"},
               {0.001, "0.001"},  {-2.5, "-2.5"},      {1.1, "1.1"},       {100000, "1e+05"},
               {0.00123, "0.00123"}, {15.99, "16"},    {-0.0, "0"}};
  // The value is streamed on failure so the report names the failing case.
  for (const auto& c : cases) EXPECT_EQ(doubleToString(c.x), c.shown) << c.x;
}

TEST_F(ToolkitTest, TypedKeysInATextField) {
  // Printable ASCII, including space and '~', is appended, and Backspace takes off the last
  // character, doing nothing on an empty text. Tab, Delete, Shift, é, character 200, F8 and the
  // control codes 31 and 127 all leave the text as it was.
  const struct {
    const char* start;
    std::vector<Key> keys;
    const char* label;
  } cases[] = {
      {"ab", {ch('c'), ch(' '), ch('~')}, "abc ~"},
      {"ab", {kBackspace}, "a"},
      {"", {kBackspace, kBackspace}, ""},
      {"ab", {kTab, kDelete, kShift, kEAcute, {200, SDLK_WORLD_8}, {0, SDLK_F8}}, "ab"},
      {"a", {{31, SDLK_UNKNOWN}, {127, SDLK_UNKNOWN}, {32, SDLK_SPACE}}, "a "},
      {"x", {ch('1'), kUp, kDown, ch('2')}, "x12"},  // arrows mean nothing to a text field
  };
  for (const auto& c : cases) {
    // The second argument true makes the field take the focus when made. The null third argument
    // leaves it with no enter target.
    TextControl field(c.start, true, nullptr);
    type(field, c.keys);
    EXPECT_EQ(field.label, c.label) << c.start;
    EXPECT_EQ(KeyboardControl::focus, &field);
    // None of these keys marks the event as taken.
    EXPECT_FALSE(clickConnected);
  }
}

// A file name field takes what a file name holds, 255 bytes between slashes and 511 in all,
// and nothing past it; the keys that edit or send the name still work.
TEST_F(ToolkitTest, AFileNameFieldTakesNoMoreThanAFileNameHolds) {
  // folders is 255 + 1 + 254 + 1 = 511 characters, the whole limit, while name fills one component
  // to 255. After 254 'n' + 'x', the 'y' would be byte 256 of the component. A slash after a full
  // name starts a new component, so the next 'x' fits. folders.substr(1) is 510 long, so the slash
  // makes 511 and the 'x' is refused.
  const std::string name(255, 'n'), folders = std::string(255, 'd') + "/" + std::string(254, 'e') + "/";
  const struct {
    std::string start;
    std::vector<Key> keys;
    std::string label;
  } cases[] = {
      {std::string(254, 'n'), {ch('x'), ch('y')}, std::string(254, 'n') + "x"},
      {name, {ch('x'), ch('.'), ch(' ')}, name},
      {name, {ch('/'), ch('x')}, name + "/x"},
      {name, {kBackspace, ch('x')}, name.substr(1) + "x"},
      {folders, {ch('x'), ch('y')}, folders},  // 511 characters in all
      {folders.substr(1), {ch('/'), ch('x')}, folders.substr(1) + "/"},
  };
  for (const auto& c : cases) {
    // An enter target that counts its clicks; Return must reach it however full the name is.
    ProbeControl save("Save", true);
    FileNameControl field(c.start, true, &save);
    type(field, c.keys);
    // On failure the message is the expected length, which tells the cases apart.
    EXPECT_EQ(field.label, c.label) << c.label.size();
    type(field, {kReturn});
    EXPECT_EQ(save.clicks, 1) << c.label.size();
  }
}

TEST_F(ToolkitTest, EscapeEndsTheFocusAndKeepsTheTypedText) {
  TextControl field("ab", true, nullptr);
  // Escape ends the focus but keeps "abc"; it does not restore the starting "ab".
  type(field, {ch('c'), kEscape});
  EXPECT_EQ(field.label, "abc");
  EXPECT_EQ(KeyboardControl::focus, nullptr);
  EXPECT_FALSE(clickConnected);
}

TEST_F(ToolkitTest, ReturnClicksTheEnterTargetAndMarksTheEventTaken) {
  ProbeControl join("Join", true);
  TextControl field("host", true, &join);
  // With an enter target, Return clicks it once, sets clickConnected and leaves the field focused.
  type(field, {kReturn});
  EXPECT_EQ(join.clicks, 1);
  EXPECT_TRUE(clickConnected);
  EXPECT_EQ(KeyboardControl::focus, &field) << "the field keeps the focus";
  EXPECT_EQ(field.label, "host");
}

TEST_F(ToolkitTest, ReturnWithoutEnterTargetEndsTheFocusAndTakesNothing) {
  TextControl field("host", true, nullptr);
  // With no target, Return only ends the focus.
  type(field, {kReturn});
  EXPECT_EQ(KeyboardControl::focus, nullptr);
  EXPECT_FALSE(clickConnected);
  EXPECT_EQ(field.label, "host");
}

// The field's text is replaced by what was typed, then the focus ends without Escape.
TEST_F(ToolkitTest, TypedNumbersApplyOnlyWhenTheWholeTextReads) {
  // Only a text that parses in full is applied, then clamped to 0..16. Leading spaces pass, but a
  // trailing space fails. "", "abc", "3x", "--1", "0x10" and the overflowing "1e999" all keep 1.
  // "-3" clamps to 0, and "99" and "16.01" clamp to 16. In every case the label is rewritten from
  // the resulting value.
  const struct {
    const char* typed;
    double value;
    const char* shown;
  } cases[] = {{"  2.5", 2.5, "2.5"}, {"2.5 ", 1, "1"}, {"", 1, "1"},       {"abc", 1, "1"},
               {"3x", 1, "1"},       {"1e1", 10, "10"}, {"+4", 4, "4"},    {"-3", 0, "0"},
               {"99", 16, "16"},     {"16.01", 16, "16"}, {".5", 0.5, "0.5"}, {"1e999", 1, "1"},
               {"--1", 1, "1"},      {"0x10", 1, "1"}};
  for (const auto& c : cases) {
    // Going by these tests, the arguments are the value 1, the bounds 0 and 16, and a step of 0.1.
    WheelControl amount(1, 0, 16, 0.1);
    // A click gives the field the focus, so the keys that follow reach it.
    amount.click();
    // Setting the label stands for text typed over the old one.
    amount.label = c.typed;
    // Return applies the text, and with no enter target it also ends the focus.
    type(amount, {kReturn});
    EXPECT_EQ(amount.value, c.value) << '"' << c.typed << '"';
    EXPECT_EQ(amount.label, c.shown) << '"' << c.typed << '"';
    EXPECT_EQ(KeyboardControl::focus, nullptr);
  }
}

TEST_F(ToolkitTest, TypingAppendsToTheValuesTextAndReturnAppliesItClamped) {
  const struct {
    double max, value;
  } cases[] = {{16, 15}, {10, 10}};
  for (const auto& c : cases) {
    WheelControl amount(1, 0, c.max, 1);
    ASSERT_EQ(amount.label, "1");
    amount.click();
    type(amount, {ch('5'), kReturn});
    EXPECT_EQ(amount.value, c.value);
    EXPECT_EQ(amount.label, doubleToString(c.value));
  }
}

TEST_F(ToolkitTest, EscapeInANumericFieldAppliesNothingUntilTheNextNotch) {
  WheelControl amount(1, 0, 16, 1);
  amount.click();
  // After Escape the value stays 1 while "15" stays on show. The next notch steps from the value,
  // 1 to 2, and reformats the label.
  type(amount, {ch('5'), kEscape});
  EXPECT_EQ(amount.value, 1);
  EXPECT_EQ(amount.label, "15") << "the typed text stays on show";
  amount.wheel(+1);
  EXPECT_EQ(amount.value, 2);
  EXPECT_EQ(amount.label, "2");
}

TEST_F(ToolkitTest, AMiddlePressChangesNothingAndDoesNotReformat) {
  WheelControl amount(1, 0, 16, 1);
  amount.label = "typed";
  // A notch of 0 leaves the value alone and leaves the label's text as it is.
  amount.wheel(0);
  EXPECT_EQ(amount.value, 1);
  EXPECT_EQ(amount.label, "typed");
}

TEST_F(ToolkitTest, ArrowKeysStepANumericFieldAndReplaceTheTypedText) {
  WheelControl amount(3, 0, 5, 1);
  amount.click();
  // The label reads "39", but Up steps the value 3 by 1 to 4, ignoring the text. Two Downs then
  // give 4 → 3 → 2, and the field keeps the focus.
  type(amount, {ch('9'), kUp});
  EXPECT_EQ(amount.value, 4);
  EXPECT_EQ(amount.label, "4");
  type(amount, {kDown, kDown});
  EXPECT_EQ(amount.value, 2);
  EXPECT_EQ(KeyboardControl::focus, &amount);
}

TEST_F(ToolkitTest, ThePreampStepsToZeroAndStopsAtSixteen) {
  std::atomic<double> gain{1.0};
  // Arguments as for WheelControl, plus the atomic the value is written to.
  DoubleBound preamp(gain.load(), 0.0, 16.0, 0.1, &gain);
  EXPECT_EQ(preamp.label, "1");
  // Ten steps of 0.1 down from 1.0 leave a tiny positive floating remainder. doubleToString shows
  // it as "0". The eleventh step clamps to exactly 0.
  for (int i = 0; i < 10; i++) preamp.wheel(-1);
  EXPECT_EQ(preamp.label, "0");
  EXPECT_GT(preamp.value, 0.0) << "a remainder of the ten steps is left";
  EXPECT_LT(preamp.value, 1e-15);
  EXPECT_EQ(gain.load(), preamp.value);
  preamp.wheel(-1);
  EXPECT_EQ(preamp.value, 0.0);
  // 200 steps of 0.1 go far past 16, so the value stops at the bound, and the target follows.
  for (int i = 0; i < 200; i++) preamp.wheel(+1);
  EXPECT_EQ(preamp.value, 16.0);
  EXPECT_EQ(preamp.label, "16");
  EXPECT_EQ(gain.load(), 16.0);
}

TEST_F(ToolkitTest, ThePreampWritesItsTargetOnChangeButNotWhenMade) {
  std::atomic<double> gain{1.0};
  // Made with 2.0 while the target holds 1.0; only a change writes the target.
  DoubleBound preamp(2.0, 0.0, 16.0, 0.1, &gain);
  EXPECT_EQ(gain.load(), 1.0);
  preamp.wheel(+1);
  // One notch writes 2.0 + 0.1; the tolerance allows for floating rounding.
  EXPECT_NEAR(gain.load(), 2.1, 1e-12);
  preamp.click();
  preamp.label = "7";
  type(preamp, {kReturn});
  EXPECT_EQ(gain.load(), 7.0);
}

TEST_F(ToolkitTest, AChoiceAtItsLastOptionStaysOnANotchDownAndWrapsOnAClick) {
  // With the third argument false, the wheel runs backwards. A notch down at the last option stays
  // put, and a notch up goes to the previous option. A click wraps from 11 to 0.
  SelectControl key(kKeys, 11, false);
  EXPECT_EQ(key.label, "G#-major");
  key.wheel(-1);
  EXPECT_EQ(key.value, 11);
  EXPECT_EQ(key.label, "G#-major");
  key.wheel(+1);
  EXPECT_EQ(key.label, "G-major") << "a notch up shows the previous option";
  key.wheel(-1);
  key.click();
  EXPECT_EQ(key.value, 0);
  EXPECT_EQ(key.label, "A-major");
  EXPECT_EQ(KeyboardControl::focus, nullptr) << "a choice never takes the focus";
  for (int i = 0; i < 3; i++) key.wheel(+1);
  EXPECT_EQ(key.label, "A-major") << "and it stops at the first";
}

TEST_F(ToolkitTest, AChoiceThatKeepsTheWheelDirectionStepsForward) {
  // With the third argument true, a notch up moves forward, from 0 to 1.
  SelectControl key(kKeys, 0, true);
  key.wheel(+1);
  EXPECT_EQ(key.label, "A#-major");
}

TEST_F(ToolkitTest, ABadInitialIndexShowsQuestionMarks) {
  const struct {
    int initial;
    const char* shown;
  } cases[] = {{12, "???"}, {99, "???"}, {-2, "???"}, {3, "C-major"}, {-1, "A-major"}};
  for (const auto& c : cases) {
    SelectControl key(kKeys, c.initial, false);
    EXPECT_EQ(key.label, c.shown) << c.initial;  // -1: -0.5 truncates to index 0
  }
  // A click from the bad index 12 lands on index 1.
  SelectControl past(kKeys, 12, false);
  past.click();
  EXPECT_EQ(past.label, "A#-major");
}

TEST_F(ToolkitTest, ACheckBoxWithoutImagesIsLitWhileChecked) {
  // Made without images, the box has no icon, so lit follows checked.
  CheckControl box("Labels", false);
  EXPECT_FALSE(box.checked);
  EXPECT_FALSE(box.lit);
  EXPECT_EQ(box.icon, nullptr);
  box.click();
  EXPECT_TRUE(box.checked);
  EXPECT_TRUE(box.lit);
  box.click();
  EXPECT_FALSE(box.lit);
  EXPECT_EQ(KeyboardControl::focus, nullptr);
}

// first holds the focus with "70" typed in. When second takes the focus, first's text is applied
// and clamped to 16 before the focus moves. second takes the focus through its click, although it
// was made without it.
TEST_F(ToolkitTest, TakingTheFocusAppliesTheHoldersTypedNumber) {
  WheelControl first(1, 0, 16, 1);
  TextControl second("name", false, nullptr);
  first.click();
  first.label = "70";
  second.click();
  EXPECT_EQ(first.value, 16);
  EXPECT_EQ(first.label, "16");
  EXPECT_EQ(KeyboardControl::focus, &second);
  TextControl third("now", true, nullptr);  // made with the focus
  EXPECT_EQ(KeyboardControl::focus, &third);
}

TEST_F(ToolkitTest, APressOnTheFocusedNumericFieldAppliesItsTextAndKeepsTheFocus) {
  auto* amount = new WheelControl(1, 0, 16, 1);
  // Placed in a column so it has a position for press_at.
  column(0, {amount});
  amount->click();
  amount->label = "70";
  // A press on the field that already has the focus is taken. It applies "70" as 16 and does not
  // give up the focus.
  EXPECT_TRUE(press_at(amount->position));
  EXPECT_EQ(amount->value, 16);
  EXPECT_EQ(amount->label, "16");
  EXPECT_EQ(KeyboardControl::focus, amount);
}

TEST_F(ToolkitTest, DestroyingTheFocusedControlLeavesNoFocusAndAppliesNothing) {
  std::atomic<double> gain{1.0};
  auto* preamp = new DoubleBound(1.0, 0.0, 16.0, 0.1, &gain);
  column(0, {preamp});
  preamp->click();
  preamp->label = "9";
  // Clearing the whole interface destroys the focused preamp. Its typed "9" never reaches gain.
  wantClearUi = true;
  program_interface();
  EXPECT_EQ(KeyboardControl::focus, nullptr);
  EXPECT_EQ(gain.load(), 1.0) << "the typed text is dropped";
}
