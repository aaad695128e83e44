// slots_test.cpp: the save slots: their printed form, the round trip, slots that do not load
// and saves that fail.
#include <sys/resource.h>
#include <sys/stat.h>

#include <climits>
#include <cmath>
#include <csignal>
#include <filesystem>

#include "audio/audio.h"
#include "board/address_limit.h"
#include "document_fixture.h"
#include "documents/documents.h"

namespace {

using SaveSlot = DocumentTest;
namespace fs = std::filesystem;

const char* const kOneChipSlot =
    "<ob>\n"
    "    <board tempo=\"0.400000\">\n"
    "        <set>\n"
    "            <c x=\"0.250000\" y=\"-0.500000\" i=\"7\" p=\"3\" />\n"
    "        </set>\n"
    "    </board>\n"
    "</ob>\n";

// What TinyXML's own SaveFile prints for the whole board.
std::string reference_printing() {
  TiXmlDocument doc;
  putDocument(doc, 0, false);
  EXPECT_TRUE(doc.SaveFile("reference.out"));
  return read_file("reference.out");
}

TEST_F(SaveSlot, OneSquareToneChipIsSevenLinesOfFilePrinting) {
  add_chip(0.25, -0.5, 7, 3);
  EXPECT_TRUE(save_slot(3));
  EXPECT_EQ(read_file("save3.xml"), kOneChipSlot);
  EXPECT_EQ(read_file("save3.xml"), reference_printing());
}

TEST_F(SaveSlot, SampleChipNamesItsSampleBeforeTheNote) {
  add_chip(0.25, -0.5, 7, 3, known_sample("snare"));
  EXPECT_TRUE(save_slot(1));
  std::string expected = kOneChipSlot;
  expected.replace(expected.find(R"(p="3")"), 0, R"(s="snare" )");
  EXPECT_EQ(read_file("save1.xml"), expected);
  EXPECT_EQ(read_file("save1.xml"), reference_printing());
}

TEST_F(SaveSlot, EmptyBoardIsRootAndTempo) {
  EXPECT_TRUE(save_slot(8));
  EXPECT_EQ(read_file("save8.xml"), "<ob>\n    <board tempo=\"0.400000\" />\n</ob>\n");
}

TEST_F(SaveSlot, SavingLeavesNoOtherFileAndKeepsTheTempoFlag) {
  metro_dirty = true;
  add_chip(0.25, -0.5, 7, 3);
  EXPECT_TRUE(save_slot(3));
  EXPECT_TRUE(metro_dirty);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(".")) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"save3.xml"});
}

TEST_F(SaveSlot, RoundTripRestoresChipsAndTempoWithStampZero) {
  mainCircle.tempo.store(0.05);
  add_chip(0.25, -0.5, 7, 3);
  add_chip(-0.125, 0.75, 8, -4, known_sample("snare"));
  ASSERT_TRUE(save_slot(2));
  destroy_all_chips();
  add_chip(0.1, 0.1, 99, 0);
  mainCircle.tempo.store(0.4);

  EXPECT_TRUE(load_slot(2));
  EXPECT_EQ(mainCircle.tempo.load(), 0.05);
  ASSERT_EQ(mainCircle.chips.size(), 2u);
  ASSERT_NE(chip_with_id(7), nullptr);
  ASSERT_NE(chip_with_id(8), nullptr);
  EXPECT_EQ(chip_with_id(7)->payload.note.load(), 3);
  EXPECT_EQ(chip_with_id(8)->payload.sample.load(), known_sample("snare"));
  EXPECT_EQ(cpBodyGetPosition(mainCircle.chips[8]).y, 0.75);
  EXPECT_EQ(chip_with_id(7)->updated, 0u);
  EXPECT_EQ(chip_with_id(8)->updated, 0u);
}

TEST_F(SaveSlot, WellFormedSlotWithoutTheRootLeavesTheBoardEmpty) {
  add_chip(0.1, 0.1, 99, 0);
  write_file("save5.xml", "<pack><row /></pack>");
  EXPECT_TRUE(load_slot(5));
  EXPECT_TRUE(mainCircle.chips.empty());
}

