// online_test.cpp: two real programs share a board through the real board server on
// 127.0.0.1, each going online through the server screen as a player does (Ctrl + "Online",
// the address typed, Return): a note dropped, a chip deleted and a tempo set in one reach the
// other and the server; with the server stopped both play and draw on at full frame rate and
// catch up once it is back; a board file put back from an older copy keeps a player's later
// move; and a server that never answers does not hold up the board.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "e2e/frame_probe.h"
#include "e2e/harness.h"
#include "server/server_program.h"

using e2e::AppOptions;
using e2e::FrameProbe;
using e2e::Onset;

namespace {

constexpr long kCycle = 200000;     // samples per cycle at the tempo at start
constexpr size_t kQuiet = 400;
constexpr int kHalf0 = 101;         // note 0's half period
// One palette row: note 0 and the arrow.
const char* kPalette = "<pack><row><c p=\"0\"/></row></pack>\n";
// The same with a sample, "kick", that the other players' palettes lack (no file: it is
// silent here, and the chip is drawn as a note 0 is).
const char* kKickPalette = "<pack><row><c p=\"0\" s=\"kick\"/></row></pack>\n";
constexpr int kPaletteY = 456, kNote0X = 80;
constexpr int kNearLeftX = 108, kNearLeftY = 236;  // snaps to (-0.2, 0): cycle time 0.5
constexpr int kGuideLeftX = 112, kGuideLeftY = 240;  // that guide, where the chip then lies
constexpr int kNearRightX = 212, kNearRightY = 236;  // snaps to (0.2, 0): cycle time 0
constexpr int kGuideRightX = 208, kGuideRightY = 240;
constexpr int kHubX = 160, kHubY = 240;
constexpr double kRadmin = 2 / 3.0;  // the board's radius in board units
// How far a strike may lie from its chip's cycle time: the strike offset within an audio
// buffer, and the truncations of the arm's time.
constexpr long kStrikeSlack = 512 + 3;
// The disk audio driver runs up to about 12% faster than real time: seconds of wall time in
// samples, generously.
constexpr long samples_of(double seconds) { return static_cast<long>(seconds * 44100 * 1.25); }
// An exchange is due 80 frames (at least 1.04 s at the paced frame rate) after the previous
// reply was handled. A change made in one program reaches the other within two periods and
// their exchanges: the upload, then the other's next poll; a second more of slack.
constexpr double kPeriodSeconds = 1.3;
constexpr long kTwoExchanges = samples_of(2 * kPeriodSeconds + 1.0);

long cycle_distance(long d) { return e2e::cycle_distance(d, kCycle); }

int ms_since(std::chrono::steady_clock::time_point t) {
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - t)
                              .count());
}

// --- The board server program ---

// The server on the database file db, on the given port (0: one the system picks), stopped
// with SIGTERM (as Ctrl+C would) when it goes.
class BoardServerProgram {
 public:
  explicit BoardServerProgram(const std::string& db, int port = 0)
      : program_(".", {"--port", std::to_string(port), "--bind", "127.0.0.1", "--db", db}) {}
  ~BoardServerProgram() {
    program_.signal(SIGTERM);
    program_.wait_exit(10000);
  }
  // Ends the server at once, as a crash or a power cut would, and waits until its port is free.
  void kill() {
    program_.signal(SIGKILL);
    program_.wait_exit(10000);
  }
  int port() const { return program_.port(); }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port()) + "/update"; }

 private:
  server_program program_;
};

