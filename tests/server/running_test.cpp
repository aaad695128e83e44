// running_test.cpp: the board server running in this process on 127.0.0.1, reached through
// the project's own HTTP client: exact replies, two players merging, hostile peers refused
// with nothing applied, idle, trickling and crowding peers that cannot hold it, and a board
// file that fails or is locked elsewhere.
#include <sqlite3.h>

#include <algorithm>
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

// count query arguments "a0=x&a1=x&...".
std::string arguments(int count) {
  std::string text;
  for (int i = 0; i < count; i++) text += (i ? "&a" : "a") + std::to_string(i) + "=x";
  return text;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Looks at cond every 5 ms until it holds or ms milliseconds have passed.
template <typename F>
bool eventually(F cond, int ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  while (!cond()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::string chip(int id, double x) {
  return "<c x=\"" + std::to_string(x) + "\" y=\"0.5\" i=\"" + std::to_string(id) + "\" p=\"1\" />";
}

// The reply body of a raw exchange: everything after the headers.
std::string body_of(const std::string& raw_reply) {
  const size_t at = raw_reply.find("\r\n\r\n");
  return at == std::string::npos ? "" : raw_reply.substr(at + 4);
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

// Cookies written as the board counts its revisions (server_fixture.h): the first GET's
// "time" is the board's origin.
TEST_F(RunningServer, FirstGetPutAndPollGetTheirExactReplies) {
  client_reply r = get();
  ASSERT_EQ(r.status, 200);
  const revision origin = std::stoll(attribute_value(r.body, "time"));
  EXPECT_GT(origin, 0);
  EXPECT_EQ(without_origin(r.body, origin), kWholeEmpty);
  r = put(upload("0", "<board tempo=\"0.5\"><set>" + kChip + chip(8, 0.125) +
                          "</set><del><c i=\"8\" /><c i=\"9\" /></del></board>"));
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(without_origin(r.body, origin), "<ob time=\"4\"><board tempo=\"0.5\"><set>" + kChip +
                                                "</set><del><c i=\"8\" /></del></board></ob>");
  r = put(with_origin(upload("4", ""), origin));
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(without_origin(r.body, origin), "<ob time=\"4\" />");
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
      {"two different lengths",
       "PUT /update HTTP/1.0\r\nContent-length: 5\r\nContent-Length: 50\r\n\r\n<ob/>", 400},
      {"two different lengths, the longer first",
       "PUT /update HTTP/1.0\r\ncontent-length: 50\r\nContent-length: 5\r\n\r\n<ob/>", 400},
      {"three lengths, the first again last",
       "PUT /update HTTP/1.0\r\nContent-length: 5\r\nContent-length: 50\r\nContent-length: 5\r\n\r\n"
       "<ob/>", 400},
      {"two equal lengths", "PUT /update HTTP/1.0\r\nContent-length: 5\r\nContent-length: 5\r\n\r\n<ob/>",
       200},
      {"a length and chunked",
       "PUT /update HTTP/1.1\r\nHost: x\r\nContent-length: 5\r\nTransfer-Encoding: chunked\r\n\r\n"
       "5\r\n<ob/>\r\n0\r\n\r\n", 400},
      {"chunked and a length",
       "PUT /update HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nContent-length: 13\r\n\r\n"
       "5\r\n<ob/>\r\n0\r\n\r\n", 400},
      {"200 query arguments", "GET /update?" + arguments(200) + " HTTP/1.0\r\n\r\n", 200},
      {"500 query arguments", "GET /update?" + arguments(500) + " HTTP/1.0\r\n\r\n", 414},
      {"3,000 query arguments", "GET /update?" + arguments(3000) + " HTTP/1.0\r\n\r\n", 414},
      {"3,000 query arguments with a body",
       "PUT /update?" + arguments(3000) + " HTTP/1.0\r\nContent-length: 5\r\n\r\n<ob/>", 414},
      {"a header of 100 kB", "GET /update HTTP/1.0\r\nX: " + std::string(100000, 'x') + "\r\n\r\n", 431},
      {"chunked body over the limit",
       "PUT /update HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" +
           std::string("100000\r\n") + std::string(0x100000, 'a') + "\r\n" +
           std::string("100000\r\n") + std::string(0x100000, 'a') + "\r\n" +
           std::string("100000\r\n") + std::string(0x100000, 'a') + "\r\n" +
           std::string("100000\r\n") + std::string(0x100000, 'a') + "\r\n" +
           std::string("100000\r\n") + std::string(0x100000, 'a') + "\r\n0\r\n\r\n",
       413},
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
  const std::string cookie = attribute_value(board, "time");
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
      {"only bad chips and bad tempos", upload(cookie, "<board tempo=\"5\"><set>" + bad_chips + "</set></board>"), 200},
      {"a tempo that is not finite", upload(cookie, "<board tempo=\"inf\" />"), 200},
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
      EXPECT_EQ(r.body, "<ob time=\"" + cookie + "\" />") << c.name;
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
  options.address_limit = 300;  // all of them in: the time-out is what cuts them off
  start(options);
  std::vector<std::unique_ptr<raw_peer>> idle, trickling;
  for (int i = 0; i < 200; i++) idle.push_back(std::make_unique<raw_peer>(port_, "127.0.0.2"));
  for (int i = 0; i < 50; i++) trickling.push_back(std::make_unique<raw_peer>(port_, "127.0.0.2"));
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
    // Against connections held by the peers: the put would wait in the backlog for seconds.
    EXPECT_LT(took, 1.0) << i;
  }
  int cut_off = 0;
  for (auto& peer : idle) cut_off += peer->closed_within(6000);
  stop = true;
  trickler.join();
  EXPECT_EQ(cut_off, 200);
  EXPECT_EQ(get().status, 200);
}

// At the limit a new connection from another address closes the connection of the crowding
// address that has been idle longest, and is served: a crowd cannot keep a player out. (The
// daemon's one thread takes the connections in the order they were opened; the holders send
// nothing, since one that has sent bytes would go after every idle one.)
TEST_F(RunningServer, AtTheConnectionLimitTheLongestIdleConnectionMakesRoom) {
  server_stop();
  server_options options;
  options.connection_limit = 8;
  start(options);
  std::vector<std::unique_ptr<raw_peer>> holding;
  auto hold_one = [&] { holding.push_back(std::make_unique<raw_peer>(port_, "127.0.0.2")); };
  for (int i = 0; i < 8; i++) hold_one();
  for (size_t round = 0; round < 4; round++) {
    const auto start = Clock::now();
    EXPECT_EQ(get().status, 200) << round;
    // Against a full server that makes no room: the poll would wait for a timeout (10 s).
    EXPECT_LT(seconds_since(start), 1.0) << round;
    EXPECT_TRUE(holding[round]->closed_within(2000)) << round;
    for (size_t later = round + 1; later < holding.size(); later++)
      EXPECT_FALSE(holding[later]->closed_within(0)) << round << ", " << later;
    hold_one();  // the limit is full again
  }
}

// The budget counts the body bytes that arrived: a peer that has sent about 900 of them leaves
// no room for a body of 250, one that only announced as many leaves it.
// NOTE: now and then libmicrohttpd hands none of a body to the handler when the body came in
// one read with its headers; the holder is then replaced by a fresh one (at most five).
TEST_F(RunningServer, BodiesBeyondTheBudgetAreRefusedUntilItIsFree) {
  server_stop();
  server_options options;
  options.body_budget = 1000;
  start(options);
  raw_peer announcer(port_);
  announcer.send("PUT /update HTTP/1.0\r\nContent-length: 950\r\n\r\n<ob>");
  EXPECT_EQ(put(upload("", "") + std::string(250, ' ')).status, 200);
  const std::string body = upload("", "<board><set>" + kChip + "</set></board>") +
                           std::string(200, ' ');
  std::unique_ptr<raw_peer> holder;
  client_reply r;
  for (int holders = 0; holders < 5 && r.status != 503; holders++) {
    holder = std::make_unique<raw_peer>(port_);
    holder->send("PUT /update HTTP/1.0\r\nContent-length: 950\r\n\r\n<ob>" + std::string(850, ' '));
    // Until the holder's bytes count; each round it sends one more (never the whole body), so
    // that the daemon has something new to read.
    const auto deadline = Clock::now() + std::chrono::seconds(1);
    int more = 0;
    do {
      if (more++ < 45) holder->send(" ");
      r = put(body);
    } while (r.status == 200 && Clock::now() < deadline);
  }
  EXPECT_EQ(r.status, 503);
  holder.reset();
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  do r = put(body); while (r.status != 200 && Clock::now() < deadline);
  EXPECT_EQ(r.status, 200);
}

// A body of 300 bytes begins while the budget of 1,000 is free (its sender waits for the
// daemon's "100 Continue"); three others then come nearly whole, and its bytes no longer fit
// beside theirs: it is read to its end and answered 503, and the three are answered 200 once
// they are in.
TEST_F(RunningServer, ABodyWhoseBytesComeOnceTheBudgetIsFullGets503) {
  server_stop();
  server_options options;
  options.body_budget = 1000;
  start(options);
  const std::string body = upload("", "") + std::string(300 - upload("", "").size(), ' ');
  raw_peer late(port_, "127.0.0.2");
  late.send("PUT /update HTTP/1.1\r\nHost: x\r\nContent-length: 300\r\nExpect: 100-continue\r\n\r\n");
  ASSERT_NE(late.read_until("100 Continue\r\n\r\n", 5000).find("100 Continue"), std::string::npos);
  std::vector<std::unique_ptr<raw_peer>> holders;
  size_t sent = 250;
  for (int i = 0; i < 3; i++) {
    holders.push_back(std::make_unique<raw_peer>(port_, "127.0.0.2"));
    holders.back()->send("PUT /update HTTP/1.0\r\nContent-length: 300\r\n\r\n" +
                         body.substr(0, sent));
  }
  // Until the three's bytes count (750 held): a body of 251 from their address, which holds
  // the most, is then refused at once. The probe sends none of its body, so that it takes nothing from the budget; each round the three
  // send one more byte, never the last, so that the daemon has something new to read.
  auto full = [&] {
    raw_peer probe(port_, "127.0.0.2");
    probe.send("PUT /update HTTP/1.0\r\nContent-length: 251\r\n\r\n");
    return status_of(probe.read_all(200)) == 503;
  };
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (!full() && sent < body.size() - 1 && Clock::now() < deadline) {
    for (auto& holder : holders) holder->send(body.substr(sent, 1));
    sent++;
  }
  ASSERT_TRUE(full());
  late.send(body);
  EXPECT_EQ(status_of(late.read_all(5000)), 503);
  for (auto& holder : holders) {
    holder->send(body.substr(sent));
    EXPECT_EQ(status_of(holder->read_all(5000)), 200);
  }
  EXPECT_EQ(put(body).status, 200);
}

// Sixteen peers announce bodies of the largest size, 64 MiB together, and send a byte now
// and then: the bytes they sent are all they hold, and a player's small PUTs go through.
TEST_F(RunningServer, PeersAnnouncingWholeBodiesAndTricklingThemLeaveTheBudgetToOthers) {
  std::vector<std::unique_ptr<raw_peer>> tricklers;
  for (int i = 0; i < 16; i++) {
    tricklers.push_back(std::make_unique<raw_peer>(port_, "127.0.0.2"));
    ASSERT_TRUE(tricklers.back()->send("PUT /update HTTP/1.0\r\nContent-length: " +
                                       std::to_string(kMaxBodyBytes) + "\r\n\r\n<"));
  }
  const std::string small = upload("", "<board><set>" + kChip + "</set></board>");
  ASSERT_LT(small.size(), 100u);
  for (int round = 0; round < 10; round++) {
    for (auto& peer : tricklers) EXPECT_TRUE(peer->send(" ")) << round;
    EXPECT_EQ(put(small).status, 200) << round;
  }
}

// A body without a length is refused once it grows past 4 MiB, and what it held goes back to
// the budget then, while the rest of it is still arriving: beside it, with a budget of 6 MiB
// that one address may take whole, a PUT of 1 MiB from another address gets 200. (Held until
// its end, the body would keep 5.5 MiB of the 6.)
TEST_F(RunningServer, AChunkedBodyPastTheLimitGivesBackWhatItHeldWhileItStillArrives) {
  server_stop();
  server_options options;
  options.body_budget = 6u << 20;
  options.address_body_budget = 6u << 20;
  start(options);
  raw_peer chunked(port_, "127.0.0.2");
  ASSERT_TRUE(chunked.send("PUT /update HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"));
  const std::string piece = "10000\r\n" + std::string(0x10000, ' ') + "\r\n";  // 64 KiB
  auto send_mib = [&](int sixteenths) {
    for (int i = 0; i < sixteenths; i++) ASSERT_TRUE(chunked.send(piece));
  };
  send_mib(56);  // 3.5 MiB
  // Until the server has taken those bytes: they are held, below the limit.
  ASSERT_TRUE(eventually([] { return server_body_held() >= (7u << 19); }, 5000))
      << server_body_held();
  send_mib(32);  // 5.5 MiB in all, and no end yet
  EXPECT_TRUE(eventually([] { return server_body_held() == 0; }, 5000)) << server_body_held();
  EXPECT_EQ(put(upload("", "") + std::string(1u << 20, ' ')).status, 200);
  ASSERT_TRUE(chunked.send("0\r\n\r\n"));
  EXPECT_EQ(status_of(chunked.read_all(5000)), 413);
  EXPECT_EQ(server_body_held(), 0u);
}

// 600 peers on 127.0.0.2 open connections and trickle header bytes: that address holds only
// its own share of the connections, and the player on 127.0.0.1 is answered within a second.
TEST_F(RunningServer, SlowPeersFromOneAddressCannotLockOutAnother) {
  std::vector<std::unique_ptr<raw_peer>> slow;
  for (int i = 0; i < 600; i++) {
    slow.push_back(std::make_unique<raw_peer>(port_, "127.0.0.2"));
    slow.back()->send("G");
  }
  for (int round = 0; round < 5; round++) {
    for (auto& peer : slow) peer->send("E");
    const auto start = Clock::now();
    const client_reply r = get();
    EXPECT_EQ(r.status, 200) << round;
    // Against one address holding every connection: the poll would wait for a timeout (10 s).
    EXPECT_LT(seconds_since(start), 1.0) << round;
  }
  // NOTE: the peers beyond the address's share are closed as the daemon takes them, and on a
  // busy machine it may not have taken them all yet; 5 s guards against their never closing.
  int open = 0;
  EXPECT_TRUE(eventually(
      [&] {
        open = 0;
        for (auto& peer : slow) open += !peer->closed_within(0);
        return open <= int(server_options().address_limit);
      },
      5000))
      << open;
}

// A request that takes longer than its deadline to arrive is cut off, however steadily its
// bytes come; one that arrives slowly but in time is answered.
TEST_F(RunningServer, ARequestMustArriveWholeWithinItsDeadline) {
  server_stop();
  server_options options;
  options.request_deadline = 1;
  options.connection_timeout = 10;
  start(options);
  raw_peer in_time(port_, "127.0.0.2");
  raw_peer trickler(port_, "127.0.0.2");
  const std::string request = "GET /update HTTP/1.0\r\n\r\n";
  const auto start = Clock::now();
  bool cut = false;
  for (size_t i = 0; i < 60 && !cut; i++) {
    if (i < 5) in_time.send(request.substr(i * 6, i < 4 ? 6 : std::string::npos));
    cut = !trickler.send("X") || trickler.closed_within(50);
  }
  const double took = seconds_since(start);
  EXPECT_TRUE(cut);
  // Against a cut before the 1 s deadline, and a deadline not kept (the trickle lasts 3 s).
  EXPECT_GT(took, 0.9);
  EXPECT_LT(took, 2.5);
  EXPECT_EQ(status_of(in_time.read_all(2000)), 200);
}

// A request's deadline is for its arrival: a peer that reads a whole board of about 8 MB (a
// reply's bound, with sample names printed six bytes a byte) at 3.2 MB/s at most, for longer
// than the deadline, still gets all of it. (The kernel takes no more than 4 MB of it at once.)
TEST_F(RunningServer, ASlowReaderOfALongReplyIsNotCutByTheRequestDeadline) {
  server_stop();
  {
    board_store store(folder_.file("board.db"));
    const std::string name(kMaxSampleBytes, '"');
    std::string escaped;
    for (char ch : name) escaped += ch == '"' ? "&quot;" : std::string(1, ch);
    for (int first = 1; first <= 6000; first += 2000) {
      std::string chips;
      for (int id = first; id < first + 2000; id++)
        chips += "<c x=\"0.5\" y=\"0.5\" i=\"" + std::to_string(id) + "\" s=\"" + escaped + "\" />";
      ::put(store, upload("", "<board><set>" + chips + "</set></board>"));
    }
    ASSERT_EQ(store.chip_count(), 6000);
  }
  server_options options;
  options.request_deadline = 1;
  start(options);
  raw_peer reader(port_, "127.0.0.1", 8192);
  ASSERT_TRUE(reader.send("GET /update HTTP/1.0\r\n\r\n"));
  const auto start = Clock::now();
  const std::string reply = reader.read_slowly(16384, 5, 20000);
  const double took = seconds_since(start);
  const size_t length_at = reply.find("Content-Length: ");
  ASSERT_NE(length_at, std::string::npos);
  EXPECT_EQ(status_of(reply), 200);
  EXPECT_GT(body_of(reply).size(), 7000000u);
  EXPECT_EQ(body_of(reply).size(), size_t(std::atol(reply.c_str() + length_at + 16)));
  EXPECT_GT(took, 2.0 * options.request_deadline);  // the deadline fell while it was read
}

// A chip with 40,000 attributes is refused at once, and a poll beside it is answered at once.
TEST_F(RunningServer, AChipWithTensOfThousandsOfAttributesIsRefusedQuickly) {
  std::string attributes;
  for (int i = 0; i < 40000; i++) attributes += " a" + std::to_string(i) + "=\"\"";
  const std::string body = "<ob><board><set><c x=\"0\" y=\"0\" i=\"1\" p=\"0\"" + attributes +
                           " /></set></board></ob>";
  raw_peer attacker(port_);
  const auto start = Clock::now();
  ASSERT_TRUE(attacker.send("PUT /update HTTP/1.0\r\nContent-length: " +
                            std::to_string(body.size()) + "\r\n\r\n" + body));
  const client_reply poll = put(upload("0", ""));
  EXPECT_EQ(poll.status, 200);
  // Against parsing the chip, which takes TinyXML about 10 s, before the poll is answered.
  EXPECT_LT(seconds_since(start), 1.0);
  const int status = status_of(attacker.read_all(1000));
  EXPECT_GE(status, 400);
  EXPECT_LT(status, 500);
  EXPECT_LT(seconds_since(start), 1.0);
}

// What the polls beside one long request saw.
struct long_beside {
  std::string answered;  // the long request's raw reply
  int polls = 0;
  double slowest = 0.0;  // seconds, of the polls
  double took = 0.0;     // seconds, until the long request's reply began
};

// Sends a PUT of body from a connection of its own, and polls (poll() gives a status) until its
// reply begins, within 20 s.
template <typename Poll>
long_beside polls_beside_long(int port, const std::string& body, Poll poll) {
  long_beside r;
  raw_peer heavy(port);
  const auto sent = Clock::now();
  EXPECT_TRUE(heavy.send("PUT /update HTTP/1.0\r\nContent-length: " + std::to_string(body.size()) +
                         "\r\n\r\n" + body));
  const auto give_up = Clock::now() + std::chrono::seconds(20);
  while (r.answered.empty() && r.polls < 2000 && Clock::now() < give_up) {
    const auto start = Clock::now();
    EXPECT_EQ(poll(), 200);
    r.slowest = std::max(r.slowest, seconds_since(start));
    r.polls++;
    r.answered += heavy.read_all(0);
  }
  r.took = seconds_since(sent);
  r.answered += heavy.read_all(5000);
  return r;
}

// A 4 MiB body that takes long to read holds up none of the polls beside it: the body is read
// off the daemon's thread. The bound is a share of the long request's own time, so that it
// holds however fast the machine runs: a poll held up behind the body would wait for nearly
// all of that time, and one beside it waits only while the board's lock is held to store the
// body's 1,000 chips.
using RunningServerTimed = RunningServer;
TEST_F(RunningServerTimed, ALongBodyHoldsUpNoOtherRequest) {
  const std::string name(kMaxSampleBytes, 'n');
  std::string chips;
  for (int n = 0; chips.size() < kMaxBodyBytes - 400; n++)
    chips += "<c x=\"0.5\" y=\"0.5\" i=\"" + std::to_string(1 + n % 1000) + "\" s=\"" + name +
             "\" p=\"3\" />";
  const long_beside r = polls_beside_long(port_, upload("", "<board><set>" + chips + "</set></board>"),
                                          [&] { return get().status; });
  EXPECT_EQ(status_of(r.answered), 200);
  EXPECT_GT(r.polls, 1);
  EXPECT_LT(r.slowest, 0.5 * r.took) << r.polls << " polls";
}

// Peers of one address asking from "0" for a long reply and never reading it hold no more
// than their address's share of the reply budget: past it, they get 503 at once. A player on
// another address asking the same, with the whole budget taken, gets its reply whole (room is
// made by closing one of theirs), and a poll beside them is answered.
TEST_F(RunningServer, RepliesNeverReadHoldOnlyTheirAddressesShare) {
  std::string name;  // kMaxSampleBytes of '&', as sent: each prints as five bytes
  for (size_t i = 0; i < kMaxSampleBytes; i++) name += "&amp;";
  // As many chips as one reply holds of them, in two bodies: a reply of some 6.8 MB, more
  // than the kernel takes of it for a peer that reads nothing (its send buffer holds 4 MB at
  // most), so that it stays waiting to be sent.
  for (int id = 1; id <= 5200;) {
    std::string chips;
    for (const int end = id + 2600; id < end; id++)
      chips += "<c x=\"0.5\" y=\"0.5\" i=\"" + std::to_string(id) + "\" s=\"" + name +
               "\" p=\"3\" />";
    ASSERT_EQ(put(upload("", "<board><set>" + chips + "</set></board>")).status, 200);
  }
  const size_t reply_bytes = get().body.size();  // about as long as the reply from "0"
  ASSERT_GT(reply_bytes, 5000u * 5 * kMaxSampleBytes);
  server_stop();
  server_options options;
  options.reply_budget = options.address_reply_budget = 4 * reply_bytes + reply_bytes / 2;
  start(options);

  const std::string body = "<ob last=\"0\" />";
  const std::string from_zero = "PUT /update HTTP/1.0\r\nContent-length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
  std::vector<std::unique_ptr<raw_peer>> crowd;
  for (int i = 0; i < 8; i++) {
    crowd.push_back(std::make_unique<raw_peer>(port_, "127.0.0.2", 4096));
    ASSERT_TRUE(crowd.back()->send(from_zero));
  }
  int answered = 0, refused = 0;
  for (auto& peer : crowd) {
    const int status = status_of(peer->read_until("\r\n", 5000));
    answered += status == 200;
    refused += status == 503;
  }
  EXPECT_EQ(answered, 4);
  EXPECT_EQ(refused, 4);
  raw_peer player(port_);
  ASSERT_TRUE(player.send(from_zero));
  const std::string whole = player.read_all(10000);
  EXPECT_EQ(status_of(whole), 200);
  EXPECT_GE(body_of(whole).size(), reply_bytes - 100);
  EXPECT_EQ(get().status, 200);
}

// Players on several threads change the board at once (raw peers: the client has one
// exchange at a time): every change is kept, each with its own revision, and every reply is
// a board document.
TEST_F(RunningServer, PlayersExchangingAtOnceLoseNothing) {
  constexpr int kPlayers = 4, kChanges = 25;
  const revision origin = std::stoll(attribute_value(get().body, "time"));
  std::atomic<int> answered{0};
  std::vector<std::thread> players;
  for (int p = 0; p < kPlayers; p++) {
    players.emplace_back([&, p] {
      for (int n = 0; n < kChanges; n++) {
        const int id = 1 + p * kChanges + n;
        const std::string body = upload("", "<board><set>" + chip(id, 0.001 * id) + "</set></board>");
        raw_peer changer(port_), poller(port_);
        changer.send("PUT /update HTTP/1.0\r\nContent-length: " + std::to_string(body.size()) +
                     "\r\n\r\n" + body);
        poller.send("GET /update HTTP/1.0\r\n\r\n");
        const std::string changed = changer.read_all(5000), polled = poller.read_all(5000);
        board_request back;
        answered += status_of(changed) == 200 && read_request(body_of(changed), back) &&
                    status_of(polled) == 200 && read_request(body_of(polled), back);
      }
    });
  }
  for (std::thread& t : players) t.join();
  EXPECT_EQ(answered.load(), kPlayers * kChanges);
  player fresh;
  fresh.apply(get().body);
  EXPECT_EQ(fresh.chips.size(), size_t(kPlayers * kChanges));
  EXPECT_EQ(fresh.last, std::to_string(origin + kPlayers * kChanges));
}

// The board file as another program may leave it: a trigger that refuses one chip's insert
// fails the whole request (500, nothing kept), and a write lock held for 300 ms is waited for.
TEST_F(RunningServer, AFailingStatementKeepsNothingAndALockHeldAWhileIsWaitedFor) {
  ASSERT_EQ(put(upload("", "<board><set>" + chip(1, 0.1) + "</set></board>")).status, 200);
  const std::string board = get().body;
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(folder_.file("board.db").c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other,
                         "CREATE TRIGGER refuse_three BEFORE INSERT ON chips WHEN NEW.id = 3"
                         " BEGIN SELECT RAISE(ABORT, 'chip 3 refused'); END;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  const std::string changes = upload("1", "<board tempo=\"0.7\"><set>" + chip(2, 0.2) + chip(3, 0.3) +
                                              chip(4, 0.4) + "</set><del><c i=\"1\" /></del></board>");
  EXPECT_EQ(put(changes).status, 500);
  EXPECT_EQ(get().body, board);
  ASSERT_EQ(sqlite3_exec(other, "DROP TRIGGER refuse_three", nullptr, nullptr, nullptr), SQLITE_OK);

  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  std::thread release([other] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the lock held elsewhere
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  });
  const auto start = Clock::now();
  const client_reply r = put(changes);
  const double took = seconds_since(start);
  release.join();
  sqlite3_close(other);
  EXPECT_EQ(r.status, 200);
  EXPECT_GE(took, 0.25) << "the put must have waited for the lock held elsewhere";
  player fresh;
  fresh.apply(get().body);
  EXPECT_EQ(fresh.chips, (std::map<int, double>{{2, 0.2}, {3, 0.3}, {4, 0.4}}));
}

}  // namespace

// Connections that the server shuts for being beyond their address's share are closed by the
// daemon after it, perhaps after every other connection of that address: the address's record
// must outlive them. Under AddressSanitizer this shows a record freed while a connection that
// was shut still named it.
TEST_F(RunningServer, ConnectionsShutByTheServerAndThoseTheirPeerClosesEndInAnyOrder) {
  server_stop();
  server_options options;
  options.address_limit = 2;
  start(options);
  for (int round = 0; round < 200; round++) {
    std::vector<std::unique_ptr<raw_peer>> peers;
    for (int i = 0; i < 4; i++) peers.push_back(std::make_unique<raw_peer>(port_, "127.0.0.2"));
  }
  EXPECT_EQ(get().status, 200);
}
