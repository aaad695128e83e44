// store_test.cpp: the stored board: what a chip keeps, revision order, what survives closing
// the file, that a failed transaction keeps nothing, and what sets one board file's cookies
// apart from another's, a file made before boards had an origin included, and that the server
// before origins cannot open a file this one has opened.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <ctime>
#include <set>

#include "server/store.h"
#include "server_fixture.h"

namespace {

constexpr int kAll = 1 << 30;

std::vector<int> ids_of(const std::vector<std::pair<revision, stored_chip>>& chips) {
  std::vector<int> ids;
  for (const auto& c : chips) ids.push_back(c.second.id);
  return ids;
}

std::vector<int> ids_of(const std::vector<std::pair<revision, int>>& tombstones) {
  std::vector<int> ids;
  for (const auto& t : tombstones) ids.push_back(t.second);
  return ids;
}

stored_chip chip(int id, double x, double y, std::optional<int> note,
                 std::optional<std::string> sample = std::nullopt) {
  stored_chip c;
  c.id = id;
  c.x = x;
  c.y = y;
  c.note = note;
  c.sample = sample;
  return c;
}

TEST(BoardStore, NewBoardIsEmptyAtRevisionZeroWithTheDefaultTempo) {
  board_store store(":memory:");
  ASSERT_TRUE(store.ok()) << store.error();
  EXPECT_EQ(store.current_revision(), 0);
  EXPECT_EQ(store.tempo(), 0.4);
  EXPECT_EQ(store.tempo_revision(), 0);
  EXPECT_EQ(store.chip_count(), 0);
  EXPECT_TRUE(store.chips_after(-1, kAll).empty());
}

TEST(BoardStore, ChipsComeBackExactlyAsStored) {
  const stored_chip chips[] = {
      chip(1, 0.5, -0.25, 3),
      chip(-2147483647 - 1, 1e-300, 1e6, std::nullopt, "bell.wav"),
      chip(2147483647, -0.1, 0.3, -1048576, std::string("a&b<\"\xc3\xa9\"\0z", 11)),
      chip(4, 0.0, 0.0, 0, std::string()),
  };
  board_store store(":memory:");
  store.begin();
  revision r = 0;
  for (const stored_chip& c : chips) store.put_chip(c, ++r);
  ASSERT_TRUE(store.commit());
  const auto back = store.chips_after(-1, kAll);
  ASSERT_EQ(back.size(), 4u);
  for (size_t i = 0; i < back.size(); i++) {
    EXPECT_EQ(back[i].first, revision(i + 1));
    EXPECT_TRUE(back[i].second == chips[i]) << i;
  }
}

TEST(BoardStore, ChangesComeInRevisionOrderAndOnlyAfterTheGivenRevision) {
  board_store store(":memory:");
  store.begin();
  store.put_chip(chip(9, 0, 0, 1), 1);
  store.put_chip(chip(3, 0, 0, 1), 2);
  store.put_chip(chip(9, 1, 1, 2), 3);  // replaced: moves after 3
  store.put_chip(chip(5, 0, 0, 1), 4);
  ASSERT_TRUE(store.remove_chip(5));
  store.put_tombstone(5, 5);
  EXPECT_FALSE(store.remove_chip(6));
  store.put_tombstone(6, 6);
  ASSERT_TRUE(store.commit());

  struct { revision after; int limit; std::vector<int> chips, tombstones; } cases[] = {
      {-1, kAll, {3, 9}, {5, 6}}, {0, kAll, {3, 9}, {5, 6}}, {2, kAll, {9}, {5, 6}},
      {3, kAll, {}, {5, 6}},      {5, kAll, {}, {6}},        {6, kAll, {}, {}},
      {0, 1, {3}, {5}},           {0, 0, {}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ids_of(store.chips_after(c.after, c.limit)), c.chips) << c.after;
    EXPECT_EQ(ids_of(store.tombstones_after(c.after, c.limit)), c.tombstones) << c.after;
  }
  EXPECT_EQ(store.chip_count(), 2);
  EXPECT_EQ(store.tombstones_after(0, kAll)[1].first, 6);
}

TEST(BoardStore, StoringAChipClearsItsTombstone) {
  board_store store(":memory:");
  store.begin();
  store.put_tombstone(4, 1);
  EXPECT_TRUE(store.has_tombstone(4));
  store.put_chip(chip(4, 0, 0, 0), 2);
  EXPECT_FALSE(store.has_tombstone(4));
  EXPECT_TRUE(store.has_chip(4));
  ASSERT_TRUE(store.commit());
}

TEST(BoardStore, DroppingTombstonesForgetsOnlyThoseUpToTheRevision) {
  board_store store(":memory:");
  store.begin();
  for (int id = 1; id <= 5; id++) store.put_tombstone(id, id * 10);
  store.drop_tombstones_through(30);
  ASSERT_TRUE(store.commit());
  EXPECT_EQ(ids_of(store.tombstones_after(-1, kAll)), (std::vector<int>{4, 5}));
}

TEST(BoardStore, CommittedChangesSurviveClosingTheFileAndRolledBackOnesDoNot) {
  scratch_folder folder;
  const std::string path = folder.file("board.db");
  {
    board_store store(path);
    store.begin();
    store.put_chip(chip(1, 0.5, 0.5, 2), 1);
    store.store_tempo(0.75, 2);
    store.set_revision(2);
    ASSERT_TRUE(store.commit());
    store.begin();
    store.put_chip(chip(2, 0.5, 0.5, 2), 3);
    store.set_revision(3);
    store.rollback();
  }
  board_store store(path);
  ASSERT_TRUE(store.ok()) << store.error();
  EXPECT_EQ(store.current_revision(), 2);
  EXPECT_EQ(store.tempo(), 0.75);
  EXPECT_EQ(store.tempo_revision(), 2);
  EXPECT_EQ(ids_of(store.chips_after(-1, kAll)), std::vector<int>{1});
}

TEST(BoardStore, AFileThatCannotBeOpenedIsReported) {
  board_store store("/nonexistent-folder/board.db");
  EXPECT_FALSE(store.ok());
  EXPECT_FALSE(store.error().empty());
}

// Another process holding the file locked makes the transaction fail after the busy wait;
// the request is then refused and nothing of it is kept.
TEST(BoardStore, AFileLockedElsewhereFailsTheRequestAndKeepsNothing) {
  scratch_folder folder;
  const std::string path = folder.file("board.db");
  board_store store(path);
  ASSERT_TRUE(store.ok());
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(put(store, upload("", "<board><set><c x=\"0\" y=\"0\" i=\"1\" p=\"0\" /></set></board>")),
            "<500>");
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_EQ(store.current_revision(), 0);
  EXPECT_EQ(store.chip_count(), 0);
  EXPECT_EQ(get(store), "<ob time=\"0\"><board tempo=\"0.4\" /></ob>");
}

// Every cookie the replies to a few players' changes carry, from a fresh board in file path:
// creations, a move, deletions and a tempo, each answered as the server answers it.
std::set<std::string> cookies_of_a_game(const std::string& path) {
  board_store store(path);
  std::set<std::string> cookies;
  const std::string bodies[] = {
      "", upload("", "<board><set><c x=\"0\" y=\"0\" i=\"1\" p=\"0\" />"
                     "<c x=\"0\" y=\"0\" i=\"2\" p=\"0\" /></set></board>"),
      upload("", "<board><set><c x=\"1\" y=\"0\" i=\"1\" p=\"0\" /></set></board>"),
      upload("", "<board><del><c i=\"2\" /></del></board>"),
      upload("", "<board tempo=\"0.5\" />")};
  for (const std::string& body : bodies) {
    const std::string reply = body.empty() ? get_as_sent(store) : put_as_sent(store, body);
    cookies.insert(attribute_value(reply, "time"));
  }
  EXPECT_EQ(store.current_revision(), 5);
  return cookies;
}

// Two boards made one after the other within one second of the clock, as a server killed and
// started again on a fresh file makes them: no cookie of the fresh one is one the earlier gave,
// and every one lies above them all.
TEST(BoardStore, ABoardMadeInTheSameSecondAsAnotherGivesNoneOfItsCookies) {
  scratch_folder folder;
  std::set<std::string> earlier, fresh;
  for (int attempt = 0; attempt < 3; attempt++) {
    const std::time_t second = std::time(nullptr);
    earlier = cookies_of_a_game(folder.file("earlier" + std::to_string(attempt) + ".db"));
    fresh = cookies_of_a_game(folder.file("fresh" + std::to_string(attempt) + ".db"));
    if (std::time(nullptr) == second) break;  // else the second turned over: once more
  }
  ASSERT_EQ(earlier.size(), 5u);
  ASSERT_EQ(fresh.size(), 5u);
  revision highest_earlier = 0;
  for (const std::string& cookie : earlier) highest_earlier = std::max<revision>(highest_earlier, std::stoll(cookie));
  for (const std::string& cookie : fresh) {
    EXPECT_EQ(earlier.count(cookie), 0u) << cookie;
    EXPECT_GT(revision(std::stoll(cookie)), highest_earlier) << cookie;
  }
}

TEST(BoardStore, ABoardKeepsItsOriginWhenTheFileIsOpenedAgain) {
  scratch_folder folder;
  const std::string path = folder.file("board.db");
  revision origin = 0;
  {
    board_store store(path);
    origin = store.origin();
    EXPECT_GT(origin, 0);
    put(store, upload("", "<board tempo=\"0.5\" />"));
  }
  board_store store(path);
  EXPECT_EQ(store.origin(), origin);
  EXPECT_EQ(put_as_sent(store, upload(std::to_string(origin + 1), "")),
            "<ob time=\"" + std::to_string(origin + 1) + "\" />");
}

// Runs sql on the board file at path through SQLite itself, as another program would: SQLite's
// result, and its message in `message` when that is given.
int run_as_another_program(const std::string& path, const char* sql,
                           std::string* message = nullptr) {
  sqlite3* db = nullptr;
  int result = sqlite3_open(path.c_str(), &db);
  if (result == SQLITE_OK) result = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  if (message) *message = sqlite3_errmsg(db);
  sqlite3_close(db);
  return result;
}

// A file as the server wrote it before boards had an origin: it keeps its board, its
// revisions and the cookies its players hold, which stay the revisions themselves.
TEST(BoardStore, AFileFromBeforeOriginsKeepsItsBoardAndItsCookies) {
  scratch_folder folder;
  const std::string path = folder.file("board.db");
  const char* const before_origins =
      "PRAGMA journal_mode=WAL;"
      "CREATE TABLE board(one INTEGER PRIMARY KEY CHECK (one = 0),"
      " revision INTEGER NOT NULL, tempo REAL NOT NULL,"
      " tempo_revision INTEGER NOT NULL);"
      "INSERT INTO board VALUES (0, 3, 0.5, 3);"
      "CREATE TABLE chips(id INTEGER PRIMARY KEY, x REAL NOT NULL,"
      " y REAL NOT NULL, note INTEGER, sample TEXT, revision INTEGER NOT NULL);"
      "CREATE INDEX chips_by_revision ON chips(revision);"
      "INSERT INTO chips VALUES (7, 0.5, 0.25, 3, NULL, 1);"
      "CREATE TABLE tombstones(id INTEGER PRIMARY KEY, revision INTEGER NOT NULL);"
      "CREATE INDEX tombstones_by_revision ON tombstones(revision);"
      "INSERT INTO tombstones VALUES (8, 2);";
  ASSERT_EQ(run_as_another_program(path, before_origins), SQLITE_OK);
  for (int opening = 0; opening < 2; opening++) {
    board_store store(path);
    ASSERT_TRUE(store.ok()) << store.error();
    EXPECT_EQ(store.origin(), 0);
    EXPECT_EQ(store.current_revision(), 3 + opening);
    const std::string tempo = opening == 0 ? "0.5" : "0.625";
    EXPECT_EQ(put_as_sent(store, upload("1", "")),
              "<ob time=\"" + std::to_string(3 + opening) + "\"><board tempo=\"" + tempo +
                  "\"><del><c i=\"8\" /></del></board></ob>");
    EXPECT_EQ(put_as_sent(store, upload(std::to_string(3 + opening), "<board tempo=\"0.625\" />")),
              "<ob time=\"" + std::to_string(4 + opening) + "\"><board tempo=\"0.625\" /></ob>");
  }
  board_store store(path);
  EXPECT_EQ(get_as_sent(store),
            "<ob time=\"5\"><board tempo=\"0.625\"><set><c x=\"0.5\" y=\"0.25\" i=\"7\" p=\"3\" />"
            "</set></board></ob>");
}

// The other way there is no going back: the server before origins opened its file with these
// statements, and on a file this server has opened (its board table has grown a column) they
// fail, so that server refuses the file.
TEST(BoardStore, AFileThisServerOpenedCannotBeOpenedByTheServerBeforeOrigins) {
  scratch_folder folder;
  const std::string path = folder.file("board.db");
  { ASSERT_TRUE(board_store(path).ok()); }
  const char* const opening_before_origins =
      "PRAGMA journal_mode=WAL;"
      "PRAGMA synchronous=NORMAL;"
      "CREATE TABLE IF NOT EXISTS board(one INTEGER PRIMARY KEY CHECK (one = 0),"
      " revision INTEGER NOT NULL, tempo REAL NOT NULL,"
      " tempo_revision INTEGER NOT NULL);"
      "INSERT OR IGNORE INTO board VALUES (0, 0, 0.4, 0);";
  std::string message;
  EXPECT_NE(run_as_another_program(path, opening_before_origins, &message), SQLITE_OK);
  EXPECT_NE(message.find("5 columns but 4 values"), std::string::npos) << message;
}

}  // namespace