// The body of the server's reply (bounded waits), or "" on failure: a plain GET when body is
// empty, else a PUT of body.
std::string ask_server(int port, const std::string& body) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<uint16_t>(port));
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string got;
  if (connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0) {
    const std::string request =
        body.empty() ? "GET /update?p=1.0.1-m HTTP/1.0\r\n\r\n"
                     : "PUT /update?p=1.0.1-m HTTP/1.0\r\nContent-type: text/xml\r\n"
                       "Content-length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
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

// The server's whole board: its tempo and every chip it holds.
std::string whole_board(int port) { return ask_server(port, ""); }

// What the server has stored since its revision `last`, chips deleted included; the request
// itself changes nothing.
std::string board_since(int port, const std::string& last) {
  return ask_server(port, "<ob last=\"" + last + "\"/>");
}

// The value of the first attribute `name` after the first `element` (e.g. "<c ") in a
// compact document, or "".
std::string attribute(const std::string& doc, const std::string& element, const std::string& name) {
  const size_t at = doc.find(element);
  if (at == std::string::npos) return "";
  const size_t value = doc.find(" " + name + "=\"", at);
  if (value == std::string::npos) return "";
  const size_t from = value + name.size() + 3;
  return doc.substr(from, doc.find('"', from) - from);
}

// --- One player ---

// Only the arm crosses the arm's circle on a board whose chips lie near the centre, and the
// arm is not drawn while the first server reply is awaited.
bool arm_drawn(const e2e::Image& shot) { return e2e::white_on_arm_circle(shot).size() >= 2; }

class Player : public e2e::PaletteApp {
 public:
  explicit Player(AppOptions options = {}, const char* palette = kPalette)
      : PaletteApp(palette, std::move(options)) {}

  // From the main menu, once the program sounds: Ctrl + "Online" and the address.
  void go_online(const std::string& url) {
    ASSERT_TRUE(app().wait_window());
    ASSERT_TRUE(app().wait_audio(10000));
    ASSERT_NO_FATAL_FAILURE(e2e::go_online(app(), url));
  }
  // Once the first reply is applied, the arm shows.
  bool wait_loaded() {
    return e2e::eventually([&] { return arm_drawn(app().screenshot()); }, 15000);
  }
  // A palette note 0 dropped where it snaps to cycle time 0.5.
  void drop_note_at_half() { drag(kNote0X, kPaletteY, kNearLeftX, kNearLeftY); }
  void drag(int from_x, int from_y, int to_x, int to_y) {
    app().press(from_x, from_y);
    app().move(to_x, to_y);
    app().release();
  }
  // The note-0 tones that start in [from, to) (waiting for the sound that far).
  std::vector<size_t> note0_onsets(size_t from, size_t to) {
    EXPECT_TRUE(app().wait_audio(to, 120000));
    std::vector<size_t> at;
    // A tone counts only after a stretch of silence, which begins before `from`.
    const size_t scan = from > kQuiet ? from - kQuiet : 0;
    for (const Onset& o : e2e::tone_onsets(app().audio(), scan, to, kQuiet))
      if (o.half == kHalf0 && o.at >= from) at.push_back(o.at);
    return at;
  }
  // The first note-0 strike at cycle time 0.5 from sample `from` on, within `within` samples.
  bool hears_note_at_half(size_t from, long within, size_t* at) {
    for (size_t o : note0_onsets(from, from + static_cast<size_t>(within)))
      if (cycle_distance(static_cast<long>(o) - kCycle / 2) <= kStrikeSlack) {
        *at = o;
        return true;
      }
    return false;
  }
  // The note-0 chip (green) drawn on the guide at cycle time 0.5.
  bool shows_chip_at_half() { return shows_chip_at(app().screenshot(), kGuideLeftX, kGuideLeftY); }
  // A note-0 chip drawn around pixel (cx, cy) of shot.
  static bool shows_chip_at(const e2e::Image& shot, int cx, int cy) {
    int green = 0;
    for (int y = cy - 20; y <= cy + 20; y++)
      for (int x = cx - 20; x <= cx + 20; x++) {
        const e2e::Image::Pixel p = shot.at(x, y);
        if (p.g > 150 && p.r < 120 && p.b < 120) green++;
      }
    return green > 20;
  }
  // Note-0 chips on both guides of the horizontal line, left and right of the hub.
  bool shows_chips_left_and_right() {
    const e2e::Image shot = app().screenshot();
    return shows_chip_at(shot, kGuideLeftX, kGuideLeftY) &&
           shows_chip_at(shot, kGuideRightX, kGuideRightY);
  }
};

// The "c" elements of a compact document.
int chip_count(const std::string& doc) {
  int n = 0;
  for (size_t at = doc.find("<c "); at != std::string::npos; at = doc.find("<c ", at + 1)) n++;
  return n;
}

// Both players go online on the server at url, and their boards load.
void both_online(Player& a, Player& b, const std::string& url) {
  ASSERT_NO_FATAL_FAILURE(a.go_online(url));
  ASSERT_NO_FATAL_FAILURE(b.go_online(url));
  ASSERT_TRUE(a.wait_loaded());
  ASSERT_TRUE(b.wait_loaded());
}

// The server and two players online on it, with a note 0 that A has dropped where it snaps
// to cycle time 0.5 and that B has heard there.
struct NoteShared {
  e2e::TempDir dir;
  BoardServerProgram server{dir.file("board.db")};
  Player a, b;
  size_t heard = 0;  // B's first strike of it at cycle time 0.5

  // After A's next upload and B's next exchange, each at most a period of 80 frames and its
  // exchange away, plus a second, the arm reaches the chip within one cycle. (An exchange
  // that falls within A's drag carries the chip where the drag then was, so B may strike it
  // elsewhere first.)
  void start() {
    ASSERT_GT(server.port(), 0);
    ASSERT_NO_FATAL_FAILURE(both_online(a, b, server.base_url()));
    const size_t b_at_drop = b.now();
    a.drop_note_at_half();
    ASSERT_TRUE(b.hears_note_at_half(b_at_drop, kCycle + kTwoExchanges, &heard));
  }
};

}  // namespace

