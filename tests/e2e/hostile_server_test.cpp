// hostile_server_test.cpp: the real program online with a hostile or slow board server on
// 127.0.0.1 that the test starts itself: whatever the server sends, Esc still ends the program
// within 10 s, and a big board through a slow link is loaded whole.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>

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
