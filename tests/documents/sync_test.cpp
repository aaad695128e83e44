// sync_test.cpp: the online sync driven frame by frame against a scripted board server on
// 127.0.0.1, with the real job worker carrying the exchanges.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include "audio/audio.h"
#include "document_fixture.h"
#include "documents/documents.h"
#include "net/net_internal.h"
#include "net/scripted_server.h"
#include "scene/scene.h"

namespace {

const std::string kAgent = "varno/3 ($Date: 1998/09/23 06:19:15 $)";

// A 200 reply carrying body.
std::string ok(const std::string& body) {
  return "HTTP/1.0 200 OK\r\nContent-length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}
const std::string kFailure = "HTTP/1.0 500 Internal Server Error\r\n\r\n";

// A board server whose replies the test gives: queued ones first, in order; with none queued
// it answers "<ob/>" at once, unless held, when the reply waits for one to be queued.
class BoardServer {
 public:
  BoardServer()
      : server_([this](Connection& c) {
          c.read_request();
          c.send(next_reply());
        }) {}
  void hold() { set_held(true); }
  void release() { set_held(false); }
  void queue(const std::string& reply) {
    std::lock_guard<std::mutex> guard(mutex_);
    replies_.push_back(reply);
    changed_.notify_all();
  }
  std::string url() const { return server_.url("/update"); }
  std::vector<std::string> requests() const { return server_.requests(); }

 private:
  void set_held(bool held) {
    std::lock_guard<std::mutex> guard(mutex_);
    held_ = held;
    changed_.notify_all();
  }
  std::string next_reply() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (held_ && replies_.empty() && !server_.stopping())
      changed_.wait_for(lock, std::chrono::milliseconds(20));
    if (replies_.empty()) return ok("<ob/>");
    std::string reply = replies_.front();
    replies_.pop_front();
    return reply;
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> replies_;  // under mutex_
  bool held_ = false;                // under mutex_
  ScriptedServer server_;            // last: its thread stops before the rest goes
};

// The document a request carried (empty for a GET).
struct Sent {
  std::string head;
  TiXmlDocument doc;
  std::set<int> set_ids() const { return listed_ids(doc, "set"); }
  std::set<int> del_ids() const { return listed_ids(doc, "del"); }
  const TiXmlElement* board() const {
    const TiXmlElement* root = doc.FirstChildElement("ob");
    return root ? root->FirstChildElement("board") : nullptr;
  }
  // The "last" it sent, or none (also when it holds no board document).
  const char* last() const {
    const TiXmlElement* root = doc.FirstChildElement("ob");
    return root ? root->Attribute("last") : nullptr;
  }
  bool has_tempo() const { return board() && board()->Attribute("tempo"); }
  // The "c" of set for id, or none.
  const TiXmlElement* chip(int id) const {
    const TiXmlElement* set = board() ? board()->FirstChildElement("set") : nullptr;
    for (const TiXmlElement* c = set ? set->FirstChildElement("c") : nullptr; c;
         c = c->NextSiblingElement("c")) {
      int i;
      if (c->QueryIntAttribute("i", &i) == TIXML_SUCCESS && i == id) return c;
    }
    return nullptr;
  }
};

class SyncTest : public DocumentTest {
 protected:
  void SetUp() override {
    DocumentTest::SetUp();
    board_loading = false;
    xml_update_url_base = server.url();
  }
  void TearDown() override {
    // Every exchange of the test ends before its server goes.
    server.release();
    if (current_xml_update) {
      EXPECT_TRUE(eventually([] { return current_xml_update->done.load(); }));
      delete current_xml_update;
      current_xml_update = nullptr;
    }
    go_offline();
    EXPECT_TRUE(eventually([] {
      jobs_service();
      return job_discard.empty();
    }));
    next_xml_update_fresh = false;
    board_loading = false;
    jobs_reopen();  // a quit a test began ends with it
    DocumentTest::TearDown();
  }

  // The request the server received n-th (from 0), once it has come.
  Sent request(size_t n) {
    Sent sent;
    EXPECT_TRUE(eventually([&] { return server.requests().size() > n; }));
    const std::vector<std::string> all = server.requests();
    if (all.size() <= n) return sent;
    const size_t blank = all[n].find("\r\n\r\n");
    sent.head = all[n].substr(0, blank + 4);
    if (blank + 4 < all[n].size()) parse(sent.doc, all[n].substr(blank + 4));
    return sent;
  }
  // Board updates until an exchange is in flight (at most `frames`); false when none started.
  bool update_until_exchange(int frames = 200) {
    for (int i = 0; i < frames && !current_xml_update; ++i) program_update();
    return current_xml_update != nullptr;
  }
  // Waits for the exchange in flight to finish, then runs the board update that handles it.
  void handle_reply() {
    ASSERT_NE(current_xml_update, nullptr);
    ASSERT_TRUE(eventually([] { return current_xml_update->done.load(); }));
    program_update();
    EXPECT_EQ(current_xml_update, nullptr);
  }
  // The next exchange starts `frames` board updates after the one that handled the last
  // reply, and not one sooner.
  void expect_exchange_after(int frames) {
    const int t = ticks.load();
    EXPECT_EQ(next_xml_update_at, t + frames);
    while (ticks.load() < t + frames - 1) program_update();
    EXPECT_EQ(current_xml_update, nullptr) << "sooner than " << frames;
    program_update();
    EXPECT_NE(current_xml_update, nullptr) << "later than " << frames;
  }
  // Online, with the first exchange (the GET) answered by reply and handled.
  void go_online_and_load(const std::string& reply = ok("<ob time=\"1\"/>")) {
    start_game(true);
    server.queue(reply);
    ASSERT_TRUE(update_until_exchange(1));
    handle_reply();
  }
  // A chip change as the pointer makes it: a new position and a fresh stamp.
  void move(int id, double x, double y) {
    auto found = mainCircle.chips.find(id);
    ASSERT_NE(found, mainCircle.chips.end());
    cpBodySetPosition(found->second, cpv(x, y));
    chip_of_body(found->second)->updated = ++chip::updated_gen;
  }
  void remove(int id) {
    auto found = mainCircle.chips.find(id);
    ASSERT_NE(found, mainCircle.chips.end());
    destroy_chip(found->second, true, true);
  }

  BoardServer server;
};

// The "c" text a reply uses for a chip.
std::string chip_text(int id, double x, double y) {
  return "<c x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) + "\" i=\"" +
         std::to_string(id) + "\" p=\"3\"/>";
}

}  // namespace

TEST_F(SyncTest, GoingOnlineSendsAGetAtTheNextUpdateAndLoadsUntilABoardReply) {
  start_game(true);
  EXPECT_TRUE(board_loading);
  EXPECT_TRUE(xml_updating);
  EXPECT_EQ(xml_update_url, server.url() + "?p=1.0.1-m");
  EXPECT_EQ(current_xml_update, nullptr);
  server.queue(ok("<nob/>"));  // well-formed, but no board document
  program_update();
  ASSERT_NE(current_xml_update, nullptr);
  EXPECT_FALSE(current_xml_update->upload);
  const Sent get = request(0);
  EXPECT_EQ(get.head, "GET /update?p=1.0.1-m HTTP/1.0\r\nUser-Agent: " + kAgent + "\r\n\r\n");
  EXPECT_EQ(get.doc.FirstChild(), nullptr);
  handle_reply();
  EXPECT_TRUE(board_loading);
  server.queue(ok("<ob time=\"9\"><board><set>" + chip_text(5, 0.1, 0.2) + "</set></board></ob>"));
  ASSERT_TRUE(update_until_exchange());
  handle_reply();
  EXPECT_FALSE(board_loading);
  EXPECT_NE(chip_with_id(5), nullptr);
  EXPECT_EQ(updateCookie, "9");
}

TEST_F(SyncTest, NextExchangeIsEightyFramesAfterTheHandledReplyAndNeverOverlaps) {
  start_game(true);
  server.hold();
  program_update();
  ASSERT_NE(current_xml_update, nullptr);
  netxml_job* first = current_xml_update;
  request(0);
  for (int i = 0; i < 300; ++i) program_update();  // a long flight
  EXPECT_EQ(current_xml_update, first);
  EXPECT_EQ(next_xml_update_at, 0);
  EXPECT_EQ(server.requests().size(), 1u);
  server.release();
  handle_reply();
  const int t = ticks.load();
  EXPECT_EQ(next_xml_update_at, t + 80);
  while (ticks.load() < t + 79) program_update();
  EXPECT_EQ(current_xml_update, nullptr);
  program_update();
  EXPECT_EQ(ticks.load(), t + 80);
  EXPECT_NE(current_xml_update, nullptr);
  EXPECT_TRUE(current_xml_update->upload);
}

TEST_F(SyncTest, ChipMovedDuringTheFlightKeepsItsPlaceAndGoesNext) {
  go_online_and_load();
  add_chip(0.1, 0.1, 7, 3);
  server.hold();
  ASSERT_TRUE(update_until_exchange());
  EXPECT_EQ(request(1).set_ids(), std::set<int>{7});
  move(7, -0.3, 0.25);
  server.queue(ok("<ob time=\"2\"><board><set>" + chip_text(7, 0.1, 0.1) + "</set></board></ob>"));
  handle_reply();
  const cpVect at = cpBodyGetPosition(mainCircle.chips.at(7));
  EXPECT_DOUBLE_EQ(at.x, -0.3);
  EXPECT_DOUBLE_EQ(at.y, 0.25);
  ASSERT_TRUE(update_until_exchange());
  const Sent next = request(2);
  ASSERT_NE(next.chip(7), nullptr);
  double x;
  next.chip(7)->QueryDoubleAttribute("x", &x);
  EXPECT_DOUBLE_EQ(x, -0.3);
}

TEST_F(SyncTest, ChipDeletedDuringTheFlightStaysDeletedAndGoesNext) {
  go_online_and_load();
  add_chip(0.1, 0.1, 8, 3);
  server.hold();
  ASSERT_TRUE(update_until_exchange());
  EXPECT_EQ(request(1).set_ids(), std::set<int>{8});
  remove(8);
  server.queue(ok("<ob time=\"2\"><board><set>" + chip_text(8, 0.1, 0.1) + "</set></board></ob>"));
  handle_reply();
  EXPECT_EQ(chip_with_id(8), nullptr);
  ASSERT_TRUE(update_until_exchange());
  EXPECT_EQ(request(2).del_ids(), std::set<int>{8});
}

TEST_F(SyncTest, FailedUploadGoesOutAgainWithItsChipsDeletionsAndTempo) {
  go_online_and_load();
  add_chip(0.1, 0.1, 1, 3);
  add_chip(0.2, 0.1, 2, 3);
  add_chip(0.3, 0.1, 3, 3);
  remove(3);
  mainCircle.tempo.store(0.5);
  metro_dirty = true;
  server.hold();
  ASSERT_TRUE(update_until_exchange());
  const Sent failed = request(1);
  EXPECT_EQ(failed.set_ids(), (std::set<int>{1, 2}));
  EXPECT_EQ(failed.del_ids(), std::set<int>{3});
  EXPECT_TRUE(failed.has_tempo());
  remove(2);  // one of its chips goes meanwhile
  server.queue(kFailure);
  handle_reply();
  ASSERT_TRUE(update_until_exchange());
  const Sent again = request(2);
  EXPECT_EQ(again.set_ids(), std::set<int>{1});
  EXPECT_EQ(again.del_ids(), (std::set<int>{2, 3}));
  EXPECT_TRUE(again.has_tempo());
}

TEST_F(SyncTest, FailedRepliesOfEveryKindMarkTheChangesAgain) {
  const std::string failures[] = {
      kFailure,
      "HTTP/1.0 200 OK\r\nContent-length: 40\r\n\r\n<ob/>",  // cut short
      ok("not a document"),
      "HTTP/2 200\r\n\r\n",
  };
  go_online_and_load();
  for (const std::string& failure : failures) {
    SCOPED_TRACE(failure);
    const size_t n = server.requests().size();
    add_chip(0.1, 0.1, 40 + static_cast<int>(n), 3);
    server.queue(failure);
    ASSERT_TRUE(update_until_exchange());
    handle_reply();
    ASSERT_TRUE(update_until_exchange());
    EXPECT_EQ(request(n).set_ids(), request(n + 1).set_ids());
    EXPECT_EQ(request(n).set_ids().count(40 + static_cast<int>(n)), 1u);
    handle_reply();
  }
}

TEST_F(SyncTest, FailedFirstGetKeepsLoadingAndTheSecondExchangeIsAPut) {
  start_game(true);
  server.queue(kFailure);
  ASSERT_TRUE(update_until_exchange(1));
  add_chip(0.1, 0.1, 11, 3);  // changed after the first exchange started
  handle_reply();
  EXPECT_TRUE(board_loading);
  ASSERT_TRUE(update_until_exchange());
  EXPECT_TRUE(current_xml_update->upload);
  const Sent second = request(1);
  EXPECT_EQ(second.head.substr(0, 4), "PUT ");
  EXPECT_EQ(second.set_ids(), std::set<int>{11});
  handle_reply();
  EXPECT_FALSE(board_loading);
}

TEST_F(SyncTest, QuitWithNothingUnsentQueuesNothing) {
  go_online_and_load();
  ASSERT_EQ(server.requests().size(), 1u);
  AboutToQuit();
  EXPECT_TRUE(job_discard.empty());
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(SyncTest, QuitDuringAFlightWaitsForItAndForTheFinalUpload) {
  go_online_and_load();
  server.hold();
  ASSERT_TRUE(update_until_exchange());
  request(1);
  add_chip(0.1, 0.1, 21, 3);  // unsent at quit
  std::atomic<bool> returned{false};
  size_t requests_at_return = 0;
  std::thread quit([&] {
    AboutToQuit();
    requests_at_return = server.requests().size();
    returned.store(true);
  });
  EXPECT_TRUE(eventually([&] { return server.requests().size() >= 1; }));
  EXPECT_FALSE(returned.load());  // the flight is held
  server.release();
  quit.join();
  EXPECT_TRUE(current_xml_update->done.load());
  ASSERT_EQ(requests_at_return, 3u);
  const Sent last = request(2);
  EXPECT_EQ(last.set_ids(), std::set<int>{21});
  EXPECT_EQ(last.head.substr(0, 4), "PUT ");
}

TEST_F(SyncTest, LeavingOrQuittingBeforeTheFirstExchangeSendsNothing) {
  start_game(true);
  add_chip(0.1, 0.1, 31, 3);
  go_offline();
  EXPECT_FALSE(xml_updating);
  EXPECT_TRUE(job_discard.empty());
  start_game(true);
  add_chip(0.2, 0.1, 32, 3);
  AboutToQuit();
  EXPECT_TRUE(job_discard.empty());
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(SyncTest, LeavingDuringAFlightDropsItsReplyAndQueuesTheFinalUploadBehindIt) {
  go_online_and_load();
  server.hold();
  ASSERT_TRUE(update_until_exchange());
  request(1);
  add_chip(0.1, 0.1, 51, 3);
  server.queue(ok("<ob><board><set>" + chip_text(52, 0.2, 0.2) + "</set></board></ob>"));
  go_offline();
  EXPECT_EQ(current_xml_update, nullptr);
  EXPECT_EQ(next_xml_update_at, 0);
  ASSERT_EQ(job_discard.size(), 2u);
  const Sent last = request(2);
  EXPECT_EQ(last.set_ids(), std::set<int>{51});
  EXPECT_TRUE(eventually([] {
    program_update();
    return job_discard.empty();
  }));
  EXPECT_EQ(chip_with_id(52), nullptr);  // the abandoned reply is never applied
}

// The tempo handle dragged, then a slot saved, before the next exchange: the save leaves the
// change pending, and the next upload carries it to the server.
TEST_F(SyncTest, ATempoDraggedAndASlotSavedBeforeTheNextExchangeReachTheServer) {
  go_online_and_load();
  mainCircle.tempo.store(0.55);
  metro_dirty = true;
  ASSERT_TRUE(save_slot(1));
  ASSERT_TRUE(update_until_exchange());
  const Sent next = request(1);
  ASSERT_TRUE(next.has_tempo());
  EXPECT_STREQ(next.board()->Attribute("tempo"), "0.550000");
  handle_reply();
  EXPECT_FALSE(metro_dirty);
  ASSERT_TRUE(update_until_exchange());
  EXPECT_FALSE(request(2).has_tempo());  // sent once
}

// Going online starts from the shared board: a tempo dragged offline, chips already on the
// board (a slot loaded behind the main menu) and a deletion that never went out are dropped,
// so the first reply alone builds the board and nothing of the old game reaches the server.
TEST_F(SyncTest, RejoiningAfterAnOfflineTempoChangeLeavesTheServersTempoAlone) {
  go_online_and_load(ok("<ob time=\"1\"><board tempo=\"0.300000\"/></ob>"));
  go_offline();
  mainCircle.tempo.store(0.7);
  metro_dirty = true;
  add_chip(0.1, 0.1, 61, 3);
  deadchips[62] = nullptr;
  start_game(true);
  EXPECT_TRUE(mainCircle.chips.empty());
  EXPECT_TRUE(deadchips.empty());
  EXPECT_FALSE(metro_dirty);
  server.queue(
      ok("<ob time=\"2\"><board tempo=\"0.300000\"><set>" + chip_text(63, 0.2, 0.2) + "</set></board></ob>"));
  ASSERT_TRUE(update_until_exchange(1));
  handle_reply();
  EXPECT_DOUBLE_EQ(mainCircle.tempo.load(), 0.3);
  EXPECT_NE(chip_with_id(63), nullptr);
  EXPECT_EQ(mainCircle.chips.size(), 1u);
  ASSERT_TRUE(update_until_exchange());
  const Sent next = request(2);
  EXPECT_EQ(next.head.substr(0, 4), "PUT ");
  EXPECT_EQ(next.board(), nullptr) << "nothing of the old game goes up";
}

// A creation the server refused (its board is full) comes back in the reply's "del": the
// sender drops the chip, so its board holds what the server's holds, and sends nothing more
// about it.
TEST_F(SyncTest, ARefusedCreationThatComesBackInDelLeavesTheSendersBoardEqualToTheServers) {
  go_online_and_load(ok("<ob time=\"1\"><board><set>" + chip_text(70, 0.1, 0.2) + "</set></board></ob>"));
  add_chip(0.1, 0.1, 71, 3);
  add_chip(0.2, 0.1, 72, 3);
  // Stored: 72. Refused: 71.
  server.queue(ok("<ob time=\"2\"><board><set>" + chip_text(72, 0.2, 0.1) +
                  "</set><del><c i=\"71\"/></del></board></ob>"));
  ASSERT_TRUE(update_until_exchange());
  EXPECT_EQ(request(1).set_ids(), (std::set<int>{71, 72}));
  handle_reply();
  std::set<int> board;
  for (const auto& entry : mainCircle.chips) board.insert(entry.first);
  EXPECT_EQ(board, (std::set<int>{70, 72}));
  EXPECT_TRUE(deadchips.empty());
  ASSERT_TRUE(update_until_exchange());
  const Sent next = request(2);
  EXPECT_TRUE(next.set_ids().empty());
  EXPECT_TRUE(next.del_ids().empty());
}

// A reply of far more chips than any board server holds leaves the board at the cap, with
// the chips it had; the chips it names that are already on the board still update.
TEST_F(SyncTest, AReplyBeyondTheCapLeavesTheBoardAtMostTheCap) {
  go_online_and_load();
  add_chip(0.1, 0.1, 1, 3);
  add_chip(0.2, 0.1, 2, 3);
  ASSERT_TRUE(update_until_exchange());
  request(1);
  handle_reply();
  constexpr int kHostile = 200000;
  std::string set = chip_text(2, -0.4, 0.4);
  set.reserve(static_cast<size_t>(kHostile) * 50);
  for (int id = 100; id < 100 + kHostile; ++id)
    set += chip_text(id, (id % 141) / 200.0, (id / 141 % 141) / 200.0);
  server.queue(ok("<ob time=\"3\"><board><set>" + set + "</set></board></ob>"));
  ASSERT_TRUE(update_until_exchange());
  // NOTE: the worker parses some 10 MB; under the sanitizers that takes longer than usual.
  ASSERT_TRUE(eventually([] { return current_xml_update->done.load(); }, 60000));
  handle_reply();
  EXPECT_FALSE(board_loading);
  EXPECT_EQ(mainCircle.chips.size(), static_cast<size_t>(kMaxChips));
  EXPECT_NE(chip_with_id(1), nullptr);
  EXPECT_DOUBLE_EQ(cpBodyGetPosition(mainCircle.chips.at(2)).x, -0.4);
  EXPECT_EQ(updateCookie, "3");
}

// A reply whose "time" is older than the "last" sent comes from a server that lost its
// history (a new or older database file): every chip and the tempo go up with the next
// upload, and the server's fresh tempo does not replace the shared one.
TEST_F(SyncTest, AReplyWhoseTimeWentBackwardsMakesTheNextUploadCarryEveryChipAndTheTempo) {
  go_online_and_load(ok("<ob time=\"50\"><board tempo=\"0.300000\"><set>" + chip_text(81, 0.1, 0.2) +
                        chip_text(82, 0.2, 0.2) + "</set></board></ob>"));
  add_chip(0.1, 0.1, 83, 3);
  server.queue(ok("<ob time=\"3\"><board tempo=\"0.400000\"/></ob>"));
  ASSERT_TRUE(update_until_exchange());
  const Sent sent = request(1);
  EXPECT_STREQ(sent.last(), "50");
  EXPECT_EQ(sent.set_ids(), std::set<int>{83});
  handle_reply();
  EXPECT_DOUBLE_EQ(mainCircle.tempo.load(), 0.3);
  server.queue(ok("<ob time=\"4\"/>"));
  ASSERT_TRUE(update_until_exchange());
  const Sent again = request(2);
  EXPECT_STREQ(again.last(), "3");
  EXPECT_EQ(again.set_ids(), (std::set<int>{81, 82, 83}));
  ASSERT_TRUE(again.has_tempo());
  EXPECT_STREQ(again.board()->Attribute("tempo"), "0.300000");
  // A reply that moves on from there marks nothing more.
  handle_reply();
  ASSERT_TRUE(update_until_exchange());
  EXPECT_EQ(request(3).board(), nullptr);
}

// After an upload's reply the next exchange comes a period later, when nothing is left to send
// and when the exchange failed (its changes go then), but at once when the reply shows that the
// server lost its history: then the whole board goes.
TEST_F(SyncTest, TheNextExchangeAfterAnUploadComesAPeriodLaterUnlessTheHistoryWasLost) {
  const struct {
    const char* what;
    std::string reply;
    int frames;
    std::set<int> next;  // the chips the next request carries
  } cases[] = {
      {"applied, nothing left to send", ok("<ob time=\"2\"/>"), 80, {}},
      {"failed", kFailure, 80, {101}},
      {"a lost history", ok("<ob time=\"0\"/>"), 1, {100, 101}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (xml_updating) go_offline();
    ASSERT_TRUE(eventually([] {
      jobs_service();
      return job_discard.empty();
    }));
    const size_t n = server.requests().size();
    go_online_and_load(
        ok("<ob time=\"1\"><board><set>" + chip_text(100, 0.1, 0.2) + "</set></board></ob>"));
    add_chip(0.1, 0.1, 101, 3);
    server.queue(c.reply);
    ASSERT_TRUE(update_until_exchange());
    EXPECT_EQ(request(n + 1).set_ids(), std::set<int>{101});
    handle_reply();
    expect_exchange_after(c.frames);
    EXPECT_EQ(request(n + 2).set_ids(), c.next);
    handle_reply();
  }
}

// A server that answers every request from a revision older than the "last" it was sent (a
// proxy, or two servers behind one address): after the first such reply the whole board goes
// up at once; while the replies go on showing a lost history, it goes up once per period; a
// reply that moves on ends that, so the next lost history goes up at once again.
TEST_F(SyncTest, ALostHistoryGoesUpAtOnceAndThenOncePerPeriodWhileItLasts) {
  go_online_and_load(ok("<ob time=\"50\"><board><set>" + chip_text(81, 0.1, 0.2) +
                        chip_text(82, 0.2, 0.2) + "</set></board></ob>"));
  const std::set<int> whole{81, 82};
  const struct {
    bool whole_sent;  // the request answered carried the whole board
    const char* time;  // the reply's
    int frames;        // from the reply to the next exchange
  } steps[] = {
      {false, "49", 1},  // after a normal reply: at once
      {true, "48", 80},  // lost again: the period
      {true, "47", 80},  // and again
      {true, "60", 80},  // a normal reply ends it
      {false, "59", 1},  // so the next lost history goes at once
      {true, "58", 80},
  };
  server.hold();  // each reply waits for the one the step gives
  ASSERT_TRUE(update_until_exchange());
  size_t n = 1;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.time);
    const Sent sent = request(n++);
    EXPECT_EQ(sent.set_ids(), step.whole_sent ? whole : std::set<int>{});
    server.queue(ok(std::string("<ob time=\"") + step.time + "\"/>"));
    handle_reply();
    expect_exchange_after(step.frames);
  }
  EXPECT_EQ(request(n).set_ids(), whole);
  EXPECT_STREQ(request(n).last(), "58");
  server.release();
  handle_reply();
}

// A board file put back from a copy made before the player's last upload: the server answers
// the player's next poll with the copy's whole board from "0". The player's chips keep what
// the player gave them after the copy (a note, a place), and the next upload carries them so;
// a chip the copy holds and the player lacks (it deleted the chip after the copy) is taken in
// and goes up with the rest, and a chip made after the copy stays.
TEST_F(SyncTest, ABoardPutBackFromAnOlderCopyLeavesThePlayersChipsAsThePlayerHeldThem) {
  go_online_and_load(ok("<ob time=\"50\"><board tempo=\"0.300000\"><set>" + chip_text(81, 0.1, 0.2) +
                        chip_text(82, 0.2, 0.2) + chip_text(83, 0.3, 0.2) + "</set></board></ob>"));
  const std::string copy = ok("<ob time=\"0\"><board tempo=\"0.300000\"><set>" + chip_text(81, 0.1, 0.2) +
                              chip_text(82, 0.2, 0.2) + chip_text(83, 0.3, 0.2) + "</set></board></ob>");
  chip* renoted = chip_with_id(81);
  ASSERT_NE(renoted, nullptr);
  renoted->payload.note.store(7);
  renoted->updated = ++chip::updated_gen;
  move(82, -0.3, 0.25);
  remove(83);
  add_chip(0.4, 0.1, 84, 5);
  server.queue(ok("<ob time=\"54\"/>"));  // the server takes them
  ASSERT_TRUE(update_until_exchange());
  EXPECT_EQ(request(1).set_ids(), (std::set<int>{81, 82, 84}));
  handle_reply();
  server.queue(copy);  // then it is stopped and started again on the copy
  ASSERT_TRUE(update_until_exchange());
  EXPECT_STREQ(request(2).last(), "54");
  EXPECT_EQ(request(2).board(), nullptr) << "a bare poll";
  handle_reply();

  ASSERT_NE(chip_with_id(81), nullptr);
  EXPECT_EQ(chip_with_id(81)->payload.note.load(), 7);
  EXPECT_DOUBLE_EQ(cpBodyGetPosition(mainCircle.chips.at(82)).x, -0.3);
  EXPECT_NE(chip_with_id(83), nullptr) << "taken in from the copy";
  EXPECT_NE(chip_with_id(84), nullptr);
  ASSERT_TRUE(update_until_exchange(1));
  const Sent whole = request(3);
  EXPECT_STREQ(whole.last(), "0");
  EXPECT_EQ(whole.set_ids(), (std::set<int>{81, 82, 83, 84}));
  int note = 0;
  ASSERT_NE(whole.chip(81), nullptr);
  whole.chip(81)->QueryIntAttribute("p", &note);
  EXPECT_EQ(note, 7);
  double x = 0;
  ASSERT_NE(whole.chip(82), nullptr);
  whole.chip(82)->QueryDoubleAttribute("x", &x);
  EXPECT_DOUBLE_EQ(x, -0.3);
  handle_reply();
}

// Going online again after leaving, with the first GET failing: the cookie of the earlier
// game is gone, so the next request asks for the whole board (a stale "last" would leave it
// incomplete).
TEST_F(SyncTest, GoingOnlineAgainWithTheFirstGetFailingSendsNoLast) {
  go_online_and_load(ok("<ob time=\"7\"/>"));
  ASSERT_TRUE(update_until_exchange());
  EXPECT_STREQ(request(1).last(), "7");
  handle_reply();
  go_offline();
  start_game(true);
  server.queue(kFailure);
  ASSERT_TRUE(update_until_exchange(1));
  handle_reply();
  ASSERT_TRUE(update_until_exchange());
  const Sent next = request(3);
  EXPECT_EQ(next.head.substr(0, 4), "PUT ");
  ASSERT_NE(next.doc.FirstChildElement("ob"), nullptr);
  EXPECT_EQ(next.last(), nullptr);
}

// The board server's answer to a "last" it never gave (another board's cookie, or one past
// its own): the whole board with "time" "0". Whatever cookie was sent, a small one or one of
// nineteen digits, the next upload carries every chip and the tempo with "last" "0", and the
// cookie after it, nineteen digits again, is no lost history: the next request is a bare poll.
TEST_F(SyncTest, AWholeBoardAtTimeZeroMakesTheNextUploadCarryEveryChipWhateverCookieWasSent) {
  const std::string fresh = "1797395680000000004";
  for (const std::string last : {"57", "1797395677653162532", "9223372036854775807"}) {
    size_t n = server.requests().size();
    go_online_and_load(ok("<ob time=\"" + last + "\"><board tempo=\"0.300000\"><set>" +
                          chip_text(81, 0.1, 0.2) + "</set></board></ob>"));
    n++;
    add_chip(0.1, 0.1, 83, 3);
    server.queue(ok("<ob time=\"0\"><board tempo=\"0.4\"><set>" + chip_text(81, 0.1, 0.2) +
                    chip_text(82, 0.2, 0.2) + "</set></board></ob>"));
    ASSERT_TRUE(update_until_exchange());
    const Sent sent = request(n++);
    EXPECT_STREQ(sent.last(), last.c_str());
    EXPECT_EQ(sent.set_ids(), std::set<int>{83}) << last;
    handle_reply();
    server.queue(ok("<ob time=\"" + fresh + "\"/>"));
    ASSERT_TRUE(update_until_exchange());
    const Sent again = request(n++);
    EXPECT_STREQ(again.last(), "0");
    EXPECT_EQ(again.set_ids(), (std::set<int>{81, 82, 83})) << last;
    ASSERT_TRUE(again.has_tempo()) << last;
    EXPECT_STREQ(again.board()->Attribute("tempo"), "0.300000");
    handle_reply();
    ASSERT_TRUE(update_until_exchange());
    const Sent poll = request(n++);
    EXPECT_STREQ(poll.last(), fresh.c_str());
    EXPECT_EQ(poll.board(), nullptr) << last;
    handle_reply();
    go_offline();
  }
}

namespace {

// The "c" texts of chips first..last, spread over the board.
std::string chips_text(int first, int last) {
  std::string text;
  text.reserve(static_cast<size_t>(last - first + 1) * 50);
  for (int id = first; id <= last; ++id)
    text += chip_text(id, (id % 141) / 200.0, (id / 141 % 141) / 200.0);
  return text;
}

std::set<int> board_ids() {
  std::set<int> ids;
  for (const auto& entry : mainCircle.chips) ids.insert(entry.first);
  return ids;
}

}  // namespace

// At the cap a reply's deletions make room for its creations, as the board server counts
// them within a request: however the server's board came to hold what it holds, the player's
// board ends equal to it, and nothing about it goes up again.
TEST_F(SyncTest, AtTheCapAReplysDeletionsMakeRoomForItsCreations) {
  struct Case {
    const char* what;
    int loaded;              // the first reply brings chips 1..loaded
    int local;               // a chip made here before the second exchange, or 0
    int set_first, set_last;  // the second reply's "set": chips set_first..set_last
    std::vector<int> set_more;  // then these
    std::vector<int> del;    // its "del"
  };
  const Case cases[] = {
      {"a peer deleted chip 1 and created another", kMaxChips, 0, 1, 0, {30001}, {1}},
      {"the server refused ours and took another player's", kMaxChips - 1, 40001, 1, 0, {30001},
       {40001}},
      {"a note dropped between two pages of the first load", 16000, 40001, 16001, kMaxChips, {},
       {40001}},
      {"a chip set and deleted in one reply takes no place", kMaxChips, 0, 1, 0, {30002, 30001},
       {1, 30002}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (xml_updating) go_offline();
    ASSERT_TRUE(job_discard.empty());
    const size_t n = server.requests().size();
    go_online_and_load(
        ok("<ob time=\"1\"><board><set>" + chips_text(1, c.loaded) + "</set></board></ob>"));
    ASSERT_EQ(mainCircle.chips.size(), static_cast<size_t>(c.loaded));
    if (c.local) add_chip(0.5, 0.5, c.local, 3);
    std::string set = chips_text(c.set_first, c.set_last), del;
    for (int id : c.set_more) set += chip_text(id, -0.2, 0.3);
    for (int id : c.del) del += "<c i=\"" + std::to_string(id) + "\"/>";
    server.queue(ok("<ob time=\"2\"><board><set>" + set + "</set><del>" + del + "</del></board></ob>"));
    ASSERT_TRUE(update_until_exchange());
    EXPECT_EQ(request(n + 1).set_ids(), c.local ? std::set<int>{c.local} : std::set<int>{});
    ASSERT_TRUE(eventually([] { return current_xml_update->done.load(); }, 60000));
    handle_reply();
    std::set<int> servers;
    for (int id = 1; id <= c.loaded; ++id) servers.insert(id);
    for (int id = c.set_first; id <= c.set_last; ++id) servers.insert(id);
    servers.insert(c.set_more.begin(), c.set_more.end());
    for (int id : c.del) servers.erase(id);
    EXPECT_EQ(board_ids(), servers);
    EXPECT_TRUE(deadchips.empty());
    ASSERT_TRUE(update_until_exchange());
    EXPECT_EQ(request(n + 2).board(), nullptr);
    handle_reply();
  }
}

// A reply whose "time" is the "last" sent brings nothing new, from a server that kept its
// history: the next request is a bare poll, not the whole board.
TEST_F(SyncTest, AReplyWhoseTimeEqualsTheLastSentIsNoLostHistory) {
  go_online_and_load(ok("<ob time=\"5\"><board tempo=\"0.300000\"><set>" + chip_text(91, 0.1, 0.2) +
                        chip_text(92, 0.2, 0.2) + "</set></board></ob>"));
  server.queue(ok("<ob time=\"5\"/>"));
  ASSERT_TRUE(update_until_exchange());
  EXPECT_STREQ(request(1).last(), "5");
  handle_reply();
  ASSERT_TRUE(update_until_exchange());
  const Sent next = request(2);
  EXPECT_STREQ(next.last(), "5");
  EXPECT_EQ(next.board(), nullptr) << "a bare poll";
}

namespace {

// A sample name of `bytes` bytes, different for each n.
std::string long_name(int n, size_t bytes) {
  std::string name = "sample-" + std::to_string(n) + "-";
  return name + std::string(bytes - name.size(), 'n');
}

// The body of a request as the server received it.
std::string body_of(const std::string& request) {
  const size_t blank = request.find("\r\n\r\n");
  return blank == std::string::npos ? "" : request.substr(blank + 4);
}

}  // namespace

// A board larger than one part goes up in parts of at most kUploadPartBytes, with the next
// exchanges (each part in the frame after the reply to the one before) or, when the player
// leaves first, in the final upload: every chip arrives once.
TEST_F(SyncTest, AnUploadLargerThanAPartGoesInPartsAndEveryChipArrives) {
  constexpr int kChips = 12000;  // about 3.4 MB with 200-byte sample names
  for (const bool leaving : {false, true}) {
    SCOPED_TRACE(leaving ? "in the final upload" : "with the next exchanges");
    if (xml_updating) go_offline();
    ASSERT_TRUE(eventually([] {
      jobs_service();
      return job_discard.empty();
    }));
    const size_t first = server.requests().size() + 1;  // after the GET
    go_online_and_load();
    std::set<int> made;
    for (int id = 1; id <= kChips; ++id) {
      add_chip((id % 141) / 200.0, (id / 141 % 141) / 200.0, id, 3, known_sample(long_name(id, 200)));
      made.insert(id);
    }
    if (leaving) {
      go_offline();
    } else {
      for (int part = 0; part < 8 && server.requests().size() < first + 4; ++part) {
        ASSERT_TRUE(update_until_exchange());
        handle_reply();
        if (part < 2) {
          EXPECT_EQ(next_xml_update_at, ticks.load() + 1) << "the next part goes at once";
        }
      }
    }
    std::multiset<int> arrived;
    ASSERT_TRUE(eventually([&] {
      jobs_service();
      arrived.clear();
      const std::vector<std::string> all = server.requests();
      for (size_t n = first; n < all.size(); ++n) {
        EXPECT_LE(body_of(all[n]).size(), kUploadPartBytes) << n;
        for (int id : request(n).set_ids()) arrived.insert(id);
      }
      return arrived.size() >= made.size();
    }));
    EXPECT_EQ(std::set<int>(arrived.begin(), arrived.end()), made);
    EXPECT_EQ(arrived.size(), made.size()) << "each chip once";
    EXPECT_GE(server.requests().size() - first, 3u) << "in parts";
  }
}

// A board larger than one part, against a server that answers every request from below the
// "last" it was sent: after the first such reply the whole board's first part goes at once,
// and while the replies go on showing a lost history each upload waits a period, however much
// is left to send; a reply that moves on lets the rest follow at once again.
TEST_F(SyncTest, WhileTheHistoryStaysLostABoardOfManyPartsGoesUpAPartAPeriod) {
  constexpr int kChips = 6000;  // about 1.6 MB with 200-byte sample names: two parts
  go_online_and_load(ok("<ob time=\"50\"/>"));
  for (int id = 1; id <= kChips; ++id)
    add_chip((id % 141) / 200.0, (id / 141 % 141) / 200.0, id, 3, known_sample(long_name(id, 200)));
  const struct {
    const char* time;  // the reply's
    int frames;        // from it to the next exchange
  } steps[] = {
      {"49", 1},   // the first lost history: at once
      {"48", 80},  // lost again, parts left all the same: the period
      {"47", 80},
      {"60", 1},   // it moves on: the part left goes at once
  };
  server.hold();
  ASSERT_TRUE(update_until_exchange());
  size_t n = 1;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.time);
    const Sent sent = request(n++);
    EXPECT_FALSE(sent.set_ids().empty());
    EXPECT_LT(sent.set_ids().size(), static_cast<size_t>(kChips)) << "one part of the board";
    server.queue(ok(std::string("<ob time=\"") + step.time + "\"/>"));
    handle_reply();
    expect_exchange_after(step.frames);
  }
  EXPECT_STREQ(request(n).last(), "60");
  server.release();
  handle_reply();
}

// A server that refuses a body as too large (413) never gets the same body again: the next
// parts hold at most half of it, and a server that takes smaller bodies gets every chip.
TEST_F(SyncTest, ATooLargeReplyBringsNoIdenticalRetry) {
  constexpr size_t kTakes = 100000;  // the bodies this server takes
  ScriptedServer small([](Connection& c) {
    const std::string got = c.read_request();
    c.send(body_of(got).size() > kTakes ? "HTTP/1.0 413 Payload Too Large\r\n\r\n" : ok("<ob/>"));
  });
  xml_update_url_base = small.url("/update");
  start_game(true);
  ASSERT_TRUE(update_until_exchange(1));
  handle_reply();
  constexpr int kChips = 3000;  // about 190 KB: one part, but more than the server takes
  std::set<int> made;
  for (int id = 1; id <= kChips; ++id) {
    add_chip((id % 141) / 200.0, (id / 141 % 141) / 200.0, id, 3);
    made.insert(id);
  }
  std::set<int> taken;
  for (int exchange = 0; exchange < 10 && taken != made; ++exchange) {
    ASSERT_TRUE(update_until_exchange());
    handle_reply();
    const std::vector<std::string> all = small.requests();
    const std::string body = body_of(all.back());
    if (body.size() <= kTakes) {
      TiXmlDocument doc;
      parse(doc, body);
      const std::set<int> ids = listed_ids(doc, "set");
      taken.insert(ids.begin(), ids.end());
    } else if (all.size() >= 2) {
      EXPECT_NE(body, body_of(all[all.size() - 2]));
    }
  }
  const std::vector<std::string> all = small.requests();
  for (size_t n = 1; n + 1 < all.size(); ++n) {
    if (body_of(all[n]).size() > kTakes) {
      EXPECT_LE(body_of(all[n + 1]).size(), body_of(all[n]).size() / 2) << n;
    }
  }
  EXPECT_EQ(taken, made);
  go_offline();
}