TEST(Online, ANoteDroppedInOneProgramIsHeardInTheOtherAtTheSameCycleTime) {
  NoteShared s;
  ASSERT_NO_FATAL_FAILURE(s.start());
  // Where A let go of it: from then on B strikes it there once a cycle, and nowhere else.
  const std::vector<size_t> next = s.b.note0_onsets(s.heard + 1, s.heard + kCycle + kStrikeSlack);
  ASSERT_EQ(next.size(), 1u);
  EXPECT_NEAR(static_cast<double>(next[0] - s.heard), kCycle, 3);
  EXPECT_NE(whole_board(s.server.port()).find("<c "), std::string::npos);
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
  // The frame loop runs on: the bar's grid button answers and is drawn again at once. Against
  // a frame loop that waits for the reply, 4 s of silence a try.
  const e2e::Image before = a.app().screenshot();
  a.app().click(251, 20);
  EXPECT_TRUE(e2e::eventually([&] {
        const e2e::Image shot = a.app().screenshot();
        for (int y = 8; y < 40; y++)
          for (int x = 230; x < 273; x++)
            if (shot.at(x, y).r != before.at(x, y).r) return true;
        return false;
      }, 3000));
  const size_t sound = a.now();
  EXPECT_TRUE(a.app().wait_audio(sound + 44100, 5000));
  const auto esc = std::chrono::steady_clock::now();
  a.app().key("Escape");
  EXPECT_EQ(a.app().wait_exit(12000), 0);
  // Against a quit that waits on the silent exchanges beyond its own bound of 8 s (for ever).
  EXPECT_LT(ms_since(esc), 10000);
  close(listener);
}

TEST(Online, AChipDeletedInOneProgramGoesFromTheOtherAndFromTheServer) {
  NoteShared s;
  ASSERT_NO_FATAL_FAILURE(s.start());
  const std::string before = whole_board(s.server.port());
  const std::string id = attribute(before, "<c ", "i");
  const std::string stored = attribute(before, "<ob ", "time");
  ASSERT_FALSE(id.empty()) << before;
  ASSERT_FALSE(stored.empty()) << before;

  // B drags the chip onto the palette bar, which deletes it.
  const size_t a_at_delete = s.a.now();
  s.b.app().press(kGuideLeftX, kGuideLeftY);
  s.b.app().move(kNote0X + 20, kPaletteY);
  s.b.app().release();

  // From two exchange periods and a second on, A sounds it no more for a whole cycle.
  const size_t from = a_at_delete + kTwoExchanges;
  const std::vector<size_t> after = s.a.note0_onsets(from, from + kCycle);
  EXPECT_TRUE(after.empty()) << after.size() << " strikes, the first at " << after.front();
  // The server holds no chip, and has the deletion of this one on record.
  const std::string board = whole_board(s.server.port());
  EXPECT_EQ(board.find("<c "), std::string::npos) << board;
  const std::string since = board_since(s.server.port(), stored);
  const size_t del = since.find("<del>");
  ASSERT_NE(del, std::string::npos) << since;
  EXPECT_NE(since.find("i=\"" + id + "\"", del), std::string::npos) << since;
}

