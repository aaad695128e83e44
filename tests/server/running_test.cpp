// running_test.cpp: the board server running in this process on 127.0.0.1, reached through
// the project's own HTTP client: exact replies, two players merging, hostile peers refused
// with nothing applied, and idle, trickling and crowding peers that cannot hold it.
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <thread>

#include "running_fixture.h"
#include "server/merge.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string kWholeEmpty = "<ob time=\"0\"><board tempo=\"0.4\" /></ob>";
const std::string kChip = "<c x=\"0.5\" y=\"0.25\" i=\"7\" p=\"3\" />";

std::string chip(int id, double x) {
  return "<c x=\"" + std::to_string(x) + "\" y=\"0.5\" i=\"" + std::to_string(id) + "\" p=\"1\" />";
}

// A player's board as the client keeps it: chips by id, and the cookie it sends back.
struct player {
  std::map<int, double> chips;  // id -> x
  std::string last;

  // Applies a reply the way the client does: the cookie, then "set", then "del".
  void apply(const std::string& reply) {
    board_request r;
    ASSERT_TRUE(read_request(reply, r)) << reply;
    const size_t at = reply.find("time=\"") + 6;
    last = reply.substr(at, reply.find('"', at) - at);
    for (const stored_chip& c : r.set) chips[c.id] = c.x;
    for (int id : r.del) chips.erase(id);
  }
};

TEST_F(RunningServer, FirstGetPutAndPollGetTheirExactReplies) {
  client_reply r = get();
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body, kWholeEmpty);
  r = put(upload("0", "<board tempo=\"0.5\"><set>" + kChip + chip(8, 0.125) +
                          "</set><del><c i=\"8\" /><c i=\"9\" /></del></board>"));
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "<ob time=\"4\"><board tempo=\"0.5\"><set>" + kChip +
                        "</set><del><c i=\"8\" /></del></board></ob>");
  r = put(upload("4", ""));
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "<ob time=\"4\" />");
}

TEST_F(RunningServer, TwoPlayersExchangingInTurnSeeEachOthersChangesAndConverge) {
  player a, b;
  a.apply(get().body);
  b.apply(get().body);
  a.apply(put(upload(a.last, "<board><set>" + chip(1, 0.1) + chip(2, 0.2) + "</set></board>")).body);
  b.apply(put(upload(b.last, "<board><set>" + chip(3, 0.3) + "</set></board>")).body);
  EXPECT_EQ(b.chips.count(1) + b.chips.count(2), 2u);  // b sees a's chips
  a.apply(put(upload(a.last, "<board><set>" + chip(3, 0.35) + "</set><del><c i=\"2\" /></del></board>")).body);
  b.apply(put(upload(b.last, "<board><del><c i=\"1\" /></del></board>")).body);
  a.apply(put(upload(a.last, "")).body);
  EXPECT_EQ(a.chips, (std::map<int, double>{{3, 0.35}}));
  EXPECT_EQ(a.chips, b.chips);
  EXPECT_EQ(a.last, b.last);
  player fresh;
  fresh.apply(get().body);
  EXPECT_EQ(fresh.chips, a.chips);
}

