// write_test.cpp: putDocument: slot documents, uploads, the cookie, the tempo flag and the
// deleted ids.
#include "audio/audio.h"
#include "document_fixture.h"
#include "documents/documents.h"

namespace {

using PutDocument = DocumentTest;

// The form putDocument gives the chip that add_chip(0.25, -0.5, 7, 3) makes: each coordinate with
// six decimals, the id before the note, and no s attribute when the chip has no sample.
const char* const kChip = R"(<c x="0.250000" y="-0.500000" i="7" p="3" />)";

TEST_F(PutDocument, WholeBoardWithoutChipsIsRootAndTempo) {
  TiXmlDocument doc;
  // With gen 0 and no upload, the whole board is wanted, so putDocument reports something to write
  // even when no chip exists.
  EXPECT_TRUE(putDocument(doc, 0, false));
  EXPECT_EQ(xml_compact(doc), R"(<ob><board tempo="0.400000" /></ob>)");
}

TEST_F(PutDocument, ChipAttributesInOrderWithSampleBetweenIdAndNote) {
  add_chip(0.25, -0.5, 7, 3);
  // A chip with a known sample gains s, placed between i and p, and negative ids and notes print
  // as they are.
  add_chip(-0.125, 0.75, -12, -19, known_sample("snare"));
  TiXmlDocument doc;
  putDocument(doc, 0, false);
  const std::string text = xml_compact(doc);
  EXPECT_NE(text.find(kChip), std::string::npos) << text;
  EXPECT_NE(text.find(R"(<c x="-0.125000" y="0.750000" i="-12" s="snare" p="-19" />)"),
            std::string::npos)
      << text;
}

TEST_F(PutDocument, TempoIsPrintedWithSixDecimals) {
  // The tempo is read from mainCircle at write time, so a store just before the call shows up in
  // the document.
  mainCircle.tempo.store(0.05);
  TiXmlDocument doc;
  putDocument(doc, 0, false);
  EXPECT_EQ(xml_compact(doc), R"(<ob><board tempo="0.050000" /></ob>)");
}

TEST_F(PutDocument, UploadWithNothingToSendIsTheBareRoot) {
  struct Case {
    std::string cookie;
    std::string expected;
  };
  // Nothing is stamped at or after gen 0 in an upload, so putDocument returns false; the root
  // carries last only when the cookie is not empty.
  for (const Case& c : {Case{"", "<ob />"}, Case{"last", R"(<ob last="last" />)"}}) {
    updateCookie = c.cookie;
    TiXmlDocument doc;
    EXPECT_FALSE(putDocument(doc, 0, true));
    EXPECT_EQ(xml_compact(doc), c.expected);
  }
}

TEST_F(PutDocument, UploadOfAChangedChipHasBoardWithoutTempo) {
  // The gen is taken one past the current stamp before the chip is added, so the new chip's stamp
  // reaches it; an upload omits the tempo unless the flag is set.
  const unsigned gen = chip::updated_gen + 1;
  TiXmlDocument doc;
  add_chip(0.25, -0.5, 7, 3);
  EXPECT_TRUE(putDocument(doc, gen, true));
  EXPECT_EQ(xml_compact(doc), std::string("<ob><board><set>") + kChip + "</set></board></ob>");
}

TEST_F(PutDocument, OnlyChipsStampedAtOrAfterGenAreWritten) {
  add_chip(0.5, 0.5, 1, 0);
  // The first chip was stamped before gen and is left out; only the second is in the set.
  const unsigned gen = chip::updated_gen + 1;
  add_chip(0.25, -0.5, 7, 3);
  TiXmlDocument doc;
  putDocument(doc, gen, false);
  EXPECT_EQ(xml_compact(doc),
            std::string(R"(<ob><board tempo="0.400000"><set>)") + kChip + "</set></board></ob>");
}

TEST_F(PutDocument, DeletionAloneGivesBoardAndDelAndEmptiesTheSet) {
  // Only the key of deadchips matters here: the null chip is never read, and the id goes out as a
  // bare c element.
  deadchips[42] = nullptr;
  TiXmlDocument doc;
  EXPECT_TRUE(putDocument(doc, chip::updated_gen + 1, true));
  EXPECT_EQ(xml_compact(doc), R"(<ob><board><del><c i="42" /></del></board></ob>)");
  EXPECT_TRUE(deadchips.empty());
}

TEST_F(PutDocument, UploadCarriesCookieChipThenDeletionOnOneLine) {
  updateCookie = "t1";
  deadchips[42] = nullptr;
  const unsigned gen = chip::updated_gen + 1;
  add_chip(0.25, -0.5, 7, 3);
  TiXmlDocument doc;
  putDocument(doc, gen, true);
  // Within the board the set comes before the del, and the cookie sits on the root.
  EXPECT_EQ(xml_compact(doc), std::string(R"(<ob last="t1"><board><set>)") + kChip +
                              R"(</set><del><c i="42" /></del></board></ob>)");
}

TEST_F(PutDocument, UploadWritesTheTempoOnlyWhenDirtyAndClearsTheFlag) {
  metro_dirty = true;
  TiXmlDocument first;
  EXPECT_TRUE(putDocument(first, chip::updated_gen + 1, true));
  EXPECT_EQ(xml_compact(first), R"(<ob><board tempo="0.400000" /></ob>)");
  EXPECT_FALSE(metro_dirty);
  TiXmlDocument second;
  // The first upload cleared metro_dirty, so the same call now has nothing to send.
  EXPECT_FALSE(putDocument(second, chip::updated_gen + 1, true));
  EXPECT_EQ(xml_compact(second), "<ob />");
}

// A whole board (a slot) tells no server anything: the tempo change and the deletion still
// wait for the next upload.
TEST_F(PutDocument, WholeBoardKeepsTheTempoFlagAndDeletions) {
  metro_dirty = true;
  deadchips[42] = nullptr;
  updateCookie = "t1";
  TiXmlDocument doc;
  putDocument(doc, 0, false);
  EXPECT_TRUE(metro_dirty);
  EXPECT_EQ(deadchips.count(42), 1u);
  EXPECT_EQ(xml_compact(doc), R"(<ob><board tempo="0.400000" /></ob>)");
}

TEST_F(PutDocument, CookieAndSampleNamesAreEscaped) {
  updateCookie = "a<b&c";
  add_chip(0.25, -0.5, 7, 3, known_sample("x&y"));
  TiXmlDocument doc;
  // Passing the current stamp itself still writes the chip added just before, and TinyXML escapes
  // both the cookie and the sample name.
  putDocument(doc, chip::updated_gen, true);
  const std::string text = xml_compact(doc);
  EXPECT_NE(text.find(R"(last="a&lt;b&amp;c")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"(s="x&amp;y")"), std::string::npos) << text;
}

// A sample name that no palette here loaded goes out as it came, in slots and uploads, also
// from a copy of the chip (as the copy drag makes one) and after a re-pitch.
TEST_F(PutDocument, AKeptSampleNameGoesOutUnchanged) {
  chip_payload payload(3, nullptr);
  payload.unknown_sample = "kick&co";
  cpBody* body = cpShapeGetBody(make_chip(cpv(0.25, -0.5), payload, false, 7));
  // The note is changed after the chip exists, and the second chip copies this payload, so both
  // must carry the kept name and note 4.
  chip_of_body(body)->payload.note.store(4);
  make_chip(cpv(0.5, 0.5), chip_of_body(body)->payload, false, 8);
  const char* const expected[] = {
      R"(<c x="0.250000" y="-0.500000" i="7" s="kick&amp;co" p="4" />)",
      R"(<c x="0.500000" y="0.500000" i="8" s="kick&amp;co" p="4" />)",
  };
  for (bool sync : {false, true}) {
    SCOPED_TRACE(sync);
    TiXmlDocument doc;
    // Gen 0 writes every chip in both modes, so the same two elements are expected with and
    // without sync.
    putDocument(doc, 0, sync);
    const std::string text = xml_compact(doc);
    for (const char* chip : expected) EXPECT_NE(text.find(chip), std::string::npos) << text;
  }
}

}  // namespace