TEST(Online, ATempoSetInOneProgramSetsTheCycleOfTheOther) {
  NoteShared s;  // a note to time B's cycle by
  ASSERT_NO_FATAL_FAILURE(s.start());

  // A stops its arm a fifth of a turn or more from the chip (the click may take a tenth of a
  // turn to arrive), so that the tempo handle at the arm's tip lies clear of it, and drags
  // the handle in to 0.2 board units from the centre.
  s.a.arm_clear_of({0.5}, 3 * kCycle / 10, kCycle / 5, kCycle);
  s.a.app().click(kHubX, kHubY);
  double arm = 0;
  ASSERT_TRUE(e2e::eventually([&] {
    const double was = e2e::arm_angle(s.a.app().screenshot());
    arm = e2e::arm_angle(s.a.app().screenshot());
    return std::abs(std::remainder(arm - was, 2 * M_PI)) < 0.005;
  }, 10000)) << "the arm did not stop";
  const double tip = 0.4 * kRadmin;
  auto pixel_x = [](double x) { return static_cast<int>(std::lround(160 + 240 * x)); };
  auto pixel_y = [](double y) { return static_cast<int>(std::lround(240 - 240 * y)); };
  const int out_x = pixel_x(0.2 * std::cos(arm + 0.3)), out_y = pixel_y(0.2 * std::sin(arm + 0.3));
  s.a.app().press(pixel_x(tip * std::cos(arm)), pixel_y(tip * std::sin(arm)));
  s.a.app().move(out_x, out_y);
  s.a.app().release();
  const size_t b_at_change = s.b.now();
  // The new cycle: trunc(500000 x tempo) samples, the tempo being the handle's distance from
  // the centre over the board's radius.
  const long cycle = static_cast<long>(
      500000 * std::hypot((out_x / 160.0 - 1) / 1.5, 1 - out_y / 240.0) / kRadmin);
  ASSERT_NEAR(static_cast<double>(cycle), 150000, 3000);

  // From two exchange periods and a second on, B strikes the note once per new cycle.
  const size_t from = b_at_change + kTwoExchanges;
  const std::vector<size_t> strikes = s.b.note0_onsets(from, from + 2 * cycle + 5000);
  ASSERT_GE(strikes.size(), 2u);
  for (size_t k = 1; k < strikes.size(); k++)
    EXPECT_NEAR(static_cast<double>(strikes[k] - strikes[k - 1]), cycle, 3) << k;
  // The server passes on the tempo as A set it.
  const std::string board = whole_board(s.server.port());
  const double stored = std::atof(attribute(board, "<board", "tempo").c_str());
  EXPECT_NEAR(static_cast<double>(static_cast<long>(500000 * stored)), cycle, 1) << board;
}

TEST(OnlineTimed, WithTheServerStoppedBothPlayAndDrawOnAndCatchUpWhenItIsBack) {
  e2e::TempDir dir;
  auto server = std::make_unique<BoardServerProgram>(dir.file("board.db"));
  const int port = server->port();
  ASSERT_GT(port, 0);
  FrameProbe frames_a(dir.file("frames-a")), frames_b(dir.file("frames-b"));
  ASSERT_TRUE(frames_a.ok() && frames_b.ok());
  Player a(frames_a.options()), b(frames_b.options());
  ASSERT_NO_FATAL_FAILURE(both_online(a, b, server->base_url()));

  // NOTE: a screenshot holds up the frame being drawn; the frames measured begin once both
  // programs have drawn a few since the last one.
  frames_a.reset();
  frames_b.reset();
  ASSERT_TRUE(
      e2e::eventually([&] { return frames_a.swaps() >= 5 && frames_b.swaps() >= 5; }, 5000));

  // The server stops, A drops a note, and both draw on for three exchange periods (80 frames
  // each), every exchange failing.
  frames_a.reset();
  frames_b.reset();
  const auto down = std::chrono::steady_clock::now();
  server.reset();
  const size_t a_at_drop = a.now(), b_at_drop = b.now();
  a.drop_note_at_half();
  const uint64_t a_dropped = frames_a.swaps(), b_dropped = frames_b.swaps();
  EXPECT_TRUE(e2e::eventually([&] {
    return frames_a.swaps() >= a_dropped + 3 * 80 && frames_b.swaps() >= b_dropped + 3 * 80;
  }, 20000)) << "the frames stopped";
  const double seconds = ms_since(down) / 1000.0;
  const double longest_a = frames_a.longest_ms(), longest_b = frames_b.longest_ms();
  const double rate_a = frames_a.swaps() / seconds, rate_b = frames_b.swaps() / seconds;
  std::printf("server down %.1f s: A %.1f frames/s, longest frame %.1f ms; "
              "B %.1f frames/s, longest frame %.1f ms\n",
              seconds, rate_a, longest_a, rate_b, longest_b);
  // The bound guards against a frame loop that waits on the network (a connect, a reply, or a
  // pause before trying again), which takes seconds: the silence bound alone is 4 s. Frames
  // of a program beside others reach a third of a second on a machine loaded to three times
  // its cores, and near a second at four times, so the bound is half the silence bound.
  constexpr double kLongestFrameMs = 2000;
  EXPECT_LE(longest_a, kLongestFrameMs);
  EXPECT_LE(longest_b, kLongestFrameMs);
  EXPECT_FALSE(b.shows_chip_at_half());

  // Back on the same port with the same board file: B shows the chip within two exchange
  // periods of 80 frames at the slower program's frame rate, and 3 s. The bound guards against
  // a sync that gives up after failed exchanges or waits them out for longer; it is measured
  // in the frames the programs drew under the same load, and the 3 s are the time a loaded
  // machine takes to start the exchanges and show the chip.
  server = std::make_unique<BoardServerProgram>(dir.file("board.db"), port);
  ASSERT_EQ(server->port(), port);
  const auto up = std::chrono::steady_clock::now();
  const size_t b_at_up = b.now();
  const double bound = 2 * 80 / std::min(rate_a, rate_b) + 3.0;
  const bool caught_up =
      e2e::eventually([&] { return b.shows_chip_at_half(); }, static_cast<int>(bound * 1000));
  const int took = ms_since(up);
  std::printf("caught up %d ms after the restart (bound %.0f ms)\n", took, bound * 1000);
  EXPECT_TRUE(caught_up) << took << " ms";
  // ... and strikes it at its cycle time from the next time the arm passes; meanwhile it had
  // struck no note 0, while A struck its own all along.
  size_t heard = 0;
  EXPECT_TRUE(b.hears_note_at_half(b_at_up, kCycle + samples_of(bound), &heard));
  EXPECT_TRUE(b.note0_onsets(b_at_drop, b_at_up).empty());
  EXPECT_TRUE(a.hears_note_at_half(a_at_drop, kCycle + samples_of(1.0), &heard));
}

