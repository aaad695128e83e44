// hostile_server_test.cpp: the real program online with a hostile or slow board server on
// 127.0.0.1 that the test starts itself: whatever the server sends, Esc still ends the program
// within 10 s, a big board through a slow link is loaded whole, and a server that seems to
// lose its history at every exchange gets the whole board once per exchange period, not every
// frame.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "net/scripted_server.h"

namespace {

int ms_since(std::chrono::steady_clock::time_point t) {
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - t)
                              .count());
}

// A board reply whose one chip carries `extra` attributes beyond its own five.
std::string reply_with_attributes(int extra) {
  std::string chip = "<c x=\"0.1\" y=\"0.1\" i=\"1\" p=\"0\"";
  for (int i = 0; i < extra; i++) chip += " a" + std::to_string(i) + "=\"0\"";
  const std::string body = "<ob time=\"1\"><board><set>" + chip + "/></set></board></ob>";
  return "HTTP/1.0 200 OK\r\nContent-length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A 200 reply carrying body.
std::string ok(const std::string& body) {
  return "HTTP/1.0 200 OK\r\nContent-length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The "last" a request's body sends, or -1 when it sends none (the first exchange, a GET).
long last_sent(const std::string& request) {
  const size_t at = request.find("last=\"");
  return at == std::string::npos ? -1 : std::strtol(request.c_str() + at + 6, nullptr, 10);
}

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

// The arm is not drawn while the first server reply is awaited; on an empty board only the
// arm crosses the arm's circle.
bool arm_drawn(const e2e::Image& shot) { return e2e::white_on_arm_circle(shot).size() >= 2; }

}  // namespace

TEST(HostileServer, AReplyWith80000AttributesLetsTheGameQuitWithin10sOfEsc) {
  const std::string reply = reply_with_attributes(80000);
  std::atomic<int> replies{0};
  ScriptedServer server([&](Connection& c) {
    c.read_request();
    if (c.send(reply)) replies.fetch_add(1);
  });
  e2e::App app;
  ASSERT_NO_FATAL_FAILURE(e2e::go_online(app, server.url("/update")));
  // The program has the whole reply: its exchange is now reading it.
  ASSERT_TRUE(e2e::eventually([&] { return replies.load() >= 1; }, 10000));
  const auto esc = std::chrono::steady_clock::now();
  app.key("Escape");
  EXPECT_EQ(app.wait_exit(12000), 0);
  // Against a quit held by the parse of the reply, which takes TinyXML tens of seconds: the
  // quit's own bound is 8 s.
  EXPECT_LT(ms_since(esc), 10000);
}

TEST(HostileServer, ABigBoardThroughASlowLinkIsLoadedWhole) {
  // 765 KB at 150 KB/s, for every exchange: each reply takes about 5 s to arrive, and is never
  // silent for long. A reply cut short would leave the player loading for ever.
  const std::string reply = ok("<ob time=\"1\"><!--" + std::string(765000, 'x') + "--></ob>");
  std::atomic<int> whole{0};
  ScriptedServer server([&](Connection& c) {
    c.read_request();
    for (size_t at = 0; at < reply.size(); at += 15000) {
      if (!c.send(reply.substr(at, 15000))) return;
      if (at + 15000 >= reply.size()) whole.fetch_add(1);
      else if (!c.pause(100)) return;
    }
  });
  e2e::App app;
  ASSERT_NO_FATAL_FAILURE(e2e::go_online(app, server.url("/update")));
  int whole_at_load = 0;
  ASSERT_TRUE(e2e::eventually([&] {
    if (!arm_drawn(app.screenshot())) return false;
    whole_at_load = whole.load();  // the replies sent whole before that picture was taken
    return true;
  }, 30000));
  EXPECT_GE(whole_at_load, 1);
  const auto esc = std::chrono::steady_clock::now();
  app.key("Escape");
  EXPECT_EQ(app.wait_exit(12000), 0);
  // Against a quit that waits for the slow replies in flight beyond its own bound of 8 s.
  EXPECT_LT(ms_since(esc), 10000);
}

// A server (a proxy, two servers behind one address) that answers every request from one
// revision below the "last" it was sent: each reply shows a lost history. The player sends its
// whole board up again, once at once and then once per exchange period, for as long as it
// stays online.
TEST(HostileServer, AServerThatAlwaysLosesItsHistoryGetsTheWholeBoardOncePerPeriod) {
  constexpr int kChips = 60;
  std::string chips;
  for (int id = 1; id <= kChips; id++)
    chips += "<c x=\"" + std::to_string(0.004 * id) + "\" y=\"0.1\" i=\"" + std::to_string(id) +
             "\" p=\"3\"/>";
  std::mutex mutex;
  std::vector<std::chrono::steady_clock::time_point> arrivals;  // under mutex
  ScriptedServer server([&](Connection& c) {
    const std::string request = c.read_request();
    {
      std::lock_guard<std::mutex> guard(mutex);
      arrivals.push_back(std::chrono::steady_clock::now());
    }
    const long last = last_sent(request);
    c.send(last < 0 ? ok("<ob time=\"1000000\"><board><set>" + chips + "</set></board></ob>")
                    : ok("<ob time=\"" + std::to_string(last - 1) + "\"/>"));
  });
  auto arrived = [&] {
    std::lock_guard<std::mutex> guard(mutex);
    return arrivals;
  };
  e2e::App app;
  ASSERT_NO_FATAL_FAILURE(e2e::go_online(app, server.url("/update")));
  // The first upload, a poll, gets the first reply that shows a lost history.
  ASSERT_TRUE(e2e::eventually([&] { return arrived().size() >= 2; }, 30000));
  const auto from = arrived()[1];
  e2e::sleep_ms(15000);
  int in_window = 0;
  for (const auto& at : arrived())
    if (at >= from && at < from + std::chrono::seconds(15)) in_window++;
  // NOTE: the bound guards against the whole board going up every frame (hundreds of requests
  // in 15 s). Exchanges come 80 frames apart, and a frame takes at least 12 ms, so about one a
  // second at the most, plus the whole board's first upload at once; a slower or loaded machine
  // draws fewer frames and makes fewer requests.
  EXPECT_LE(in_window, 30) << "requests in 15 s";
  std::printf("requests in 15 s: %d (at most 30)\n", in_window);
  // The player still exchanges, each time with the whole board.
  const size_t seen = arrived().size();
  ASSERT_TRUE(e2e::eventually([&] { return arrived().size() > seen; }, 60000));
  const std::vector<std::string> requests = server.requests();
  EXPECT_EQ(count_of(requests[seen], "<c "), kChips);
  app.key("Escape");
  EXPECT_EQ(app.wait_exit(12000), 0);
}