TEST_F(SaveSlot, SlotThatCannotBeReadLeavesTheBoardAsItWas) {
  struct Case {
    const char* what;
    bool present;  // a file save4.xml exists
    std::string bytes;
  };
  std::string deep;
  for (int i = 0; i < 200000; i++) deep += "<a>";
  const Case cases[] = {
      {"no file", false, ""},
      {"empty", true, ""},
      {"truncated", true, R"(<ob><board tempo="0.2"><set><c x="0.1" y="0.1" i="5" p="1" />)"},
      {"not xml", true, "save slot"},
      {"nested far too deep", true, deep},
  };
  add_chip(0.1, 0.1, 99, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove("save4.xml");
    if (c.present) write_file("save4.xml", c.bytes);
    EXPECT_FALSE(load_slot(4));
    EXPECT_EQ(mainCircle.chips.size(), 1u);
    EXPECT_NE(chip_with_id(99), nullptr);
    EXPECT_EQ(mainCircle.tempo.load(), 0.4);
  }
}

TEST_F(SaveSlot, SlotPathThatIsADirectoryNeitherLoadsNorSaves) {
  add_chip(0.1, 0.1, 99, 0);
  fs::create_directory("save6.xml");
  EXPECT_FALSE(load_slot(6));
  EXPECT_NE(chip_with_id(99), nullptr);
  EXPECT_FALSE(save_slot(6));
  EXPECT_TRUE(fs::is_directory("save6.xml"));
  EXPECT_FALSE(fs::exists("save6.xml.tmp"));
}

TEST_F(SaveSlot, SaveThatCannotWriteKeepsTheOldSlot) {
  add_chip(0.25, -0.5, 7, 3);
  ASSERT_TRUE(save_slot(3));
  add_chip(0.1, 0.2, 100, 1);  // the new board fits in one stdio buffer: it fails at the flush

  // The temporary file cannot be made.
  fs::create_directories("save3.xml.tmp/in-the-way");
  EXPECT_FALSE(save_slot(3));
  EXPECT_EQ(read_file("save3.xml"), kOneChipSlot);
  fs::remove_all("save3.xml.tmp");

  // The data does not fit: every write beyond 100 bytes fails.
  struct rlimit old_limit;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  struct rlimit small = old_limit;
  small.rlim_cur = 100;
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool saved = save_slot(3);
  setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_FALSE(saved);
  EXPECT_EQ(read_file("save3.xml"), kOneChipSlot);
  EXPECT_FALSE(fs::exists("save3.xml.tmp"));
}

TEST_F(SaveSlot, LeftoverOfAnInterruptedSaveIsReplaced) {
  write_file("save3.xml.tmp", "<ob><board tempo=");
  add_chip(0.25, -0.5, 7, 3);
  EXPECT_TRUE(save_slot(3));
  EXPECT_EQ(read_file("save3.xml"), kOneChipSlot);
  EXPECT_FALSE(fs::exists("save3.xml.tmp"));
}

// Saves a board of n chips, clears it and loads the slot again: every chip is back. Sample
// names are as a palette may give them: with markup to escape, and in Latin-1.
void round_trip(int n) {
  sample_inst* samples[] = {nullptr, known_sample("snare"), known_sample("a&b<c>\"d'"),
                            known_sample("caf\xE9")};
  for (int i = 0; i < n; i++) {
    const double angle = i * 0.001;
    add_chip(0.5 * std::cos(angle), 0.5 * std::sin(angle), i + 1, i % 48 - 24, samples[i % 4]);
  }
  ASSERT_TRUE(save_slot(1));
  destroy_all_chips();
  ASSERT_TRUE(load_slot(1));
  ASSERT_EQ(mainCircle.chips.size(), static_cast<size_t>(n));
  for (int i = 0; i < n; i += 997) {
    const chip* c = chip_with_id(i + 1);
    ASSERT_NE(c, nullptr) << i;
    EXPECT_EQ(c->payload.note.load(), i % 48 - 24);
    EXPECT_EQ(c->payload.sample.load(), samples[i % 4]) << i;
    EXPECT_NEAR(cpBodyGetPosition(mainCircle.chips[i + 1]).x, 0.5 * std::cos(i * 0.001), 1e-6);
  }
}

// A slot naming a sample that no palette here loaded is written back as it was.
TEST_F(SaveSlot, ASampleNameThisProgramCannotPlayIsSavedAgain) {
  std::string slot = kOneChipSlot;
  slot.replace(slot.find(R"(p="3")"), 0, R"(s="nosuch" )");
  write_file("save4.xml", slot);
  ASSERT_TRUE(load_slot(4));
  ASSERT_NE(chip_with_id(7), nullptr);
  EXPECT_EQ(chip_with_id(7)->payload.sample.load(), nullptr);  // the square tone
  ASSERT_TRUE(save_slot(5));
  EXPECT_EQ(read_file("save5.xml"), slot);
}