// Two programs whose clocks read the same second at start (as when both start within one)
// draw different chip ids: each drops one note, and the server and both boards hold two.
TEST(Online, TwoProgramsStartedInTheSameSecondEachKeepTheirOwnNote) {
  e2e::TempDir dir;
  BoardServerProgram server(dir.file("board.db"));
  ASSERT_GT(server.port(), 0);
  AppOptions same_second;
  same_second.env = {{"LD_PRELOAD", ORBILOOM_SAME_SECOND}};
  Player a(same_second), b(same_second);
  ASSERT_NO_FATAL_FAILURE(both_online(a, b, server.base_url()));
  a.drop_note_at_half();
  b.drag(kNote0X, kPaletteY, kNearRightX, kNearRightY);
  EXPECT_TRUE(e2e::eventually([&] { return chip_count(whole_board(server.port())) == 2; }, 15000))
      << whole_board(server.port());
  EXPECT_TRUE(e2e::eventually([&] { return a.shows_chips_left_and_right(); }, 15000));
  EXPECT_TRUE(e2e::eventually([&] { return b.shows_chips_left_and_right(); }, 15000));
  const std::string board = whole_board(server.port());
  EXPECT_EQ(chip_count(board), 2) << board;
}

// A player whose palette lacks a sample moves another player's chip of that sample: the chip
// keeps its sample on the server, at its new place.
TEST(Online, APlayerWithoutASampleMovesAChipOfItAndTheServerStillNamesTheSample) {
  e2e::TempDir dir;
  BoardServerProgram server(dir.file("board.db"));
  ASSERT_GT(server.port(), 0);
  Player a({}, kKickPalette), b;
  ASSERT_NO_FATAL_FAILURE(both_online(a, b, server.base_url()));
  a.drop_note_at_half();
  ASSERT_TRUE(e2e::eventually([&] { return b.shows_chip_at_half(); }, 15000));
  const std::string placed = whole_board(server.port());
  ASSERT_EQ(attribute(placed, "<c ", "s"), "kick") << placed;
  b.drag(kGuideLeftX, kGuideLeftY, kNearRightX, kNearRightY);
  // B's upload carries the chip at the right-hand guide, (0.2, 0).
  std::string board;
  EXPECT_TRUE(e2e::eventually([&] {
    board = whole_board(server.port());
    return std::atof(attribute(board, "<c ", "x").c_str()) > 0.1;
  }, 15000)) << board;
  EXPECT_EQ(chip_count(board), 1) << board;
  EXPECT_EQ(attribute(board, "<c ", "s"), "kick") << board;
  EXPECT_EQ(attribute(board, "<c ", "i"), attribute(placed, "<c ", "i")) << board;
}

namespace {

// The interface bar's save button, the slot screen's bottom row (a grey box once it shows),
// and its slot 1.
constexpr int kSaveX = 68, kSlotScreenBottomX = 112, kSlotScreenBottomY = 442;
constexpr int kSlot1X = 131, kSlot1Y = 106;

// The ids of the "c" elements in a document, compact or as a slot file prints it.
std::set<std::string> chip_ids(const std::string& doc) {
  std::set<std::string> ids;
  for (size_t at = doc.find("<c "); at != std::string::npos; at = doc.find("<c ", at + 1))
    ids.insert(attribute(doc.substr(at), "<c ", "i"));
  return ids;
}

// A peer that creates `count` chips far off the board and deletes them again: as many
// revisions twice over, and nothing left.
void churn(int port, int count) {
  std::string set, del;
  for (int id = 900001; id < 900001 + count; id++) {
    set += "<c x=\"50\" y=\"50\" i=\"" + std::to_string(id) + "\" p=\"0\"/>";
    del += "<c i=\"" + std::to_string(id) + "\"/>";
  }
  ASSERT_FALSE(ask_server(port, "<ob><board><set>" + set + "</set></board></ob>").empty());
  ASSERT_FALSE(ask_server(port, "<ob><board><del>" + del + "</del></board></ob>").empty());
}

// The player's board as the save screen writes it into slot 1 (empty until then).
std::string saved_board(Player& p) {
  const std::string slot = p.app().workdir() + "/save1.xml";
  p.app().click(kSaveX, e2e::kBarY);
  EXPECT_TRUE(e2e::eventually([&] {
    const e2e::Image shot = p.app().screenshot();
    const e2e::Image::Pixel px = shot.at(kSlotScreenBottomX, kSlotScreenBottomY);
    return px.r >= 85 && px.r <= 120 && std::abs(px.r - px.g) < 8 && std::abs(px.r - px.b) < 8;
  }, 10000)) << "the slot screen never showed";
  p.app().click(kSlot1X, kSlot1Y);
  std::string saved;
  EXPECT_TRUE(e2e::eventually([&] {
    saved = e2e::read_file(slot);
    return saved.find("</ob>") != std::string::npos;
  }, 10000)) << "slot 1 was never written";
  return saved;
}

}  // namespace

