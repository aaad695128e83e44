// online_test.cpp: two real programs share a board through the real board server on
// 127.0.0.1, each going online through the server screen as a player does (Ctrl + "Online",
// the address typed, Return); and a server that never answers does not hold up the board.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "e2e/harness.h"

using e2e::App;
using e2e::AppOptions;
using e2e::Onset;

namespace {

constexpr long kCycle = 200000;     // samples per cycle at the tempo at start
constexpr size_t kQuiet = 400;
constexpr int kHalf0 = 101;         // note 0's half period
constexpr int kOnlineX = 160, kOnlineY = 341;  // the main menu's "Online"
// One palette row: note 0 and the arrow.
const char* kPalette = "<pack><row><c p=\"0\"/></row></pack>\n";
constexpr int kPaletteY = 456, kNote0X = 80;
constexpr int kNearLeftX = 108, kNearLeftY = 236;  // snaps to (-0.2, 0): cycle time 0.5
// The disk audio driver runs up to about 12% faster than real time: seconds of wall time in
// samples, generously.
constexpr long samples_of(double seconds) { return static_cast<long>(seconds * 44100 * 1.25); }

long cycle_distance(long d) {
  const long m = ((d % kCycle) + kCycle) % kCycle;
  return std::min(m, kCycle - m);
}

int ms_since(std::chrono::steady_clock::time_point t) {
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - t)
                              .count());
}

// Polls cond until it holds or ms milliseconds of wall time have passed (a screenshot can
// take longer than a polling step on a loaded machine).
template <typename F>
bool within_ms(int ms, F cond) {
  const auto start = std::chrono::steady_clock::now();
  while (!cond()) {
    if (ms_since(start) > ms) return false;
    e2e::sleep_ms(20);
  }
  return true;
}

// --- The board server program ---

class BoardServerProgram {
 public:
  explicit BoardServerProgram(const std::string& db) {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      execl(ORBILOOM_SERVER_BINARY, ORBILOOM_SERVER_BINARY, "--port", "0", "--bind", "127.0.0.1",
            "--db", db.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    out_ = out[0];
    // "... on port N ..." on its first line.
    std::string said;
    const auto start = std::chrono::steady_clock::now();
    while (said.find('\n') == std::string::npos && ms_since(start) < 10000) {
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[256];
      const ssize_t n = read(out_, buf, sizeof buf);
      if (n <= 0) break;
      said.append(buf, static_cast<size_t>(n));
    }
    const size_t at = said.find("on port ");
    if (at != std::string::npos) port_ = std::atoi(said.c_str() + at + 8);
  }
  ~BoardServerProgram() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }
  int port() const { return port_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/update"; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int port_ = 0;
};

// The body of a plain GET of the server's whole board (bounded waits), or "" on failure.
std::string whole_board(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<uint16_t>(port));
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string got;
  if (connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0) {
    const std::string request = "GET /update?p=1.0.1-m HTTP/1.0\r\n\r\n";
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
      const auto start = std::chrono::steady_clock::now();
      char buf[4096];
      for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (ms_since(start) > 5000 || poll(&p, 1, 100) < 0) break;
        if (!(p.revents & (POLLIN | POLLHUP))) continue;
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
      }
    }
  }
  close(fd);
  const size_t blank = got.find("\r\n\r\n");
  return blank == std::string::npos ? "" : got.substr(blank + 4);
}

// --- One player ---

// White pixels on the circle of radius 0.45 board units: only the arm crosses it on an empty
// board, and the arm is not drawn while the first server reply is awaited.
bool arm_drawn(const e2e::Image& shot) {
  int white = 0;
  for (int k = 0; k < 3600; k++) {
    const double a = k * 2 * M_PI / 3600;
    const int x = static_cast<int>(std::lround(160 + 240 * 0.45 * std::cos(a)));
    const int y = static_cast<int>(std::lround(240 - 240 * 0.45 * std::sin(a)));
    const e2e::Image::Pixel p = shot.at(x, y);
    if (p.r > 200 && p.g > 200 && p.b > 200) white++;
  }
  return white >= 2;
}

