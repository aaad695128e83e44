// palette_test.cpp: reading palette files into rows (notes, step numbers, samples, malformed
// and foreign files) and the search of the working directory and the resource copy.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "address_limit.h"
#include "audio/audio.h"
#include "documents/documents.h"
#include "palette_fixture.h"

namespace {

using PaletteFiles = PaletteDirTest;

// The rows of the resource copy of "samples.xml" at the current key.
Rows resource_rows() {
  // Passing true reads the resource copy rather than the working directory; the check requires
  // that copy to hold at least one note, since a false result means no notes.
  multibardata bar;
  EXPECT_TRUE(bar_populate(&bar, "samples.xml", true));
  return row_notes(bar);
}

// Takes the first list by value, so the caller's rows are left as they were.
Rows concat(Rows a, const Rows& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Reads the palette once more into an emptied bar, as the settings screen does.
void reread(multibardata& bar) {
  // Rows the bar already holds are kept by a later read (see RowOrder), so they are deleted and
  // cleared first; without this every row would appear twice after a reload.
  for (onebardata* row : bar.rows) delete row;
  bar.rows.clear();
  populate_all(&bar);
}

// Worked numbers from the table: at key 0, t="0" through t="6" give -19, -12, -7, 0, 5, 12, 17.
// With p="5" t="3" at key 2, the result is 5 + 0 + 2 = 7. With p="-3" t="1" at key 1, it is -3 -
// 12 + 1 = -14.
TEST_F(PaletteFiles, StepNumbersAndTheKey) {
  const struct {
    const char* attrs;
    int key;
    int note;
  } cases[] = {
      {R"(t="0")", 0, -19},        {R"(t="1")", 0, -12},          {R"(t="2")", 0, -7},
      {R"(t="3")", 0, 0},          {R"(t="4")", 0, 5},            {R"(t="5")", 0, 12},
      {R"(t="6")", 0, 17},         {R"(t="-1")", 0, -26},         {R"(t="-2")", 0, -31},
      {R"(t="-3")", 0, -38},       {R"(p="5" t="3")", 2, 7},      {R"(p="5")", 2, 5},
      {R"(p="5")", -7, 5},         {"", 3, 0},                    {R"(p="-3" t="1")", 1, -14},
      {R"(t="0" p="2")", 0, -17},  {R"(p="x")", 0, 0},            {R"(p="7z")", 0, 7},
      {R"(p="5" t="x")", 4, 5},    {R"(p="5" t="")", 4, 5},       {R"(P="5" T="3")", 2, 0},
  };
  // The key is set before each read because only entries with a step number are moved by it. For
  // example, p="5" gives 5 at key 2 and at key -7. An empty attribute list gives 0 even at key 3.
  for (const auto& c : cases) {
    key_off = c.key;
    write("p.xml", std::string("<pack><row><c ") + c.attrs + "/></row></pack>");
    multibardata bar;
    // An unreadable t ("x" or "") leaves only p. A p of "7z" is read as 7, and an unreadable p as
    // 0. Upper-case attribute names are ignored, so that entry gives 0.
    EXPECT_TRUE(bar_populate(&bar, "p.xml", false)) << c.attrs;
    EXPECT_EQ(row_notes(bar), Rows({{c.note}})) << c.attrs << " key " << c.key;
  }
}

// Notes far outside int arithmetic's comfort are held back rather than overflowing.
TEST_F(PaletteFiles, ExtremeNumbersStayInRange) {
  // A non-zero key adds one more term to sums that already sit at the int limits.
  key_off = 11;
  write("p.xml", R"(<pack><row>
      <c p="2147483647" t="2147483647"/><c p="-2147483648" t="-2147483647"/>
      <c p="2147483647"/><c s="pt_extreme" m="-2147483648"/>
    </row></pack>)");
  multibardata bar;
  ASSERT_TRUE(bar_populate(&bar, "p.xml", false));
  const Rows rows = row_notes(bar);
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_EQ(rows[0].size(), 4u);
  // Only the sign and a size of at least a million are required. The results must not wrap around
  // to the other side, and the exact values are left open.
  EXPECT_GT(rows[0][0], 1000000);
  EXPECT_LT(rows[0][1], -1000000);
  EXPECT_GT(rows[0][2], 1000000);
  EXPECT_LT(library.at("pt_extreme")->base, -1000000);
  // The hue of each of the three plain note buttons must stay at or below 300, even for these
  // notes.
  for (int i = 0; i < 3; i++) EXPECT_LE(static_cast<generator_bb*>(bar.button(i))->payload.h(), 300.0);
}

TEST_F(PaletteFiles, RowsAreNotesInOrderThenTheArrow) {
  // Only c elements directly inside a row count. Comments, other elements and text are skipped,
  // and a c nested in another c is not read. The empty row is still kept as a row.
  write("p.xml", R"(<pack>
      <row><c p="3"/><c p="1"/><!--c--><x p="8"/><c p="2"/>text</row>
      <!--row--><other/>
      <row/>
      <row><c p="9"><c p="4"/></c></row>
    </pack>)");
  multibardata bar;
  ASSERT_TRUE(bar_populate(&bar, "p.xml", false));
  EXPECT_EQ(row_notes(bar), Rows({{3, 1, 2}, {}, {9}}));
  // The bar's buttons are those of the row on show: row 0 has three notes plus its arrow.
  ASSERT_EQ(bar.button_count(), 4);
  barbutton* arrow = bar.button(3);
  EXPECT_EQ(arrow->icon, farrow);
  // The arrow uses the shared arrow sprite and a colour word with every bit set.
  EXPECT_EQ(arrow->colour, 0xFFFFFFFFu);
}

TEST_F(PaletteFiles, RowsWithoutNotesAreKeptButReportNone) {
  write("p.xml", "<pack><row/><row></row></pack>");
  multibardata bar;
  // A false result with two rows present shows that the result reports whether any note was read,
  // not whether any row was made.
  EXPECT_FALSE(bar_populate(&bar, "p.xml", false));
  EXPECT_EQ(row_notes(bar), Rows({{}, {}}));
}

TEST_F(PaletteFiles, ArrowShowsTheNextRowAndWraps) {
  write("p.xml", R"(<pack><row><c p="1"/></row><row><c p="2"/><c p="3"/></row><row/></pack>)");
  multibardata bar;
  ASSERT_TRUE(bar_populate(&bar, "p.xml", false));
  // Three rows are clicked through and then wrap around to row 1. The empty third row is still
  // visited.
  const int expected[] = {1, 2, 0, 1};
  for (int next : expected) {
    // Clicking the arrow hands nothing to the pointer; it only changes currentRow.
    EXPECT_EQ(bar.button(bar.button_count() - 1)->click(cpv(0, -0.9)), nullptr);
    EXPECT_EQ(bar.currentRow, next);
  }
}

// Only the first top-level node named "pack" counts, and only when it is an element.
TEST_F(PaletteFiles, TheFirstPackElementOnly) {
  const struct {
    const char* text;
    Rows rows;
  } cases[] = {
      {R"(<?xml version="1.0"?><!--x--><pack><row><c p="1"/></row></pack>)", {{1}}},
      {"\xEF\xBB\xBF<pack><row><c p=\"1\"/></row></pack>", {{1}}},
      {R"(<pack><row><c p="1"/></row></pack><pack><row><c p="2"/></row></pack>)", {{1}}},
      {R"(<pack/><pack><row><c p="2"/></row></pack>)", {}},
      {R"(<!--pack--><pack><row><c p="1"/></row></pack>)", {}},
      {R"(<x><pack><row><c p="1"/></row></pack></x>)", {}},
      {R"(<Pack><row><c p="1"/></row></Pack>)", {}},
      {R"(<ob tempo="0.5"><c i="7" p="3" x="0.1" y="0.2"/></ob>)", {}},
  };
  for (const auto& c : cases) {
    write("p.xml", c.text);
    multibardata bar;
    // The result is true exactly when rows were expected. A first pack element with no rows hides
    // a later one that has notes. The pack name is matched with case, and a board file (root ob)
    // gives nothing.
    EXPECT_EQ(bar_populate(&bar, "p.xml", false), !c.rows.empty()) << c.text;
    EXPECT_EQ(row_notes(bar), c.rows) << c.text;
  }
}

// A malformed file gives what TinyXML parsed before the error.
TEST_F(PaletteFiles, MalformedFilesGiveWhatWasParsed) {
  const struct {
    std::string text;
    Rows rows;
  } cases[] = {
      {R"(<pack><row><c p="1"/><c p="2"/></row><row><c p="3"/><c p="4)", {{1, 2}, {3, 0}}},
      {R"(<pack><row><c p="1"/></row><row><c p="3"/></pack>)", {{1}, {3}}},
      {R"(<pack><row><c p="1"/></row><row><c p="3"></row></pack>)", {{1}, {3}}},
      {std::string("\0\xff<<<>>>\"", 9), {}},
      {"", {}},
      {"<pack", {}},
  };
  // Whatever bar_populate returns is not checked here; only the rows it left behind are compared.
  for (const auto& c : cases) {
    write("p.xml", c.text);
    multibardata bar;
    bar_populate(&bar, "p.xml", false);
    // A cut-off attribute still yields an entry: the unfinished c p="4 becomes note 0 in the
    // second row.
    EXPECT_EQ(row_notes(bar), c.rows) << c.text;
  }
}

// TinyXML recurses once per nested element: a deeply nested file must not exhaust the stack.
TEST_F(PaletteFiles, DeeplyNestedFileIsNotParsed) {
  // The file starts with a complete row, yet the test expects no rows at all. A file nested this
  // deep is rejected as a whole rather than read in part.
  std::string deep = R"(<pack><row><c p="1"/></row>)";
  for (int i = 0; i < 300000; i++) deep += "<a>";
  write("deep.xml", deep);
  multibardata bar;
  EXPECT_FALSE(bar_populate(&bar, "deep.xml", false));
  EXPECT_TRUE(bar.rows.empty());
}

TEST_F(PaletteFiles, ManyNotesAreStillRead) {
  std::string text = "<pack><row>";
  for (int i = 0; i < 9000; i++) text += "<c p=\"" + std::to_string(i % 50) + "\"/>";
  write("big.xml", text + "</row></pack>");
  multibardata bar;
  ASSERT_TRUE(bar_populate(&bar, "big.xml", false));
  // 9000 notes fill a single row, and the bar shows them plus the row's arrow, 9001 buttons in
  // all.
  EXPECT_EQ(bar.button_count(), 9001);
}

// Nothing to read: no rows, false, and never a blocked open.
TEST_F(PaletteFiles, UnreadableNamesContributeNothing) {
  // A directory, a FIFO with no writer, a name too long for the file system and an empty name must
  // each fail without blocking.
  std::filesystem::create_directory("dir.xml");
  ASSERT_EQ(mkfifo("fifo.xml", 0600), 0);
  const struct {
    std::string name;
    bool internal;
  } cases[] = {
      {"missing.xml", false}, {"dir.xml", false}, {"fifo.xml", false},
      {std::string(600, 'n') + ".xml", false},    {"", false},
      {"no-such-palette.xml", true},              {"../samples.xml", true},
  };
  for (const auto& c : cases) {
    multibardata bar;
    EXPECT_FALSE(bar_populate(&bar, c.name, c.internal)) << c.name;
    EXPECT_TRUE(bar.rows.empty()) << c.name;
  }
}

TEST_F(PaletteFiles, SampleEntriesLoadAndShareTheirSample) {
  // A raw sample file of five bytes; the test expects it to load with a length of 2.
  write("pt_tone.raw", std::string("\x01\x00\x02\x00\x03", 5));
  write("p.xml", R"(<pack><row>
      <c s="pt_missing" m="-12" i="no-such-icon"/>
      <c p="7" s="pt_missing" m="5"/>
      <c p="2" s="pt_tone"/>
      <c p="4" m="3" i="pt_icon"/>
    </row></pack>)");
  multibardata bar;
  ASSERT_TRUE(bar_populate(&bar, "p.xml", false));
  ASSERT_EQ(bar.button_count(), 5);
  auto payload = [&](int i) { return static_cast<generator_bb*>(bar.button(i))->payload; };
  // Both entries naming pt_missing share one library entry. The first entry's m of -12 sets its
  // base, and the second entry's m of 5 is not applied.
  sample_inst* missing = library.at("pt_missing");
  EXPECT_EQ(payload(0).sample, missing);
  EXPECT_EQ(payload(1).sample, missing);
  EXPECT_EQ(payload(1).note, 7);
  EXPECT_EQ(missing->base, -12) << "the first entry's base stays";
  // A sample whose file is absent still gets a library entry, with length 0. An icon name absent
  // from the atlas leaves its icon null.
  EXPECT_EQ(missing->length, 0);
  EXPECT_EQ(missing->icon, nullptr);
  sample_inst* tone = library.at("pt_tone");
  EXPECT_EQ(payload(2).sample, tone);
  EXPECT_EQ(tone->length, 2);
  EXPECT_EQ(tone->base, 0);
  EXPECT_EQ(payload(3).sample, nullptr) << "m and i mean nothing without s";
}

TEST_F(PaletteFiles, EmptyDirectoryGivesTheResourceRows) {
  multibardata bar;
  populate_all(&bar);
  const Rows rows = row_notes(bar);
  EXPECT_EQ(rows, resource_rows());
  EXPECT_FALSE(rows.empty());
  // With no local files the rows are exactly the resource copy's. Its first row matches t="0"
  // through t="6" at key 0 in the step-number table.
  EXPECT_EQ(rows[0], std::vector<int>({-19, -12, -7, 0, 5, 12, 17}));
}

TEST_F(PaletteFiles, LocalSamplesWithNotesReplaceTheResourceCopy) {
  // The name samples.xml is matched without regard to case. Each file is removed before the next
  // name is written, so each read sees only one of them.
  for (const char* name : {"samples.xml", "SAMPLES.XML", "Samples.Xml"}) {
    write(name, R"(<pack><row><c p="1"/><c p="2"/></row><row/></pack>)");
    multibardata bar;
    populate_all(&bar);
    // A local samples file that has notes takes the place of the resource rows entirely, including
    // its empty row.
    EXPECT_EQ(row_notes(bar), Rows({{1, 2}, {}})) << name;
    std::filesystem::remove(name);
  }
}

TEST_F(PaletteFiles, LocalSamplesWithoutNotesFollowTheResourceRows) {
  const Rows resource = resource_rows();
  for (const char* text : {"<pack><row/><row></row></pack>", "<ob/>", "<pack"}) {
    write("SAMPLES.xml", text);
    multibardata bar;
    populate_all(&bar);
    // A local samples file with no notes is appended after the resource rows. Its empty rows come
    // too, while a board file or a cut-off file adds none.
    const Rows own = std::string(text) == "<pack><row/><row></row></pack>" ? Rows{{}, {}} : Rows{};
    EXPECT_EQ(row_notes(bar), concat(resource, own)) << text;
  }
}

// Every name ending in ".xml" in any case is tried, ".xml" itself too; nothing else is.
TEST_F(PaletteFiles, WhichNamesAreTried) {
  const struct {
    const char* name;
    int note;
    bool tried;
  } files[] = {
      {".xml", 101, true},  {"B.XmL", 102, true},   {"a.xm", 103, false},
      {"xml", 104, false},  {"c.xml.bak", 105, false}, {"dxml", 106, false},
      {"e.XML", 107, true},
  };
  // The tried notes are pushed in ascending order (101, 102, 107), so local is already sorted for
  // the comparison below.
  Rows local;
  for (const auto& f : files) {
    write(f.name, "<pack><row><c p=\"" + std::to_string(f.note) + "\"/></row></pack>");
    if (f.tried) local.push_back({f.note});
  }
  // board.xml ends in .xml and so is tried, but as a board it gives no rows.
  write("board.xml", R"(<ob><c i="1" p="3" x="0" y="0"/></ob>)");
  multibardata bar;
  populate_all(&bar);
  const Rows resource = resource_rows();
  Rows rows = row_notes(bar);
  ASSERT_EQ(rows.size(), resource.size() + local.size());
  EXPECT_EQ(Rows(rows.begin(), rows.begin() + resource.size()), resource);
  Rows after(rows.begin() + resource.size(), rows.end());
  // Only membership is checked past the resource rows, so the directory's listing order does not
  // matter here.
  std::sort(after.begin(), after.end());
  EXPECT_EQ(after, local);
}

// Local files follow in the directory's listing order, each file's rows in document order;
// rows the bar already had are set aside behind the resource rows too.
TEST_F(PaletteFiles, RowOrder) {
  for (const char* name : {"a.xml", "b.xml", "c.xml", "d.xml"}) {
    // Each file gives two rows from its first letter's character code, for example a.xml gives
    // {97} and {-97}.
    write(name, "<pack><row><c p=\"" + std::to_string(name[0]) + "\"/></row><row><c p=\"" +
                    std::to_string(-name[0]) + "\"/></row></pack>");
  }
  Rows listed;
  // The expected order is taken from the same listing before earlier.txt exists, so it holds only
  // the four palette files.
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    const int c = entry.path().filename().string()[0];
    listed.push_back({c});
    listed.push_back({-c});
  }
  write("earlier.txt", R"(<pack><row><c p="55"/></row></pack>)");
  multibardata bar;
  ASSERT_TRUE(bar_populate(&bar, "earlier.txt", false));
  populate_all(&bar);
  // The row read earlier (55) lands after the resource rows and before the local files' rows.
  EXPECT_EQ(row_notes(bar), concat(concat(resource_rows(), {{55}}), listed));
}

TEST_F(PaletteFiles, ReadingAgainGivesTheSameRows) {
  write("x.xml", R"(<pack><row><c p="1" s="pt_again"/><c t="2"/></row><row/></pack>)");
  write("samples.xml", R"(<pack><row><c p="5"/></row></pack>)");
  write("y.xml", R"(<pack><row><c p="-4"/></row></pack>)");
  multibardata bar;
  populate_all(&bar);
  const Rows first = row_notes(bar);
  // The local samples.xml has a note, so it replaces the resource copy: one row from it, two from
  // x.xml and one from y.xml.
  EXPECT_EQ(first.size(), 4u);
  bar.currentRow = 2;
  reread(bar);
  EXPECT_EQ(row_notes(bar), first);
  EXPECT_EQ(bar.currentRow, 2) << "a reload keeps the row on show";
}

// A new key moves every stepped entry of a re-read palette; plain notes stay.
TEST_F(PaletteFiles, ReadingAgainAfterAKeyChange) {
  multibardata bar;
  populate_all(&bar);
  const Rows before = row_notes(bar);
  key_off = 2;
  reread(bar);
  const Rows after = row_notes(bar);
  ASSERT_EQ(after.size(), before.size());
  // The test expects the resource copy's first three rows to be stepped entries, each moved by
  // exactly the new key of 2.
  for (size_t r = 0; r < 3; r++)
    for (size_t i = 0; i < before[r].size(); i++) EXPECT_EQ(after[r][i], before[r][i] + 2);
  EXPECT_EQ(after.back(), before.back()) << "the sample row has no step numbers";
}

// A palette as big as the biggest board loads whole: the number of entries is no limit.
TEST_F(PaletteFiles, TensOfThousandsOfEntriesAreRead) {
  for (int n : {20000, 50000}) {
    SCOPED_TRACE(n);
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<pack>\n  <row>\n";
    for (int i = 0; i < n; i++) text += "    <c p=\"" + std::to_string(i % 24) + "\" />\n";
    text += "  </row>\n</pack>\n";
    write("big.xml", text);
    multibardata bar;
    ASSERT_TRUE(bar_populate(&bar, "big.xml", false));
    const Rows rows = row_notes(bar);
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_EQ(rows[0].size(), static_cast<size_t>(n));
    // For both sizes (n - 1) % 24 is 7; for example 19999 = 24 × 833 + 7.
    EXPECT_EQ(rows[0][n - 1], (n - 1) % 24);
  }
}

TEST_F(PaletteFiles, AFileAboveTheSizeLimitIsSkipped) {
  const std::string palette = R"(<pack><row><c p="4"/></row></pack>)";
  // The boundary is inclusive: a file of exactly kPaletteMaxBytes is read, and one byte more is
  // skipped.
  for (uint64_t size : {uint64_t{kPaletteMaxBytes}, uint64_t{kPaletteMaxBytes} + 1}) {
    make_sparse_file("p.xml", size, palette);  // zero bytes end the text for TinyXML
    multibardata bar;
    EXPECT_EQ(bar_populate(&bar, "p.xml", false), size <= kPaletteMaxBytes) << size;
    EXPECT_EQ(row_notes(bar), size <= kPaletteMaxBytes ? Rows({{4}}) : Rows()) << size;
  }
}

// A big unrelated file among the palettes is skipped without being read, even when the
// program could never hold it: here 3 GB within a 2 GB address space.
TEST_F(PaletteFiles, AHugeFileIsSkippedWithinALimitedAddressSpace) {
  if (!kAddressSpaceCappable) GTEST_SKIP() << "the sanitizers need an uncapped address space";
  make_sparse_file("huge.xml", 3 * kGiB, "<pack><row><c p=\"9\"/></row></pack>");
  write("p.xml", R"(<pack><row><c p="4"/><c p="6"/></row></pack>)");
  // The lambda runs under a 2 GiB address limit. Its 0 or 1 is the status returned, and other
  // values mean it threw or crashed.
  const int status = run_with_address_limit(2 * kGiB, [] {
    multibardata bar;
    populate_all(&bar);
    const Rows rows = row_notes(bar);
    const bool local = std::find(rows.begin(), rows.end(), std::vector<int>{4, 6}) != rows.end();
    const bool huge = std::find(rows.begin(), rows.end(), std::vector<int>{9}) != rows.end();
    // Success requires both conditions: p.xml's row is present, and the huge file contributed
    // nothing.
    return local && !huge ? 0 : 1;
  });
  EXPECT_EQ(status, 0) << "1: the wrong rows; " << kChildThrew << ": it threw; -1: it crashed";
}

}  // namespace

namespace {

// A sample name as long as a document may carry is read; one byte more skips the entry, since
// no slot or board server would keep the chips it makes.
TEST_F(PaletteFiles, ASampleNameLongerThanADocumentCarriesSkipsTheEntry) {
  const std::string longest(kMaxSampleBytes, 'n');
  write("p.xml", "<pack><row><c p=\"1\" s=\"" + longest + "\"/><c p=\"2\" s=\"" + longest +
                     "x\"/><c p=\"3\"/></row></pack>");
  multibardata bar;
  ASSERT_TRUE(bar_populate(&bar, "p.xml", false));
  // Only the overlong entry is dropped, note 2. The entry after it is still read.
  EXPECT_EQ(row_notes(bar), Rows({{1, 3}}));
  EXPECT_EQ(library.count(longest), 1u);
  // The skipped entry adds nothing to the sample library either.
  EXPECT_EQ(library.count(longest + "x"), 0u);
}

}  // namespace