// B sleeps (SIGSTOP, as a closed lid) through a restart of the server on a fresh board file,
// while A drops a note and other peers' changes give the fresh board more revisions than B's
// cookie counts. Once B wakes, its cookie, from the earlier board, is not taken for one of the
// fresh board's: B gets the note, and its board holds every chip the server holds.
TEST(Online, APlayerAsleepThroughARestartOnAFreshBoardGetsEveryChipWhenItWakes) {
  e2e::TempDir dir;
  auto server = std::make_unique<BoardServerProgram>(dir.file("first.db"));
  const int port = server->port();
  ASSERT_GT(port, 0);
  Player a, b;
  ASSERT_NO_FATAL_FAILURE(both_online(a, b, server->base_url()));
  // Some hundred revisions, then A's note: once B shows it, B's cookie is the board's last.
  ASSERT_NO_FATAL_FAILURE(churn(port, 50));
  a.drop_note_at_half();
  ASSERT_TRUE(e2e::eventually([&] { return b.shows_chip_at_half(); }, 15000));

  b.app().stop();
  server->kill();
  server = std::make_unique<BoardServerProgram>(dir.file("fresh.db"), port);
  ASSERT_EQ(server->port(), port);
  // A sends its board up again and drops a second note; then more revisions than the first
  // board had go by.
  ASSERT_TRUE(e2e::eventually([&] { return chip_count(whole_board(port)) == 1; }, 15000));
  a.drag(kNote0X, kPaletteY, kNearRightX, kNearRightY);
  ASSERT_TRUE(e2e::eventually([&] { return chip_count(whole_board(port)) == 2; }, 15000));
  ASSERT_NO_FATAL_FAILURE(churn(port, 80));
  b.app().resume();
  const auto woke = std::chrono::steady_clock::now();

  // NOTE: B's first exchange after waking, 80 frames on, brings the second note; 10 s bounds
  // a B that never gets it (the second exchange brings nothing older), with room for frames
  // at a third of their rate.
  EXPECT_TRUE(e2e::eventually([&] {
    return Player::shows_chip_at(b.app().screenshot(), kGuideRightX, kGuideRightY);
  }, 10000)) << "B never got the note dropped while it slept";
  std::printf("B showed the note %d ms after it woke (bound 10000 ms)\n", ms_since(woke));
  const std::set<std::string> on_b = chip_ids(saved_board(b));
  const std::string board = whole_board(port);
  for (const std::string& id : chip_ids(board)) EXPECT_EQ(on_b.count(id), 1u) << id << " in " << board;
  EXPECT_EQ(on_b.size(), 2u);
}

