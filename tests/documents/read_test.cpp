// read_test.cpp: loadDocument: reading chips value by value, updates against local changes,
// deletions, the cookie and the tempo.
#include "audio/audio.h"
#include "document_fixture.h"
#include "documents/documents.h"

namespace {

using LoadDocument = DocumentTest;

bool load(const std::string& text, unsigned gen, bool sync) {
  TiXmlDocument doc;
  parse(doc, text);
  return loadDocument(doc, gen, sync);
}

std::string board_with(const std::string& set, const std::string& del = "") {
  return "<ob><board><set>" + set + "</set>" + del + "</board></ob>";
}

struct ChipCase {
  const char* what;
  const char* element;
  bool made;
  int note = 0;
  const char* sample = nullptr;  // the sample's name, or none for the square tone
  double x = 0.0;
};

const ChipCase kChipCases[] = {
    {"every attribute", R"(<c x="0.25" y="-0.5" i="7" p="3" />)", true, 3, nullptr, 0.25},
    {"bad note, known sample", R"(<c x="0.25" y="-0.5" i="7" s="snare" p="abc" />)", true, 0,
     "snare", 0.25},
    {"bad note, unknown sample", R"(<c x="0.25" y="-0.5" i="7" s="nosuch" p="abc" />)", false},
    {"note 7, unknown sample", R"(<c x="0.25" y="-0.5" i="7" s="nosuch" p="7" />)", true, 7,
     nullptr, 0.25},
    {"no note, known sample", R"(<c x="0.25" y="-0.5" i="7" s="snare" />)", true, 0, "snare",
     0.25},
    {"no note, no sample", R"(<c x="0.25" y="-0.5" i="7" />)", false},
    {"no id", R"(<c x="0.25" y="-0.5" p="3" />)", false},
    {"bad id", R"(<c x="0.25" y="-0.5" i="seven" p="3" />)", false},
    {"no y", R"(<c x="0.25" i="7" p="3" />)", false},
    {"x is left", R"(<c x="left" y="-0.5" i="7" p="3" />)", false},
    {"numbers with trailing text", R"(<c x=" 0.5abc" y="-0.5" i="7q" p="7z" />)", true, 7,
     nullptr, 0.5},
    {"x not a number", R"(<c x="nan" y="-0.5" i="7" p="3" />)", false},
    {"y infinite", R"(<c x="0.25" y="-inf" i="7" p="3" />)", false},
    {"x far off the board", R"(<c x="1e7" y="-0.5" i="7" p="3" />)", false},
    // Notes far beyond hearing are held at the note limit, as palette notes are.
    {"the largest int note", R"(<c x="0.25" y="-0.5" i="7" p="2147483647" />)", true,
     kNoteLimit, nullptr, 0.25},
    {"the smallest int note", R"(<c x="0.25" y="-0.5" i="7" p="-2147483648" />)", true,
     -kNoteLimit, nullptr, 0.25},
    {"just past the limit", R"(<c x="0.25" y="-0.5" i="7" s="snare" p="1048577" />)", true,
     kNoteLimit, "snare", 0.25},
    {"at the lower limit", R"(<c x="0.25" y="-0.5" i="7" p="-1048576" />)", true, -kNoteLimit,
     nullptr, 0.25},
    // Beyond int's range a note is still held at the limit (not wrapped round to 1), and an
    // id is no id (not taken for id 1), as the board server reads them.
    {"a note past int's range", R"(<c x="0.25" y="-0.5" i="7" p="4294967297" />)", true,
     kNoteLimit, nullptr, 0.25},
    {"a note past long's range", R"(<c x="0.25" y="-0.5" i="7" p="-99999999999999999999" />)",
     true, -kNoteLimit, nullptr, 0.25},
    {"an id past int's range", R"(<c x="0.25" y="-0.5" i="4294967303" p="3" />)", false},
};

TEST_F(LoadDocument, ReadsEachChipAttributeAsScanfWould) {
  known_sample("snare");
  for (const ChipCase& c : kChipCases) {
    SCOPED_TRACE(c.what);
    destroy_all_chips();
    EXPECT_TRUE(load(board_with(c.element), 0, false));
    chip* made = chip_with_id(7);
    ASSERT_EQ(made != nullptr, c.made);
    EXPECT_EQ(mainCircle.chips.size(), c.made ? 1u : 0u);
    if (!made) continue;
    EXPECT_EQ(made->payload.note.load(), c.note);
    EXPECT_LE(made->payload.h(), 300.0);
    EXPECT_EQ(made->payload.sample.load(), c.sample ? known_sample(c.sample) : nullptr);
    EXPECT_DOUBLE_EQ(cpBodyGetPosition(mainCircle.chips[7]).x, c.x);
    EXPECT_DOUBLE_EQ(cpBodyGetPosition(mainCircle.chips[7]).y, -0.5);
    EXPECT_EQ(made->updated, 0u);
    EXPECT_FALSE(made->feedback.load());
  }
}

// A sample name that no palette here loaded stays on its chip, which sounds as the square
// tone; a name longer than a document may carry skips the chip, as the board server does.
TEST_F(LoadDocument, AChipKeepsASampleNameThisProgramCannotPlay) {
  known_sample("snare");
  const std::string longest(kMaxSampleBytes, 'q');
  const struct {
    std::string name;
    bool made;
    const char* kept;
  } cases[] = {
      {"nosuch", true, "nosuch"},
      {"snare", true, ""},  // known: the chip plays it
      {"", true, ""},
      {longest, true, longest.c_str()},
      {longest + "q", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.size());
    destroy_all_chips();
    EXPECT_TRUE(load(board_with(R"(<c x="0.25" y="-0.5" i="7" s=")" + c.name + R"(" p="7" />)"), 0,
                     false));
    chip* made = chip_with_id(7);
    ASSERT_EQ(made != nullptr, c.made);
    if (!made) continue;
    EXPECT_EQ(made->payload.unknown_sample, c.kept);
    EXPECT_EQ(made->payload.sample.load() != nullptr, c.name == "snare");
    EXPECT_EQ(made->payload.note.load(), 7);
  }
}

// A reply that moves such a chip, or gives it a known sample, replaces the name with its own.
TEST_F(LoadDocument, AnUpdateReplacesTheKeptName) {
  known_sample("snare");
  load(board_with(R"(<c x="0.25" y="-0.5" i="7" s="nosuch" p="7" />)"), 0, true);
  load(board_with(R"(<c x="0.3" y="-0.5" i="7" s="other" p="7" />)"), chip::updated_gen + 1, true);
  EXPECT_EQ(chip_with_id(7)->payload.unknown_sample, "other");
  load(board_with(R"(<c x="0.3" y="-0.5" i="7" s="snare" p="7" />)"), chip::updated_gen + 1, true);
  EXPECT_EQ(chip_with_id(7)->payload.unknown_sample, "");
  EXPECT_EQ(chip_with_id(7)->payload.sample.load(), known_sample("snare"));
}

TEST_F(LoadDocument, SkipsOtherNodesOfTheSetAndKeepsTheRest) {
  EXPECT_TRUE(load(board_with(R"(<d x="0" y="0" i="1" p="1" />text<!--c-->)"
                              R"(<c x="left" y="0" i="2" p="2" /><c x="0.1" y="0.1" i="3" p="3" />)"),
                   0, false));
  EXPECT_EQ(mainCircle.chips.size(), 1u);
  EXPECT_NE(chip_with_id(3), nullptr);
}

TEST_F(LoadDocument, FirstChipOfARepeatedIdWinsWithGenZero) {
  load(board_with(R"(<c x="0.1" y="0.1" i="7" p="1" /><c x="0.2" y="0.2" i="7" p="2" />)"), 0,
       false);
  ASSERT_NE(chip_with_id(7), nullptr);
  EXPECT_EQ(chip_with_id(7)->payload.note.load(), 1);
  EXPECT_EQ(mainCircle.chips.size(), 1u);
}

// Chips a reply makes enter the board's map together, after its "set": an id "set" names again
// is the chip it made before, and an id "del" names twice goes once.
TEST_F(LoadDocument, AnIdAReplyNamesTwiceIsOneChip) {
  add_chip(0.1, 0.1, 1, 1);
  add_chip(0.2, 0.2, 2, 2);
  EXPECT_TRUE(load(board_with(R"(<c x="0.3" y="0.3" i="7" p="3" /><c x="0.4" y="0.4" i="8" />)"
                              R"(<c x="-0.25" y="0.5" i="7" p="4" />)",
                              R"(<del><c i="1" /><c i="9" /><c i="1" /></del>)"),
                   chip::updated_gen + 1, true));
  EXPECT_EQ(mainCircle.chips.size(), 2u);
  EXPECT_EQ(chip_with_id(1), nullptr);
  ASSERT_NE(chip_with_id(7), nullptr);
  EXPECT_EQ(chip_with_id(7)->payload.note.load(), 4);
  EXPECT_EQ(cpBodyGetPosition(mainCircle.chips.at(7)).x, -0.25);
  EXPECT_NE(chip_with_id(2), nullptr);
  program_update();  // the frame's re-hash: the chip is found where it went, and only there
  EXPECT_EQ(board_pick(cpv(0.3, 0.3), kind_pick), nullptr);
  EXPECT_EQ(board_pick(cpv(-0.25, 0.5), kind_pick),
            chip_of_body(mainCircle.chips.at(7))->shapes[1]);
}

TEST_F(LoadDocument, ChipChangedAfterGenKeepsItsStateOthersFollowTheReply) {
  known_sample("snare");
  cpBody* old_chip = add_chip(0.1, 0.1, 1, 1);
  const unsigned old_stamp = chip_of_body(old_chip)->updated;
  const unsigned gen = ++chip::updated_gen;
  cpBody* fresh_chip = add_chip(0.2, 0.2, 2, 2);
  const unsigned fresh_stamp = chip_of_body(fresh_chip)->updated;

  EXPECT_TRUE(load(board_with(R"(<c x="0.5" y="-0.25" i="1" s="snare" p="9" />)"
                              R"(<c x="0.5" y="-0.25" i="2" p="9" />)"),
                   gen, true));

  EXPECT_EQ(cpBodyGetPosition(old_chip).x, 0.5);
  EXPECT_EQ(cpBodyGetPosition(old_chip).y, -0.25);
  EXPECT_EQ(chip_of_body(old_chip)->payload.note.load(), 9);
  EXPECT_EQ(chip_of_body(old_chip)->payload.sample.load(), known_sample("snare"));
  EXPECT_EQ(chip_of_body(old_chip)->updated, old_stamp);
  EXPECT_EQ(cpBodyGetPosition(fresh_chip).x, 0.2);
  EXPECT_EQ(chip_of_body(fresh_chip)->payload.note.load(), 2);
  EXPECT_EQ(chip_of_body(fresh_chip)->updated, fresh_stamp);
  EXPECT_EQ(mainCircle.chips.size(), 2u);
}

TEST_F(LoadDocument, ChipDeletedHereAndNotYetSentDoesNotComeBack) {
  deadchips[9] = nullptr;
  EXPECT_TRUE(load(board_with(R"(<c x="0.1" y="0.1" i="9" p="1" />)"), 0, true));
  EXPECT_EQ(chip_with_id(9), nullptr);
  EXPECT_EQ(deadchips.count(9), 1u);
}

TEST_F(LoadDocument, DelRemovesKnownIdsIgnoresOthersAndComesAfterSet) {
  xml_updating = true;
  add_chip(0.1, 0.1, 1, 1);
  add_chip(0.2, 0.2, 2, 2);
  EXPECT_TRUE(load(board_with(R"(<c x="0.3" y="0.3" i="3" p="3" />)",
                              R"(<del><c i="1" /><c i="3" /><c i="555" /><c i="x" /><c /></del>)"),
                   chip::updated_gen + 1, true));
  EXPECT_EQ(chip_with_id(1), nullptr);
  EXPECT_EQ(chip_with_id(3), nullptr);
  EXPECT_NE(chip_with_id(2), nullptr);
  EXPECT_EQ(mainCircle.chips.size(), 1u);
  EXPECT_TRUE(deadchips.empty());  // the server's own deletions are not sent back
}

// A reply's "del" makes room for its "set" only by the chips it takes off the board, counted
// before the creations are made, as the board server counts a request's deletions first.
TEST_F(LoadDocument, AReplysCreationsHaveTheRoomItsDeletionsMakeOnTheBoard) {
  struct Case {
    const char* what;
    int on_board;             // chips 1..on_board before the reply
    int del_first, del_last;  // its "del": ids del_first..del_last
    int created;              // its "set": new chips 30001..30000 + created
    int made;                 // how many of them, the first in document order, are made
    size_t left;              // chips on the board after it
  };
  const Case cases[] = {
      {"at the cap, ids not on the board make no room", kMaxChips, 50001, 50005, 5, 0, kMaxChips},
      {"deleting 6 of 10 and creating 3", 10, 1, 6, 3, 3, 7},
      {"at the cap, deleting 3 and creating 6", kMaxChips, 1, 3, 6, 3, kMaxChips},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    destroy_all_chips();
    for (int id = 1; id <= c.on_board; ++id)
      add_chip((id % 141) / 200.0, (id / 141 % 141) / 200.0, id, 3);
    std::string set, del = "<del>";
    for (int id = 30001; id <= 30000 + c.created; ++id)
      set += R"(<c x="0.3" y="0.1" i=")" + std::to_string(id) + R"(" p="2" />)";
    for (int id = c.del_first; id <= c.del_last; ++id)
      del += R"(<c i=")" + std::to_string(id) + R"(" />)";
    EXPECT_TRUE(load(board_with(set, del + "</del>"), chip::updated_gen + 1, true));
    EXPECT_EQ(mainCircle.chips.size(), c.left);
    for (int id = c.del_first; id <= c.del_last; ++id) EXPECT_EQ(chip_with_id(id), nullptr) << id;
    for (int n = 1; n <= c.created; ++n)
      EXPECT_EQ(chip_with_id(30000 + n) != nullptr, n <= c.made) << 30000 + n;
  }
}

TEST_F(LoadDocument, TimeWithoutBoardSetsTheCookieOnlyWhenSyncing) {
  EXPECT_TRUE(load(R"(<ob time="t5" />)", 0, false));
  EXPECT_EQ(updateCookie, "");
  EXPECT_TRUE(load(R"(<ob time="t5" />)", 0, true));
  EXPECT_EQ(updateCookie, "t5");
  EXPECT_TRUE(load(R"(<ob />)", 0, true));
  EXPECT_EQ(updateCookie, "t5");
}

TEST_F(LoadDocument, WithoutAnObRootNothingChanges) {
  updateCookie = "old";
  add_chip(0.1, 0.1, 1, 1);
  for (const char* text : {R"(<foo time="t6"><board tempo="0.2"><del><c i="1" /></del></board></foo>)",
                           R"(<!--ob--><ob time="t6"><board tempo="0.2" /></ob>)"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(load(text, 0, true));
    EXPECT_EQ(updateCookie, "old");
    EXPECT_EQ(mainCircle.tempo.load(), 0.4);
    EXPECT_NE(chip_with_id(1), nullptr);
  }
}

TEST_F(LoadDocument, TempoIsReadUnlessALocalChangeWaitsInSync) {
  struct Case {
    bool sync;
    bool dirty;
    const char* board;
    double tempo;
  };
  const Case cases[] = {
      {false, false, R"(<board tempo="0.25" />)", 0.25},
      {true, false, R"(<board tempo="0.25" />)", 0.25},
      {true, true, R"(<board tempo="0.25" />)", 0.4},
      {false, true, R"(<board tempo="0.25" />)", 0.25},
      {false, false, R"(<board tempo="0.3x" />)", 0.3},
      {false, false, R"(<board tempo="fast" />)", 0.4},
      {false, false, R"(<board tempo="nan" />)", 0.4},
      {false, false, R"(<board />)", 0.4},
      {false, false, R"(<board tempo="-1" />)", -1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.board);
    mainCircle.tempo.store(0.4);
    metro_dirty = c.dirty;
    EXPECT_TRUE(load(std::string("<ob>") + c.board + "</ob>", 0, c.sync));
    EXPECT_EQ(mainCircle.tempo.load(), c.tempo);
    EXPECT_EQ(metro_dirty, c.dirty);
  }
}

}  // namespace
