// hostile_server_test.cpp: the real program online with a hostile board server on 127.0.0.1
// that the test starts itself: whatever the server sends, Esc still ends the program within
// 10 s.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>

#include "e2e/harness.h"
#include "net/scripted_server.h"

namespace {

constexpr int kOnlineX = 160, kOnlineY = 341;  // the main menu's "Online"

int ms_since(std::chrono::steady_clock::time_point t) {
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - t)
                              .count());
}

// The main menu's "Online": a grey box.
bool main_menu_shown(const e2e::Image& shot) {
  const e2e::Image::Pixel p = shot.at(kOnlineX - 40, kOnlineY);
  return p.r > 60 && p.r < 200 && std::abs(p.r - p.g) < 10 && std::abs(p.r - p.b) < 10;
}

// The server screen's address field: a blue box across the window's middle.
bool server_screen_shown(const e2e::Image& shot) {
  const e2e::Image::Pixel p = shot.at(110, 220);
  return p.b > p.r + 40 && p.b > p.g + 40;
}

// From the main menu: Ctrl + "Online", the address typed over the one shown, Return.
void go_online(e2e::App& app, const std::string& url) {
  ASSERT_TRUE(app.wait_window());
  ASSERT_TRUE(e2e::eventually([&] { return main_menu_shown(app.screenshot()); }, 10000));
  // NOTE: keys go to the window under the pointer (there is no window manager).
  app.move(kOnlineX, kOnlineY - 40);
  app.keydown("Control_L");
  app.click(kOnlineX, kOnlineY);
  app.keyup("Control_L");
  ASSERT_TRUE(e2e::eventually([&] { return server_screen_shown(app.screenshot()); }, 10000));
  app.xdotool("key --delay 5 --repeat 80 BackSpace");
  // NOTE: with a short delay xdotool drops the second of two equal characters in a row.
  app.xdotool("type --delay 60 '" + url + "'");
  app.key("Return");
  ASSERT_TRUE(e2e::eventually([&] { return e2e::bar_drawn(app.screenshot()); }, 10000));
}

// A board reply whose one chip carries `extra` attributes beyond its own five.
std::string reply_with_attributes(int extra) {
  std::string chip = "<c x=\"0.1\" y=\"0.1\" i=\"1\" p=\"0\"";
  for (int i = 0; i < extra; i++) chip += " a" + std::to_string(i) + "=\"0\"";
  const std::string body = "<ob time=\"1\"><board><set>" + chip + "/></set></board></ob>";
  return "HTTP/1.0 200 OK\r\nContent-length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace

TEST(HostileServer, AReplyWith80000AttributesLetsTheGameQuitWithin10sOfEsc) {
  const std::string reply = reply_with_attributes(80000);
  std::atomic<int> replies{0};
  ScriptedServer server([&](Connection& c) {
    c.read_request();
    if (c.send(reply)) replies.fetch_add(1);
  });
  e2e::App app;
  ASSERT_NO_FATAL_FAILURE(go_online(app, server.url("/update")));
  // The program has the whole reply: its exchange is now reading it.
  ASSERT_TRUE(e2e::eventually([&] { return replies.load() >= 1; }, 10000));
  const auto esc = std::chrono::steady_clock::now();
  app.key("Escape");
  EXPECT_EQ(app.wait_exit(12000), 0);
  EXPECT_LT(ms_since(esc), 10000);
}