// The server's board file put back from a copy made before the player dragged its chip
// elsewhere (the server stopped, the copy's journal files removed as a restore must, the
// server started again on it): the player's next exchanges find the history lost and send up
// the board the player holds, so the chip stays where it was dragged, on the server and on
// the player's board.
TEST(Online, ABoardFilePutBackFromAnOlderCopyKeepsTheChipWhereThePlayerDraggedIt) {
  e2e::TempDir dir;
  const std::string db = dir.file("board.db"), copy = dir.file("copy.db");
  auto server = std::make_unique<BoardServerProgram>(db);
  const int port = server->port();
  ASSERT_GT(port, 0);
  Player a;
  ASSERT_NO_FATAL_FAILURE(a.go_online(server->base_url()));
  ASSERT_TRUE(a.wait_loaded());
  a.drop_note_at_half();
  // NOTE: each bound of 15 s here waits for one upload, at most a period of 80 frames and its
  // exchange away: it guards against a change that never goes up, with room for frames at a
  // tenth of their rate.
  std::string board;
  ASSERT_TRUE(e2e::eventually([&] {
    board = whole_board(port);
    return chip_count(board) == 1 && std::atof(attribute(board, "<c ", "x").c_str()) < -0.1;
  }, 15000)) << board;
  const long long copied = std::atoll(attribute(board, "<ob ", "time").c_str());
  ASSERT_EQ(std::system(("sqlite3 " + db + " \".backup " + copy + "\"").c_str()), 0);

  a.drag(kGuideLeftX, kGuideLeftY, kNearRightX, kNearRightY);
  ASSERT_TRUE(e2e::eventually([&] {
    board = whole_board(port);
    return std::atof(attribute(board, "<c ", "x").c_str()) > 0.1;
  }, 15000)) << board;

  server.reset();
  e2e::write_file(db, e2e::read_file(copy));
  std::remove((db + "-wal").c_str());
  std::remove((db + "-shm").c_str());
  server = std::make_unique<BoardServerProgram>(db, port);
  ASSERT_EQ(server->port(), port);
  // The player's board goes up again: the server counts on past the copy.
  ASSERT_TRUE(e2e::eventually([&] {
    board = whole_board(port);
    return std::atoll(attribute(board, "<ob ", "time").c_str()) > copied;
  }, 15000)) << board;
  EXPECT_EQ(chip_count(board), 1) << board;
  EXPECT_GT(std::atof(attribute(board, "<c ", "x").c_str()), 0.1) << board;
  EXPECT_TRUE(e2e::eventually([&] {
    const e2e::Image shot = a.app().screenshot();
    return Player::shows_chip_at(shot, kGuideRightX, kGuideRightY) &&
           !Player::shows_chip_at(shot, kGuideLeftX, kGuideLeftY);
  }, 5000)) << "the player's chip is not where it was dragged";
}

// --- Full boards ---

namespace {

constexpr int kFull = 20000;  // the cap: the most chips a shared board holds
// NOTE: how long a player may take to hold a full board. It guards against a board that never
// comes whole (a chip lost for good), not against slowness: a full board comes in several
// replies, 80 frames apart, and software GL draws 20,000 chips at about 5 frames a second on
// an idle machine and 2 on one loaded to twice its cores; each look saves through the save
// screen, which waits for frames too.
constexpr int kFullBoardMs = 150000;

// The "c" of chip `id` for a server: one of kFull places on a spiral within 0.35 of the
// centre (clear of the arm's circle), note 3, and the sample `name` when one is given.
std::string spiral_chip(int id, const std::string& name = "") {
  const double r = 0.35 * std::sqrt((id % kFull) / double(kFull)), angle = id * 2.399963;
  char text[128];
  std::snprintf(text, sizeof text, "<c x=\"%f\" y=\"%f\" i=\"%d\"", r * std::cos(angle),
                r * std::sin(angle), id);
  return text + (name.empty() ? "" : " s=\"" + name + "\"") + " p=\"3\"/>";
}

// A 200-byte sample name of its own for chip id, which no palette holds.
std::string long_sample_name(int id) {
  const std::string name = "sample-" + std::to_string(id) + "-";
  return name + std::string(200 - name.size(), 'n');
}

// Chips first..last stored on the server by a peer, in bodies well within the server's limit.
void store_chips(int port, int first, int last, bool named) {
  constexpr int kPerBody = 5000;
  for (int from = first; from <= last; from += kPerBody) {
    std::string set;
    for (int id = from; id <= std::min(last, from + kPerBody - 1); id++)
      set += spiral_chip(id, named ? long_sample_name(id) : "");
    ASSERT_FALSE(ask_server(port, "<ob><board><set>" + set + "</set></board></ob>").empty());
  }
}

// Each chip of a document, id -> its place and sample as a document prints them (six
// decimals), from the "c" elements before `end`; the rest of doc from `from` on.
using chip_map = std::map<std::string, std::string>;
std::string chip_key(const std::string& c) {
  char place[64];
  std::snprintf(place, sizeof place, "%.6f %.6f ", std::atof(attribute(c, "<c ", "x").c_str()),
                std::atof(attribute(c, "<c ", "y").c_str()));
  return place + attribute(c, "<c ", "s");
}
// Calls each(element text) for every "c" of doc in [from, end).
template <typename F>
void each_chip(const std::string& doc, size_t from, size_t end, F each) {
  for (size_t at = doc.find("<c ", from); at < end; at = doc.find("<c ", at + 1))
    each(doc.substr(at, doc.find("/>", at) - at));
}

// Every chip the server holds, read page by page as a joining player reads them.
chip_map server_chips(int port) {
  chip_map chips;
  std::string reply = whole_board(port);
  for (int page = 0; page < 20 && !reply.empty(); page++) {
    const size_t del = std::min(reply.find("<del>"), reply.size());
    each_chip(reply, 0, del, [&](const std::string& c) { chips[attribute(c, "<c ", "i")] = chip_key(c); });
    each_chip(reply, del, reply.size(), [&](const std::string& c) { chips.erase(attribute(c, "<c ", "i")); });
    if (reply.find("<c ") == std::string::npos) break;  // nothing stored after the last page
    reply = board_since(port, attribute(reply, "<ob", "time"));
  }
  return chips;
}

// The player's board as the save screen writes it into slot 1, saved afresh.
chip_map saved_chips(Player& p) {
  std::remove((p.app().workdir() + "/save1.xml").c_str());
  const std::string saved = saved_board(p);
  chip_map chips;
  each_chip(saved, 0, saved.size(), [&](const std::string& c) { chips[attribute(c, "<c ", "i")] = chip_key(c); });
  return chips;
}

// Saves the player's board until it holds what the server holds; false after timeout_ms.
bool player_holds_the_servers_board(Player& p, int port, int timeout_ms) {
  chip_map servers, players;
  const bool same = e2e::eventually([&] {
    servers = server_chips(port);
    players = saved_chips(p);
    return players == servers;
  }, timeout_ms);
  if (!same)
    std::printf("player holds %zu chips, the server %zu\n", players.size(), servers.size());
  return same;
}

}  // namespace