// Requests the client never sends, from raw peers: refused (a GET with any query string is
// served), nothing applied, and the server keeps serving.
TEST_F(RunningServer, RawHostileRequestsAreRefusedAndApplyNothing) {
  ASSERT_EQ(put(upload("", "<board><set>" + kChip + "</set></board>")).status, 200);
  const std::string board = get().body;
  const std::string over(kMaxBodyBytes + 1, ' ');
  struct { const char* name; std::string bytes; int status; } cases[] = {
      {"announced body over the limit",
       "PUT /update HTTP/1.0\r\nContent-length: 4194305\r\n\r\n", 413},
      {"body over the limit, sent whole",
       "PUT /update HTTP/1.0\r\nContent-length: 4194305\r\n\r\n" + over, 413},
      {"absurd length", "PUT /update HTTP/1.0\r\nContent-length: 99999999999999999999\r\n\r\n", 413},
      {"any query string", "GET /update?a=b&c&p=1.0.1-m HTTP/1.0\r\n\r\n", 200},
      {"another path", "GET /other HTTP/1.0\r\n\r\n", 404},
      {"the board's path with more", "GET /update/x HTTP/1.0\r\n\r\n", 404},
      {"POST", "POST /update HTTP/1.0\r\nContent-length: 5\r\n\r\n<ob/>", 405},
      {"DELETE", "DELETE /update HTTP/1.0\r\n\r\n", 405},
      {"HEAD", "HEAD /update HTTP/1.0\r\n\r\n", 405},
      {"not HTTP (closed without a reply)", "HELLO\r\n\r\n", 0},
      {"a header of 100 kB", "GET /update HTTP/1.0\r\nX: " + std::string(100000, 'x') + "\r\n\r\n", 431},
      {"chunked body over the limit",
       "PUT /update HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" +
           std::string("100000\r\n") + std::string(0x100000, 'a') + "\r\n" +
           std::string("100000\r\n") + std::string(0x100000, 'a') + "\r\n" +
           std::string("100000\r\n") + std::string(0x100000, 'a') + "\r\n" +
           std::string("100000\r\n") + std::string(0x100000, 'a') + "\r\n" +
           std::string("100000\r\n") + std::string(0x100000, 'a') + "\r\n0\r\n\r\n",
       0},
  };
  for (const auto& c : cases) {
    raw_peer peer(port_);
    ASSERT_TRUE(peer.connected()) << c.name;
    peer.send(c.bytes);
    const int status = status_of(peer.read_all(5000));
    if (c.status == 431) {
      EXPECT_TRUE(status == 431 || status == 413) << c.name << ": " << status;
    } else {
      EXPECT_EQ(status, c.status) << c.name;
    }
    const client_reply after = get();
    EXPECT_EQ(after.status, 200) << c.name;
    EXPECT_EQ(after.body, board) << c.name;
  }
}

// Bodies the client could carry: refused, or their bad parts skipped; nothing applied.
TEST_F(RunningServer, HostileBodiesThroughTheClientApplyNothing) {
  ASSERT_EQ(put(upload("", "<board><set>" + kChip + "</set></board>")).status, 200);
  const std::string board = get().body;
  std::string deep;
  for (int i = 0; i <= kXmlMaxDepth; i++) deep += "<ob>";
  const std::string bad_chips =
      "<c x=\"nan\" y=\"0\" i=\"1\" p=\"0\" /><c x=\"0\" y=\"inf\" i=\"1\" p=\"0\" />"
      "<c y=\"0\" i=\"1\" p=\"0\" /><c x=\"0\" y=\"0\" i=\"one\" p=\"0\" />"
      "<c x=\"0\" y=\"0\" i=\"1\" p=\"1048577\" /><c x=\"0\" y=\"0\" i=\"1\" p=\"x\" />"
      "<c x=\"0\" y=\"0\" i=\"1\" s=\"" + std::string(kMaxSampleBytes + 1, 's') + "\" p=\"0\" />";
  struct { const char* name; std::string body; int status; } cases[] = {
      {"empty", "", 400},
      {"not XML", "hello", 400},
      {"another root", "<board tempo=\"0.9\" />", 400},
      {"cut short", "<ob><board tempo=\"0.9\">", 400},
      {"nested too deep", deep, 400},
      {"a NUL byte", std::string("<ob>\0</ob>", 10), 400},
      {"only bad chips and bad tempos", upload("1", "<board tempo=\"5\"><set>" + bad_chips + "</set></board>"), 200},
      {"a tempo that is not finite", upload("1", "<board tempo=\"inf\" />"), 200},
      {"a body of the limit that is not a document", std::string(kMaxBodyBytes, 'x'), 400},
      {"a body over the limit", std::string(kMaxBodyBytes + 1, 'x'), 413},
  };
  for (const auto& c : cases) {
    const client_reply r = put(c.body);
    if (c.status == 413) {
      // The server answers before the body is read and closes; the client may see its send
      // fail first.
      EXPECT_TRUE(r.status == 413 || r.status == -5 || r.status == -6) << c.name << ": " << r.status;
    } else {
      EXPECT_EQ(r.status, c.status) << c.name;
    }
    if (c.status == 200) {
      EXPECT_EQ(r.body, "<ob time=\"1\" />") << c.name;
    }
    const client_reply after = get();
    EXPECT_EQ(after.status, 200) << c.name;
    EXPECT_EQ(after.body, board) << c.name;
  }
}