// Something drawn along the interface bar: the board is shown, not veiled.
bool board_bar_drawn(const e2e::Image& shot) {
  for (int y = 8; y < 40; y++)
    for (int x = 0; x < shot.width; x++)
      if (shot.at(x, y).r > 128 && shot.at(x, y).g > 128 && shot.at(x, y).b > 128) return true;
  return false;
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

class Player {
 public:
  Player() {
    e2e::write_file(dir_.file("samples.xml"), kPalette);
    AppOptions o;
    o.workdir = dir_.path();
    app_ = std::make_unique<App>(o);
  }
  App& app() { return *app_; }
  size_t now() { return app_->audio().size(); }

  // From the main menu: Ctrl + "Online", the address typed over the one shown, Return.
  void go_online(const std::string& url) {
    ASSERT_TRUE(app_->wait_window());
    ASSERT_TRUE(app_->wait_audio(10000));
    // NOTE: keys go to the window under the pointer (there is no window manager), so the
    // pointer is over the window before Ctrl goes down.
    ASSERT_TRUE(within_ms(10000, [&] { return main_menu_shown(app_->screenshot()); }));
    app_->move(kOnlineX, kOnlineY - 40);
    app_->keydown("Control_L");
    app_->click(kOnlineX, kOnlineY);
    app_->keyup("Control_L");
    ASSERT_TRUE(within_ms(10000, [&] { return server_screen_shown(app_->screenshot()); }));
    app_->xdotool("key --delay 5 --repeat 80 BackSpace");
    // NOTE: with a short delay xdotool drops the second of two equal characters in a row.
    app_->xdotool("type --delay 60 '" + url + "'");
    app_->key("Return");
    ASSERT_TRUE(within_ms(10000, [&] { return board_bar_drawn(app_->screenshot()); }));
  }
  // Once the first reply is applied, the arm shows.
  bool wait_loaded() {
    return within_ms(15000, [&] { return arm_drawn(app_->screenshot()); });
  }
  // A palette note 0 dropped where it snaps to cycle time 0.5.
  void drop_note_at_half() {
    app_->press(kNote0X, kPaletteY);
    app_->move(kNearLeftX, kNearLeftY);
    app_->release();
  }
  // The first note-0 strike at cycle time 0.5 from sample `from` on, within `within` samples.
  bool hears_note_at_half(size_t from, long within, size_t* at) {
    if (!app_->wait_audio(from + static_cast<size_t>(within), 120000)) return false;
    for (const Onset& o : e2e::tone_onsets(app_->audio(), from, from + within, kQuiet))
      if (o.half == kHalf0) {
        *at = o.at;
        return true;
      }
    return false;
  }

 private:
  e2e::TempDir dir_;
  std::unique_ptr<App> app_;
};

}  // namespace

TEST(Online, ANoteDroppedInOneProgramIsHeardInTheOtherAtTheSameCycleTime) {
  e2e::TempDir dir;
  BoardServerProgram server(dir.file("board.db"));
  ASSERT_GT(server.port(), 0);
  Player a, b;
  a.go_online(server.base_url());
  b.go_online(server.base_url());
  ASSERT_TRUE(a.wait_loaded());
  ASSERT_TRUE(b.wait_loaded());
  const size_t b_at_drop = b.now();
  a.drop_note_at_half();
  // A's next upload, then B's next exchange, each at most a period of 80 frames and its
  // exchange away, plus a second; then the arm reaches the chip within one cycle.
  size_t heard = 0;
  ASSERT_TRUE(b.hears_note_at_half(b_at_drop, kCycle + samples_of(2 * 1.3 + 1.0), &heard));
  EXPECT_LE(cycle_distance(static_cast<long>(heard) - kCycle / 2), 512 + 3) << heard;
  EXPECT_NE(whole_board(server.port()).find("<c "), std::string::npos);
}

TEST(Online, TheLastChangeBeforeQuittingReachesTheServer) {
  e2e::TempDir dir;
  BoardServerProgram server(dir.file("board.db"));
  ASSERT_GT(server.port(), 0);
  Player a;
  a.go_online(server.base_url());
  ASSERT_TRUE(a.wait_loaded());
  ASSERT_EQ(whole_board(server.port()).find("<c "), std::string::npos);
  a.drop_note_at_half();
  a.app().key("Escape");
  EXPECT_EQ(a.app().wait_exit(15000), 0);
  const std::string board = whole_board(server.port());
  EXPECT_NE(board.find("<c "), std::string::npos) << board;
  EXPECT_NE(board.find("p=\"0\""), std::string::npos) << board;
}

TEST(Online, AServerThatNeverAnswersHoldsUpNeitherTheBoardNorTheQuit) {
  // A listening socket that is never accepted from: connections complete, nothing answers.
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(listen(listener, 16), 0);
  socklen_t size = sizeof at;
  getsockname(listener, reinterpret_cast<sockaddr*>(&at), &size);
  Player a;
  a.go_online("http://127.0.0.1:" + std::to_string(ntohs(at.sin_port)) + "/update");
  // The frame loop runs on: the bar's grid button answers and is drawn again at once.
  const e2e::Image before = a.app().screenshot();
  a.app().click(251, 20);
  EXPECT_TRUE(within_ms(3000, [&] {
        const e2e::Image shot = a.app().screenshot();
        for (int y = 8; y < 40; y++)
          for (int x = 230; x < 273; x++)
            if (shot.at(x, y).r != before.at(x, y).r) return true;
        return false;
      }));
  const size_t sound = a.now();
  EXPECT_TRUE(a.app().wait_audio(sound + 44100, 5000));
  const auto esc = std::chrono::steady_clock::now();
  a.app().key("Escape");
  EXPECT_EQ(a.app().wait_exit(12000), 0);
  EXPECT_LT(ms_since(esc), 10000);
  close(listener);
}