// On a full board a peer deletes chip 1 and creates another in one request: the player's
// board, saved through the save screen, then equals the server's, the new chip included.
TEST(Online, OnAFullBoardAPeersSwapOfOneChipReachesThePlayerWhole) {
  e2e::TempDir dir;
  BoardServerProgram server(dir.file("board.db"));
  const int port = server.port();
  ASSERT_GT(port, 0);
  ASSERT_NO_FATAL_FAILURE(store_chips(port, 1, kFull, false));
  ASSERT_EQ(server_chips(port).size(), size_t(kFull));
  Player p;
  ASSERT_NO_FATAL_FAILURE(p.go_online(server.base_url()));
  ASSERT_TRUE(p.wait_loaded());
  // NOTE: the first load comes in two replies (the server's bound of entries per reply), an
  // exchange apart; each bound here is a wait for a condition, generous for a loaded machine.
  ASSERT_TRUE(player_holds_the_servers_board(p, port, kFullBoardMs)) << "the first load";

  const std::string swap = "<ob><board><set>" + spiral_chip(kFull + 1) +
                           "</set><del><c i=\"1\"/></del></board></ob>";
  ASSERT_FALSE(ask_server(port, swap).empty());
  const chip_map after = server_chips(port);
  ASSERT_EQ(after.size(), size_t(kFull));
  ASSERT_EQ(after.count(std::to_string(kFull + 1)), 1u);
  EXPECT_TRUE(player_holds_the_servers_board(p, port, kFullBoardMs));
  EXPECT_EQ(saved_chips(p).count("1"), 0u);
}

// A full board whose chips carry 200-byte sample names, and the server restarted on a fresh
// board file: the player sends its board up again in parts the server takes, and within 90 s
// the server holds every chip with its name again.
TEST(Online, AFullBoardOfLongNamesReachesAServerRestartedOnAFreshBoardWithin90s) {
  e2e::TempDir dir;
  auto server = std::make_unique<BoardServerProgram>(dir.file("first.db"));
  const int port = server->port();
  ASSERT_GT(port, 0);
  ASSERT_NO_FATAL_FAILURE(store_chips(port, 1, kFull, true));
  const chip_map stored = server_chips(port);
  ASSERT_EQ(stored.size(), size_t(kFull));
  Player p;
  ASSERT_NO_FATAL_FAILURE(p.go_online(server->base_url()));
  ASSERT_TRUE(p.wait_loaded());
  ASSERT_TRUE(player_holds_the_servers_board(p, port, kFullBoardMs)) << "the first load";

  server->kill();
  server = std::make_unique<BoardServerProgram>(dir.file("fresh.db"), port);
  ASSERT_EQ(server->port(), port);
  const auto restarted = std::chrono::steady_clock::now();
  // NOTE: each look reads the whole board from the server, some 6 MB: once a second is
  // enough, and leaves the server to the player's uploads.
  chip_map now;
  EXPECT_TRUE(e2e::eventually([&] {
    e2e::sleep_ms(1000);
    now = server_chips(port);
    return now == stored;
  }, 90000)) << "the server holds " << now.size() << " chips";
  std::printf("the server held the whole board %d ms after the restart (bound 90000 ms)\n",
              ms_since(restarted));
}
