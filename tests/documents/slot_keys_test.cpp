// slot_keys_test.cpp: the digit keys that load save slots, and the deletions destroy_chip
// records for the next upload.
#include "audio/audio.h"
#include "document_fixture.h"
#include "documents/documents.h"
#include "scene/scene.h"

namespace {

using SlotKeys = DocumentTest;
using DeletionRecord = DocumentTest;

// Fills every slot d of 1 to 9 with one chip of id 10 * d, gives "save0.xml" slot 9's board,
// and puts chip 99 on the board. Files 9 and 0 exist, so a key that loaded them would show.
void prepare_slots() {
  for (int d = 1; d <= 9; d++) {
    // Clears the board before each slot, so slot d holds only chip 10 * d with note d.
    destroy_all_chips();
    add_chip(0.1, 0.1, 10 * d, d);
    ASSERT_TRUE(save_slot(d));
  }
  // Gives save0.xml slot 9's board, so a key that loaded slot 0 would bring chip 90.
  write_file("save0.xml", read_file("save9.xml"));
  destroy_all_chips();
  // Chip 99 marks a board that no key has replaced.
  add_chip(0.2, 0.2, 99, 0);
}

TEST_F(SlotKeys, DigitsOneToEightLoadTheirSlot) {
  prepare_slots();
  // Each digit replaces the whole board with its slot's single chip.
  for (int d = 1; d <= 8; d++) {
    SDL_Event e = key_event(SDL_KEYDOWN, static_cast<SDLKey>(SDLK_0 + d));
    program_eventkey(e);
    EXPECT_EQ(mainCircle.chips.size(), 1u);
    EXPECT_NE(chip_with_id(10 * d), nullptr) << "key " << d;
  }
}

TEST_F(SlotKeys, OtherKeysReleasesVeilAndOnlineDoNothing) {
  prepare_slots();
  struct Case {
    const char* what;
    Uint8 type;
    SDLKey sym;
    bool obscured;
    bool online;
  };
  const Case cases[] = {
      {"key 9", SDL_KEYDOWN, SDLK_9, false, false},
      {"key 0", SDL_KEYDOWN, SDLK_0, false, false},
      {"keypad 3", SDL_KEYDOWN, SDLK_KP3, false, false},
      {"keypad 1", SDL_KEYDOWN, SDLK_KP1, false, false},
      {"release of 3", SDL_KEYUP, SDLK_3, false, false},
      {"3 behind a veil", SDL_KEYDOWN, SDLK_3, true, false},
      {"3 while online", SDL_KEYDOWN, SDLK_3, false, true},
  };
  // board_obscured and xml_updating are set anew for each case; SetUp and TearDown turn them off
  // again.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    board_obscured = c.obscured;
    xml_updating = c.online;
    SDL_Event e = key_event(c.type, c.sym);
    program_eventkey(e);
    // Any load would have replaced chip 99, so finding it alone shows the key did nothing.
    EXPECT_EQ(mainCircle.chips.size(), 1u);
    EXPECT_NE(chip_with_id(99), nullptr);
  }
}

TEST_F(SlotKeys, SlotThatDoesNotParseLeavesTheBoard) {
  // Truncated XML: the load must leave both the chip and the tempo of 0.4, not take the 0.2 it
  // names.
  write_file("save4.xml", R"(<ob><board tempo="0.2"><set>)");
  add_chip(0.2, 0.2, 99, 0);
  SDL_Event e = key_event(SDL_KEYDOWN, SDLK_4);
  program_eventkey(e);
  EXPECT_NE(chip_with_id(99), nullptr);
  EXPECT_EQ(mainCircle.tempo.load(), 0.4);
}

TEST_F(DeletionRecord, RecordedOnlyWhenAskedAndOnline) {
  struct Case {
    bool record;
    bool online;
    bool recorded;
  };
  // Only a chip destroyed with record set while online is recorded.
  for (const Case& c : {Case{true, true, true}, Case{false, true, false},
                        Case{true, false, false}}) {
    // Cleared for each case, so one case's record cannot show in the next.
    deadchips.clear();
    xml_updating = c.online;
    cpBody* body = add_chip(0.1, 0.1, 5, 0);
    destroy_chip(body, true, c.record);
    EXPECT_EQ(deadchips.count(5), c.recorded ? 1u : 0u)
        << "record " << c.record << ", online " << c.online;
    // Nothing besides chip 5 is recorded.
    EXPECT_EQ(deadchips.size(), deadchips.count(5));
  }
}

TEST_F(DeletionRecord, ClearingTheBoardOnlineRecordsEveryChip) {
  xml_updating = true;
  add_chip(0.1, 0.1, 5, 0);
  add_chip(0.2, 0.2, 6, 0);
  // Online, clearing the board records each chip it removes.
  destroy_all_chips();
  EXPECT_EQ(deadchips.size(), 2u);
  EXPECT_EQ(deadchips.count(5) + deadchips.count(6), 2u);
  // The record holds a null value for the id.
  EXPECT_EQ(deadchips[5], nullptr);
}

}  // namespace
