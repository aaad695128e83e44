// merge_test.cpp: the merge rule on a store without sockets: the exact replies to sequences
// of requests, which "c" a request keeps, what "last" answers from (another board's cookie
// included), the bounds, and that a refused request applies nothing. Cookies are written as
// the board counts its revisions (server_fixture.h).
#include <gtest/gtest.h>

#include <set>

#include "documents/documents.h"
#include "server/merge.h"
#include "server_fixture.h"

namespace {

const std::string kChip7 = "<c x=\"0.5\" y=\"0.25\" i=\"7\" p=\"3\" />";
const std::string kChip8 = "<c x=\"-0.125\" y=\"0.75\" i=\"8\" s=\"bell\" p=\"-2\" />";

std::string set(const std::string& chips) { return "<board><set>" + chips + "</set></board>"; }
std::string del(int id) {
  return "<board><del><c i=\"" + std::to_string(id) + "\" /></del></board>";
}

// A request and the exact reply it must get; an empty body is a GET.
struct step {
  std::string body;
  std::string reply;
};

struct sequence {
  const char* name;
  std::vector<step> steps;
};

const sequence kSequences[] = {
    {"first GET of a new board",
     {{"", "<ob time=\"0\"><board tempo=\"0.4\" /></ob>"}}},
    {"create",
     {{upload("0", set(kChip7 + kChip8)),
       "<ob time=\"2\"><board><set>" + kChip7 + kChip8 + "</set></board></ob>"},
      {"", "<ob time=\"2\"><board tempo=\"0.4\"><set>" + kChip7 + kChip8 + "</set></board></ob>"}}},
    {"replace",
     {{upload("", set(kChip7)), "<ob time=\"1\"><board tempo=\"0.4\"><set>" + kChip7 + "</set></board></ob>"},
      {upload("1", set("<c x=\"0.5\" y=\"0.5\" i=\"7\" s=\"drum\" />")),
       "<ob time=\"2\"><board><set><c x=\"0.5\" y=\"0.5\" i=\"7\" s=\"drum\" /></set></board></ob>"}}},
    {"delete",
     {{upload("0", set(kChip7 + kChip8)), ""},
      {upload("2", del(7)), "<ob time=\"3\"><board><del><c i=\"7\" /></del></board></ob>"},
      {"", "<ob time=\"3\"><board tempo=\"0.4\"><set>" + kChip8 + "</set></board></ob>"}}},
    {"delete then set again",
     {{upload("0", set(kChip7)), ""},
      {upload("1", del(7)), ""},
      {upload("1", set(kChip7)), "<ob time=\"3\"><board><set>" + kChip7 + "</set></board></ob>"}}},
    {"set and delete in one request: the deletion comes after",
     {{upload("0", "<board><set>" + kChip7 + "</set><del><c i=\"7\" /></del></board>"),
       "<ob time=\"2\"><board><del><c i=\"7\" /></del></board></ob>"}}},
    {"the last c of an id in one request is the one kept, where it stands",
     {{upload("0", set(kChip7 + kChip8 + "<c x=\"0.5\" y=\"0.5\" i=\"7\" p=\"9\" />")),
       "<ob time=\"2\"><board><set>" + kChip8 + "<c x=\"0.5\" y=\"0.5\" i=\"7\" p=\"9\" />"
       "</set></board></ob>"}}},
    {"deleting an unknown id changes nothing",
     {{upload("0", del(12)), "<ob time=\"0\" />"}}},
    {"tempo",
     {{upload("0", "<board tempo=\"0.625\" />"), "<ob time=\"1\"><board tempo=\"0.625\" /></ob>"},
      {upload("1", set(kChip7)), "<ob time=\"2\"><board><set>" + kChip7 + "</set></board></ob>"},
      {upload("0", ""), "<ob time=\"2\"><board tempo=\"0.625\"><set>" + kChip7 + "</set></board></ob>"}}},
    {"a poll with nothing new is the bare root",
     {{upload("0", set(kChip7)), ""}, {upload("1", ""), "<ob time=\"1\" />"}}},
    {"another player's change comes to the one who polls",
     {{upload("", ""), "<ob time=\"0\"><board tempo=\"0.4\" /></ob>"},
      {upload("0", set(kChip7)), ""},
      {upload("0", set(kChip8)),
       "<ob time=\"2\"><board><set>" + kChip7 + kChip8 + "</set></board></ob>"},
      {upload("1", ""), "<ob time=\"2\"><board><set>" + kChip8 + "</set></board></ob>"}}},
    {"a last this board never gave gets the whole board at time 0, and 0 gets everything",
     {{upload("0", set(kChip7 + kChip8)), ""},
      {upload("2", del(8)), ""},
      {upload("9", ""), "<ob time=\"0\"><board tempo=\"0.4\"><set>" + kChip7 + "</set></board></ob>"},
      {upload("9", set(kChip8)),
       "<ob time=\"0\"><board tempo=\"0.4\"><set>" + kChip7 + kChip8 + "</set></board></ob>"},
      {upload("0", ""), "<ob time=\"4\"><board><set>" + kChip7 + kChip8 + "</set></board></ob>"}}},
};

TEST(Merge, SequencesGetTheirExactReplies) {
  for (const sequence& s : kSequences) {
    board_store store(":memory:");
    for (size_t i = 0; i < s.steps.size(); i++) {
      const step& st = s.steps[i];
      const std::string reply = st.body.empty() ? get(store) : put(store, st.body);
      if (!st.reply.empty()) {
        EXPECT_EQ(reply, st.reply) << s.name << ", step " << i;
      }
    }
  }
}

TEST(Merge, LastAnswersFromARevisionTheServerHasGiven) {
  constexpr revision kOrigin = 1765000000000000000;
  struct { std::optional<std::string> last; revision origin; std::optional<revision> from; } cases[] = {
      {std::nullopt, kOrigin, std::nullopt},  // absent
      {"1765000000000000000", kOrigin, 0},    // old
      {"1765000000000000003", kOrigin, 3},    // old
      {"1765000000000000005", kOrigin, 5},    // current
      {"0", kOrigin, 0},                      // the empty board every board starts from
      {"1765000000000000006", kOrigin, std::nullopt},  // never given
      {"1764999999999999999", kOrigin, std::nullopt},  // an earlier board's
      {"3", kOrigin, std::nullopt},                    // a board without an origin's
      {"1766000000000000003", kOrigin, std::nullopt},  // a later board's
      {"9223372036854775807", kOrigin, std::nullopt},
      {"0", 0, 0},                            // a board without an origin
      {"3", 0, 3},
      {"5", 0, 5},
      {"6", 0, std::nullopt},
      {"1765000000000000003", 0, std::nullopt},
      {"99999999999999999999", kOrigin, std::nullopt},
      {"9223372036854775808", kOrigin, std::nullopt},
      {"", kOrigin, std::nullopt},            // garbage from here on
      {"abc", kOrigin, std::nullopt},
      {"-1", kOrigin, std::nullopt},
      {"+3", 0, std::nullopt},
      {" 3", 0, std::nullopt},
      {"3 ", 0, std::nullopt},
      {"3x", 0, std::nullopt},
      {"03", 0, std::nullopt},
      {"0x3", 0, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(answer_from(c.last, c.origin, 5), c.from)
        << (c.last ? *c.last : "(absent)") << " at origin " << c.origin;
}

// A "last" that is not one of this board's cookies: another board's below this one's, one
// equal to a revision as this board counts them (what a board without an origin gave), one
// above, and garbage. Each gets the whole board with "time" "0", which the client reads as
// older than what it sent; the client's "0" then gets everything stored, deletions included.
TEST(Merge, ALastOfAnotherBoardGetsTheWholeBoardAtTimeZero) {
  board_store earlier(":memory:");
  put(earlier, upload("", set(kChip7)));
  const std::string earlier_cookie = attribute_value(get_as_sent(earlier), "time");
  board_store store(":memory:");
  put(store, upload("", set(kChip7 + kChip8)));
  put(store, upload("", del(8)));
  const revision origin = store.origin();
  ASSERT_EQ(store.current_revision(), 3);
  const std::string whole = "<ob time=\"0\"><board tempo=\"0.4\"><set>" + kChip7 + "</set></board></ob>";
  for (const std::string& last :
       {earlier_cookie, std::string("1"), std::string("2"), std::string("3"),
        std::to_string(origin + 4), std::to_string(origin + 1000000), std::string("abc"),
        std::string("-2"), std::string("2.0")}) {
    EXPECT_EQ(put_as_sent(store, upload(last, "")), whole) << last;
  }
  EXPECT_EQ(put_as_sent(store, upload("0", "")),
            "<ob time=\"" + std::to_string(origin + 3) + "\"><board><set>" + kChip7 +
                "</set><del><c i=\"8\" /></del></board></ob>");
  EXPECT_EQ(put_as_sent(store, upload(std::to_string(origin + 1), "")),
            "<ob time=\"" + std::to_string(origin + 3) + "\"><board><del><c i=\"8\" /></del></board></ob>");
}

// Each "c" of "set" is kept or skipped as the client would keep or skip it.
TEST(Merge, ARequestKeepsTheChipsTheClientWouldKeep) {
  const std::string long_name(kMaxSampleBytes, 'n');
  struct { std::string c; std::optional<stored_chip> kept; } cases[] = {
      {"<c x=\"0.5\" y=\"0.25\" i=\"7\" p=\"3\" />", stored_chip{7, 0.5, 0.25, 3, {}}},
      {"<c x=\" 0.5abc\" y=\"1e2\" i=\"7z\" p=\"3.9\" />", stored_chip{7, 0.5, 100, 3, {}}},
      {"<c x=\"-1e6\" y=\"1e6\" i=\"-2147483648\" p=\"-1048576\" />",
       stored_chip{-2147483647 - 1, -1e6, 1e6, -1048576, {}}},
      {"<c x=\"0\" y=\"0\" i=\"2147483647\" p=\"1048576\" />", stored_chip{2147483647, 0, 0, 1048576, {}}},
      {"<c x=\"0\" y=\"0\" i=\"1\" s=\"bell\" p=\"abc\" />", stored_chip{1, 0, 0, {}, "bell"}},
      {"<c x=\"0\" y=\"0\" i=\"1\" s=\"bell\" />", stored_chip{1, 0, 0, {}, "bell"}},
      {"<c x=\"0\" y=\"0\" i=\"1\" s=\"" + long_name + "\" p=\"0\" />",
       stored_chip{1, 0, 0, 0, long_name}},
      {"<c x=\"0\" y=\"0\" i=\"1\" s=\"a&amp;b\" p=\"0\" />", stored_chip{1, 0, 0, 0, "a&b"}},
      {"<c y=\"0\" i=\"1\" p=\"0\" />", {}},
      {"<c x=\"left\" y=\"0\" i=\"1\" p=\"0\" />", {}},
      {"<c x=\"0\" y=\"inf\" i=\"1\" p=\"0\" />", {}},
      {"<c x=\"nan\" y=\"0\" i=\"1\" p=\"0\" />", {}},
      {"<c x=\"1e300\" y=\"0\" i=\"1\" p=\"0\" />", {}},
      {"<c x=\"0\" y=\"-1000000.5\" i=\"1\" p=\"0\" />", {}},
      {"<c x=\"0\" y=\"0\" p=\"0\" />", {}},
      {"<c x=\"0\" y=\"0\" i=\"one\" p=\"0\" />", {}},
      {"<c x=\"0\" y=\"0\" i=\"2147483648\" p=\"0\" />", {}},
      {"<c x=\"0\" y=\"0\" i=\"-99999999999999999999\" p=\"0\" />", {}},
      {"<c x=\"0\" y=\"0\" i=\"1\" p=\"1048577\" />", {}},
      {"<c x=\"0\" y=\"0\" i=\"1\" p=\"-99999999999999999999\" />", {}},
      {"<c x=\"0\" y=\"0\" i=\"1\" s=\"bell\" p=\"2000000\" />", {}},
      {"<c x=\"0\" y=\"0\" i=\"1\" p=\"abc\" />", {}},
      {"<c x=\"0\" y=\"0\" i=\"1\" />", {}},
      {"<c x=\"0\" y=\"0\" i=\"1\" s=\"" + long_name + "n\" p=\"0\" />", {}},
      {"<chip x=\"0\" y=\"0\" i=\"1\" p=\"0\" />", {}},
  };
  for (const auto& c : cases) {
    board_request request;
    ASSERT_TRUE(read_request(upload("", set(c.c)), request)) << c.c;
    ASSERT_EQ(request.set.size(), c.kept ? 1u : 0u) << c.c;
    if (c.kept) {
      EXPECT_TRUE(request.set[0] == *c.kept) << c.c;
    }
  }
}

TEST(Merge, AChipWithoutANoteGoesBackWithoutOne) {
  board_store store(":memory:");
  EXPECT_EQ(put(store, upload("0", set("<c x=\"1\" y=\"2\" i=\"3\" s=\"bell\" p=\"x\" />"))),
            "<ob time=\"1\"><board><set><c x=\"1\" y=\"2\" i=\"3\" s=\"bell\" /></set></board></ob>");
}

TEST(Merge, DeletionsNeedAnIntId) {
  board_request request;
  ASSERT_TRUE(read_request(upload("", "<board><del><c i=\"4\" /><c /><c i=\"x\" /><c i=\"9999999999\" />"
                                      "<c i=\" -5\" /><d i=\"6\" /></del></board>"), request));
  EXPECT_EQ(request.del, (std::vector<int>{4, -5}));
}

TEST(Merge, OnlyAFiniteTempoWithinTheHandlesRangeIsStored) {
  struct { const char* text; std::optional<double> kept; } cases[] = {
      {"0.4", 0.4}, {"0", 0.0}, {"1", 1.0}, {" 0.5x", 0.5}, {"1.0000001", {}}, {"-0.1", {}},
      {"inf", {}},  {"nan", {}}, {"1e300", {}}, {"abc", {}}, {"", {}},
  };
  for (const auto& c : cases) {
    board_store store(":memory:");
    const std::string reply =
        put(store, upload("0", std::string("<board tempo=\"") + c.text + "\" />"));
    if (c.kept) {
      EXPECT_EQ(store.tempo(), *c.kept) << c.text;
      EXPECT_EQ(store.current_revision(), 1) << c.text;
    } else {
      EXPECT_EQ(reply, "<ob time=\"0\" />") << c.text;
    }
  }
}

// Bodies that are not board documents: refused with 400, and the board is as it was.
TEST(Merge, ABodyThatIsNotABoardDocumentIsRefusedAndAppliesNothing) {
  std::string deep;
  for (int i = 0; i < kXmlMaxDepth; i++) deep += "<a>";
  const std::string kids = "<board tempo=\"1\"><set>" + kChip8 + "</set></board>";
  const std::string bodies[] = {
      "",
      "garbage",
      "<notob>" + kids + "</notob>",
      "<ob>" + kids,
      "<ob>" + kids + "</ob",
      "<ob>" + kids + "</bo>",
      "<ob last=\"0>" + kids + "</ob>",
      "<ob>" + kids + "</ob>" + deep,
      "<ob>" + kids + deep + "</ob>",
      std::string("<ob>") + kids + std::string("\0", 1) + "</ob>",
      "<!-- <ob/> -->",
      "<?xml version=\"1.0\"?>",
  };
  for (const std::string& body : bodies) {
    board_store store(":memory:");
    put(store, upload("", set(kChip7)));
    EXPECT_EQ(put(store, body), "<400>") << body.substr(0, 60);
    EXPECT_EQ(get(store), "<ob time=\"1\"><board tempo=\"0.4\"><set>" + kChip7 + "</set></board></ob>");
  }
}

TEST(Merge, ABodyOverTheLimitIsRefusedWhole) {
  board_store store(":memory:");
  std::string body = upload("", set(kChip7));
  body.insert(body.size() - 5, kMaxBodyBytes - body.size() + 1, ' ');
  ASSERT_EQ(body.size(), kMaxBodyBytes + 1);
  EXPECT_EQ(put(store, body), "<413>");
  body.erase(body.size() - 6, 1);
  EXPECT_EQ(put(store, body).substr(0, 15), "<ob time=\"1\"><b");
}

// The ids 1..count as chips of one "set".
std::string chips_from(int first, int count) {
  std::string chips;
  for (int id = first; id < first + count; id++)
    chips += "<c x=\"0\" y=\"0\" i=\"" + std::to_string(id) + "\" p=\"0\" />";
  return chips;
}

std::string deletions_from(int first, int count) {
  std::string ids;
  for (int id = first; id < first + count; id++) ids += "<c i=\"" + std::to_string(id) + "\" />";
  return ids;
}

TEST(Merge, CreationsBeyondTheChipLimitAreRefusedInDelButReplacementsAreNot) {
  board_store store(":memory:");
  put(store, upload("0", set(chips_from(1, kMaxChips + 2))));
  EXPECT_EQ(store.chip_count(), kMaxChips);
  EXPECT_FALSE(store.has_chip(kMaxChips + 1));
  const revision before = store.current_revision();
  EXPECT_EQ(put(store, upload(std::to_string(before),
                              set("<c x=\"0\" y=\"0\" i=\"99999\" p=\"0\" />"
                                  "<c x=\"1\" y=\"1\" i=\"5\" p=\"0\" />"))),
            "<ob time=\"" + std::to_string(before + 1) +
                "\"><board><set><c x=\"1\" y=\"1\" i=\"5\" p=\"0\" /></set>"
                "<del><c i=\"99999\" /></del></board></ob>");
  put(store, upload("", del(5)));
  EXPECT_EQ(put(store, upload("", set("<c x=\"0\" y=\"0\" i=\"99999\" p=\"0\" />"))).size() > 0, true);
  EXPECT_TRUE(store.has_chip(99999));
  EXPECT_EQ(store.chip_count(), kMaxChips);
}

// At the cap, a request's deletions make room for its creations; what is still over the cap
// is named in "del", so the sender can drop exactly the chips the board refused, and a
// whole-board reply carries those refusals too.
TEST(Merge, AtTheCapDeletionsCountBeforeCreationsAndEveryRefusalIsTold) {
  board_store store(":memory:");
  put(store, upload("", set(chips_from(1, kMaxChips))));
  ASSERT_EQ(store.chip_count(), kMaxChips);
  const std::string last = std::to_string(store.current_revision());
  const std::string reply = put(store, upload(last, "<board><set>" + chips_from(30001, 12) +
                                                       "</set><del>" + deletions_from(1, 10) +
                                                       "</del></board>"));
  board_request back;
  ASSERT_TRUE(read_request(reply, back)) << reply;
  std::set<int> created, named;
  for (const stored_chip& c : back.set) created.insert(c.id);
  for (int id : back.del) named.insert(id);
  EXPECT_EQ(created.size(), 10u);
  EXPECT_EQ(*created.begin(), 30001);
  EXPECT_EQ(*created.rbegin(), 30010);
  EXPECT_EQ(named, (std::set<int>{30011, 30012, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(back.del.front(), 30011);  // the refusals come first
  EXPECT_EQ(store.chip_count(), kMaxChips);
  for (int id = 30001; id <= 30010; id++) EXPECT_TRUE(store.has_chip(id)) << id;
  EXPECT_FALSE(store.has_chip(30011));

  const std::string whole = put(store, upload("", set(chips_from(40000, 1))));
  EXPECT_NE(whole.find("<del><c i=\"40000\" /></del>"), std::string::npos);
  EXPECT_EQ(whole.find("i=\"1\""), std::string::npos);  // no tombstones in a whole board
}

// Refused creations take their places in a reply's bound of entries: the whole board at the
// cap, with 500 creations refused, holds the refusals and only as many chips as fit beside
// them, and its "time" is the revision just before the first chip left out.
TEST(Merge, RefusedCreationsCountAgainstTheReplysBoundOfEntries) {
  board_store store(":memory:");
  put(store, upload("", set(chips_from(1, kMaxChips))));  // revisions 1 to kMaxChips
  ASSERT_EQ(store.chip_count(), kMaxChips);
  const std::string reply = put(store, upload("", set(chips_from(30001, 500))));
  board_request back;
  ASSERT_TRUE(read_request(reply, back)) << reply.substr(0, 100);
  EXPECT_EQ(back.del.size(), 500u);
  EXPECT_EQ(back.set.size(), size_t(kReplyChanges - 500));
  EXPECT_EQ(attribute_value(reply, "time"), std::to_string(kReplyChanges - 500));
}

// The shared board answers every request as the plain request path does, whole boards kept
// as printed included, one board followed from request to request.
TEST(Merge, TheSharedBoardAnswersAsTheRequestPathDoes) {
  for (const sequence& s : kSequences) {
    board_store plain(":memory:");
    shared_board shared(":memory:");
    ASSERT_TRUE(shared.ok());
    auto ask = [&](const std::string& body, revision origin) {
      std::shared_ptr<const std::string> reply;
      std::string failure;
      EXPECT_EQ(shared.answer(!body.empty(), with_origin(body, origin), reply, failure), 200)
          << failure;
      return reply ? without_origin(*reply, origin) : "";
    };
    // The first GET names revision 0: the shared board's origin.
    const revision origin = std::stoll(attribute_value(ask("", 0), "time"));
    for (size_t i = 0; i < s.steps.size(); i++) {
      for (const std::string& body : {s.steps[i].body, std::string()}) {  // each step, then a GET
        const std::string expected = body.empty() ? get(plain) : put(plain, body);
        EXPECT_EQ(ask(body, origin), expected) << s.name << ", step " << i;
      }
    }
  }
}

// A deletion is remembered for kTombstoneRevisions revisions; a client that comes back later
// gets the chips stored since, but no longer that deletion.
TEST(Merge, TombstonesAreKeptForTheirBoundThenForgotten) {
  board_store store(":memory:");
  put(store, upload("", set(kChip7 + kChip8)));
  put(store, upload("", del(7)));  // revision 3
  // The revisions of many changes go by (as many as the board would have given), then
  // chip 8 moves once: the deletion is then kTombstoneRevisions - 1 revisions old.
  store.begin();
  store.set_revision(1 + kTombstoneRevisions);
  ASSERT_TRUE(store.commit());
  put(store, upload("", set(kChip8)));
  ASSERT_EQ(store.current_revision(), 2 + kTombstoneRevisions);
  EXPECT_EQ(store.tombstones_after(-1, 10).size(), 1u);
  put(store, upload("", set(kChip8)));
  EXPECT_TRUE(store.tombstones_after(-1, 10).empty());
  const revision now = store.current_revision();
  EXPECT_EQ(put(store, upload("2", "")),
            "<ob time=\"" + std::to_string(now) + "\"><board><set>" + kChip8 + "</set></board></ob>");
}

// More changes than one reply holds come in pages: each reply stays readable by the client,
// and a client that follows "time" ends with every chip and every deletion.
TEST(Merge, ManyChangesComeInRepliesTheClientCanRead) {
  board_store store(":memory:");
  auto chips = [](int first, int last) {
    std::string text;
    for (int id = first; id <= last; id++)
      text += "<c x=\"0\" y=\"0\" i=\"" + std::to_string(id) + "\" p=\"1\" />";
    return set(text);
  };
  std::string deletions;
  for (int id = 1; id <= 8000; id++) deletions += "<c i=\"" + std::to_string(id) + "\" />";
  put(store, upload("", chips(1, 16000)));
  put(store, upload("", "<board><del>" + deletions + "</del></board>"));
  put(store, upload("", chips(16001, 24000)));
  ASSERT_EQ(store.current_revision(), 32000);

  std::set<int> on_board, deleted;
  std::string last = "0";
  for (int exchange = 0; exchange < 3; exchange++) {
    const std::string reply = put(store, upload(last, ""));
    ASSERT_TRUE(xml_within_limits(reply, kXmlMaxDepth)) << exchange;
    board_request page;  // a reply reads like a request, with "time" for "last"
    ASSERT_TRUE(read_request(reply, page));
    for (const stored_chip& c : page.set) on_board.insert(c.id);
    for (int id : page.del) deleted.insert(id);
    last = reply.substr(10, reply.find('"', 10) - 10);
  }
  EXPECT_EQ(last, "32000");
  EXPECT_EQ(on_board.size(), 16000u);
  EXPECT_EQ(deleted.size(), 8000u);
  EXPECT_EQ(*on_board.begin(), 8001);
  EXPECT_EQ(*deleted.rbegin(), 8000);
}

// Chips whose sample names print six bytes a byte come in pages of at most about
// kReplyBytes, the whole board as well as a catch-up, and a rebuild, whose first page says
// "0" and so comes again.
TEST(Merge, LongRepliesComeInPagesOfBoundedSize) {
  board_store store(":memory:");
  const std::string name(kMaxSampleBytes, '"');
  std::string escaped;
  for (char ch : name) escaped += ch == '"' ? "&quot;" : std::string(1, ch);
  for (int first = 1; first <= kMaxChips; first += 2000) {
    std::string chips;
    for (int id = first; id < first + 2000; id++)
      chips += "<c x=\"0\" y=\"0\" i=\"" + std::to_string(id) + "\" s=\"" + escaped + "\" />";
    put(store, upload("", set(chips)));
  }
  ASSERT_EQ(store.chip_count(), kMaxChips);
  for (const char* start : {"", "0", "abc"}) {  // the whole board, a catch-up, a rebuild
    std::set<int> seen;
    std::string last = start;
    for (int exchange = 0; exchange < 10 && seen.size() < size_t(kMaxChips); exchange++) {
      const std::string reply = last.empty() ? get(store) : put(store, upload(last, ""));
      EXPECT_LE(reply.size(), kReplyBytes) << exchange;
      board_request page;
      ASSERT_TRUE(read_request(reply, page));
      for (const stored_chip& c : page.set) {
        EXPECT_EQ(c.sample, name);
        seen.insert(c.id);
      }
      last = reply.substr(10, reply.find('"', 10) - 10);
    }
    EXPECT_EQ(seen.size(), size_t(kMaxChips)) << start;
  }
}

TEST(Merge, RevisionsGoOnAcrossRestarts) {
  scratch_folder folder;
  const std::string path = folder.file("board.db");
  {
    board_store store(path);
    put(store, upload("", set(kChip7 + kChip8)));
    put(store, upload("", "<board tempo=\"0.5\" />"));
  }
  board_store store(path);
  EXPECT_EQ(put(store, upload("2", del(8))),
            "<ob time=\"4\"><board tempo=\"0.5\"><del><c i=\"8\" /></del></board></ob>");
  EXPECT_EQ(put(store, upload("4", set(kChip8))),
            "<ob time=\"5\"><board><set>" + kChip8 + "</set></board></ob>");
}

}  // namespace

namespace {

// Chips with sample names of `name_bytes` quotes: each prints as six bytes.
std::string quoted_chips_from(int first, int count, size_t name_bytes, double x) {
  std::string name;
  for (size_t i = 0; i < name_bytes; i++) name += "&quot;";
  std::string chips;
  for (int id = first; id < first + count; id++)
    chips += "<c x=\"" + std::to_string(x) + "\" y=\"0\" i=\"" + std::to_string(id) +
             "\" s=\"" + name + "\" p=\"1\" />";
  return chips;
}

}  // namespace

// Where a reply is cut by its bounds (of entries, of printed bytes) the shared board, which
// cuts replies from the board kept as printed, cuts them as the request path does: from no
// cookie, from "0" and from cookies between, with tombstones among the chips and chips
// stored again, on a board followed from request to request and on one read back from its
// file.
TEST(Merge, TheSharedBoardCutsRepliesAtTheirBoundsAsTheRequestPathDoes) {
  scratch_folder folder;
  board_store plain(":memory:");
  auto shared = std::make_unique<shared_board>(folder.file("board.db"));
  ASSERT_TRUE(shared->ok());
  auto ask = [&](const std::string& body, revision origin) {
    std::shared_ptr<const std::string> reply;
    std::string failure;
    EXPECT_EQ(shared->answer(!body.empty(), with_origin(body, origin), reply, failure), 200);
    return reply ? without_origin(*reply, origin) : "";
  };
  const revision origin = std::stoll(attribute_value(ask("", 0), "time"));
  auto both = [&](const std::string& body) {
    const std::string expected = body.empty() ? get(plain) : put(plain, body);
    EXPECT_EQ(ask(body, origin), expected) << body.substr(0, 60);
  };
  for (int first = 1; first <= kMaxChips; first += 2000)  // each body under its bound
    both(upload("", set(quoted_chips_from(first, 2000, kMaxSampleBytes, 0.1))));
  both(upload("", "<board><del>" + deletions_from(3000, 2500) + "</del></board>"));
  both(upload("", set(quoted_chips_from(100, 900, 10, 0.2))));
  both(upload("", "<board tempo=\"0.25\" />"));
  both(upload("", set("<c x=\"-0\" y=\"-0.0\" i=\"5\" p=\"2\" />")));  // kept as 0
  // Creations past the cap: the whole board names the refused ones, and only that reply does.
  both(upload("", set(chips_from(30001, 3000))));
  const std::string lasts[] = {"", "0", "1", "2999", "5000", "16000", "19999", "20001", "22000",
                               "23499", "23500", "24400", "24401", "24402", "99999", "x"};
  for (int round = 0; round < 2; round++) {
    for (const std::string& last : lasts) both(upload(last, ""));
    both("");
    shared = std::make_unique<shared_board>(folder.file("board.db"));  // read back
    ASSERT_TRUE(shared->ok());
  }
}