// 200 idle peers and 50 that trickle a request a byte at a time: the player's exchanges
// still take under a second each, and the idle peers are cut off after the time-out.
TEST_F(RunningServer, IdleAndTricklingPeersDoNotHoldTheServer) {
  server_stop();
  server_options options;
  options.connection_timeout = 2;
  start(options);
  std::vector<std::unique_ptr<raw_peer>> idle, trickling;
  for (int i = 0; i < 200; i++) idle.push_back(std::make_unique<raw_peer>(port_));
  for (int i = 0; i < 50; i++) trickling.push_back(std::make_unique<raw_peer>(port_));
  std::atomic<bool> stop{false};
  std::thread trickler([&] {
    const std::string request = "PUT /update HTTP/1.0\r\nContent-length: 100000\r\n\r\n" +
                                std::string(100000, ' ');
    for (size_t at = 0; at < request.size() && !stop.load(); at++) {
      for (auto& peer : trickling) peer->send(request.substr(at, 1));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  for (auto& peer : idle) ASSERT_TRUE(peer->connected());
  for (int i = 0; i < 20; i++) {
    const auto start = Clock::now();
    const client_reply r = put(upload("", "<board><set>" + chip(i, 0.01 * i) + "</set></board>"));
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_EQ(r.status, 200) << i;
    EXPECT_LT(took, 1.0) << i;
  }
  int cut_off = 0;
  for (auto& peer : idle) cut_off += peer->closed_within(6000);
  stop = true;
  trickler.join();
  EXPECT_EQ(cut_off, 200);
  EXPECT_EQ(get().status, 200);
}

// At the limit the server stops accepting: a further peer waits, unserved, until a held
// connection goes.
TEST_F(RunningServer, PeersBeyondTheConnectionLimitWaitForAFreeSlot) {
  server_stop();
  server_options options;
  options.connection_limit = 8;
  start(options);
  std::vector<std::unique_ptr<raw_peer>> holding;
  for (int i = 0; i < 8; i++) holding.push_back(std::make_unique<raw_peer>(port_));
  for (auto& peer : holding) peer->send("GET /update HTTP/1.1\r\nHost: x\r\n");
  raw_peer extra(port_);
  ASSERT_TRUE(extra.connected());
  extra.send("GET /update HTTP/1.0\r\n\r\n");
  EXPECT_EQ(extra.read_all(1000), "");
  holding.clear();
  EXPECT_EQ(status_of(extra.read_all(5000)), 200);
}

TEST_F(RunningServer, BodiesBeyondTheBudgetAreRefusedUntilItIsFree) {
  server_stop();
  server_options options;
  options.body_budget = 1000;
  start(options);
  auto holder = std::make_unique<raw_peer>(port_);
  holder->send("PUT /update HTTP/1.0\r\nContent-length: 900\r\n\r\n<ob>");
  const std::string body = upload("", "<board><set>" + kChip + "</set></board>") +
                           std::string(200, ' ');
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  client_reply r;
  do r = put(body); while (r.status == 200 && Clock::now() < deadline);  // until the holder counts
  EXPECT_EQ(r.status, 503);
  holder.reset();
  do r = put(body); while (r.status != 200 && Clock::now() < deadline);
  EXPECT_EQ(r.status, 200);
}

}  // namespace