// The longest sample name a document carries, made of the characters that escape longest
// (six bytes each), for a whole shared board of chips whose numbers print at full width.
std::string longest_name(int i) {
  std::string name(kMaxSampleBytes, i % 2 ? '"' : '\'');
  name[0] = static_cast<char>('a' + i % 26);
  return name;
}

// Fills the board with n such chips, their ids from INT_MIN up.
void add_longest_chips(int n) {
  for (int i = 0; i < n; i++) {
    chip_payload payload(-kNoteLimit, nullptr);
    payload.unknown_sample = longest_name(i);
    // NOTE: "%f" of these coordinates takes 14 characters, one short of -kMaxCoordinate's
    // (which a grid of distinct places cannot all take).
    const cpVect at = cpv(1 - kMaxCoordinate + i % 150, 1 - kMaxCoordinate + i / 150);
    make_chip(at, payload, false, INT_MIN + i);
  }
}

// The largest board a shared board can be, with the longest names a document carries, is a
// slot that loads back whole.
TEST_F(SaveSlot, ABoardOfTheLongestNamesSavesAndLoadsBackWhole) {
  add_longest_chips(kMaxChips);
  ASSERT_TRUE(save_slot(6));
  const uintmax_t size = fs::file_size("save6.xml");
  EXPECT_LE(size, kSlotMaxBytes);
  destroy_all_chips();
  ASSERT_TRUE(load_slot(6));
  ASSERT_EQ(mainCircle.chips.size(), static_cast<size_t>(kMaxChips));
  for (int i = 0; i < kMaxChips; i += 499) {
    const chip* c = chip_with_id(INT_MIN + i);
    ASSERT_NE(c, nullptr) << i;
    EXPECT_EQ(c->payload.unknown_sample, longest_name(i)) << i;
    EXPECT_EQ(c->payload.note.load(), -kNoteLimit);
  }
}

// A board that would print past what the slot reader reads is not saved: the old slot stays,
// and no temporary is left.
TEST_F(SaveSlot, ABoardTooBigToLoadAgainIsNotSavedAndTheOldSlotStays) {
  add_chip(0.25, -0.5, 7, 3);
  ASSERT_TRUE(save_slot(3));
  destroy_all_chips();
  add_longest_chips(kMaxChips + kMaxChips / 10);
  EXPECT_FALSE(save_slot(3));
  EXPECT_EQ(read_file("save3.xml"), kOneChipSlot);
  EXPECT_FALSE(fs::exists("save3.xml.tmp"));
}

// Any board the program saves loads back, however many chips it holds: the slot's size is
// bounded, not its number of elements.
TEST_F(SaveSlot, TwentyThousandChipsRoundTrip) { round_trip(20000); }
TEST_F(SaveSlot, FiftyThousandChipsRoundTrip) { round_trip(50000); }

TEST_F(SaveSlot, ASlotAboveTheSizeLimitIsNotRead) {
  add_chip(0.1, 0.1, 99, 0);
  ASSERT_TRUE(save_slot(2));
  const std::string slot = read_file("save2.xml");
  destroy_all_chips();
  // Zero bytes after the document end TinyXML's text: only the size differs.
  for (uint64_t size : {uint64_t{kSlotMaxBytes}, uint64_t{kSlotMaxBytes} + 1}) {
    SCOPED_TRACE(size);
    make_sparse_file("save2.xml", size, slot);
    add_chip(0.2, 0.2, 5, 1);
    EXPECT_EQ(load_slot(2), size <= kSlotMaxBytes);
    EXPECT_NE(chip_with_id(size <= kSlotMaxBytes ? 99 : 5), nullptr);
    destroy_all_chips();
  }
}

TEST_F(SaveSlot, AHugeSlotIsRefusedWithinALimitedAddressSpace) {
  if (!kAddressSpaceCappable) GTEST_SKIP() << "the sanitizers need an uncapped address space";
  add_chip(0.1, 0.1, 99, 0);
  make_sparse_file("save7.xml", 3 * kGiB, kOneChipSlot);
  const int status = run_with_address_limit(2 * kGiB, [] {
    return !load_slot(7) && chip_with_id(99) && mainCircle.chips.size() == 1 ? 0 : 1;
  });
  EXPECT_EQ(status, 0) << "1: it loaded; " << kChildThrew << ": it threw; -1: it crashed";
}

}  // namespace
