// harness.h: end-to-end test harness: runs the real program in its own Xvfb server with SDL's
// disk audio driver, drives it with xdotool, and reads back its picture, sound and exit status.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "files.h"

namespace e2e {

// An RGBA screenshot, rows from the top.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;
  struct Pixel { int r, g, b, a; };
  Pixel at(int x, int y) const;
};

// A fresh temporary directory, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
 private:
  std::string path_;
};

// Whole files, byte for byte (files.h).
using ::read_file;
using ::write_file;
// Copies the built resource folder into dir (for tests that break or change a resource).
void copy_resources(const std::string& dir);
// The built resource folder.
std::string built_resources();

// A slot file byte for byte as the slot writer prints a board (four-space indents, six
// decimals): its tempo, as printed ("0.050000"), and its chips' lines.
std::string slot_file(const std::string& tempo, const std::string& chip_lines);
// One chip's line of a slot file.
std::string slot_chip_line(double x, double y, int id, int note);

// One X server of our own, on a display number the server picks itself.
class Xserver {
 public:
  explicit Xserver(const std::vector<std::string>& extra_args = {});
  ~Xserver();
  Xserver(const Xserver&) = delete;
  Xserver& operator=(const Xserver&) = delete;
  const std::string& display() const { return display_; }
 private:
  bool start(int n, const std::vector<std::string>& extra_args);
  pid_t pid_ = -1;
  int lock_fd_ = -1;
  int ready_fd_ = -1;
  std::string display_;
};

struct AppOptions {
  std::string resources;                       // ORBILOOM_RESOURCES; a fresh copy if empty
  std::string workdir;                         // working directory (a fresh one if empty)
  std::map<std::string, std::string> env;      // extra or overriding environment
  std::vector<std::string> xvfb_args;          // extra Xvfb arguments
  int audio_delay_ms = 5;                      // SDL_DISKAUDIODELAY
};

// The program, started in its own X server; killed when the object goes unless it exited.
class App {
 public:
  explicit App(AppOptions options = {});
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const std::string& workdir() const { return workdir_; }
  std::string audio_file() const { return workdir_ + "/audio.raw"; }

  // Waits for the program's window; false when none appears within the timeout.
  bool wait_window(int timeout_ms = 15000);
  std::string window_name();
  // Width and height of the window as the X server reports them.
  std::pair<int, int> window_size();

  // Input through xdotool, in window pixel coordinates.
  void key(const std::string& keysym);
  void keydown(const std::string& keysym);
  void keyup(const std::string& keysym);
  void move(int x, int y);
  void click(int x, int y, int button = 1);
  void press(int x, int y, int button = 1);
  void release(int button = 1);
  void xdotool(const std::string& args);

  Image screenshot();
  // Stops the program (SIGSTOP), so that input sent meanwhile waits unread and arrives all at
  // once, as on a busy machine, when resume() lets it go on (SIGCONT).
  void stop();
  void resume();
  // Sends SIGTERM, which SDL turns into a quit event.
  void terminate();
  // The exit status, or -1 when the program is still running after timeout_ms.
  int wait_exit(int timeout_ms = 10000);
  bool running();
  // The program's resident set size in kB, from /proc; -1 once it has gone.
  long rss_kb() const;

  std::string out() const;  // what the program wrote on standard output so far
  std::string err() const;  // ... and on standard error

  // Samples the disk audio driver has written so far (the first buffer is SDL's silence).
  std::vector<int16_t> audio() const;
  // Waits until at least n samples have been written; false on timeout.
  bool wait_audio(size_t n, int timeout_ms = 30000);

 private:
  TempDir owned_workdir_;
  TempDir owned_resources_;  // the program rewrites its options file: never the built one
  std::string workdir_;
  Xserver x_;
  pid_t pid_ = -1;
  int status_ = -1;
  std::string window_;
};

void sleep_ms(int ms);

// The program in a working directory of its own that holds the palette file "samples.xml"
// with the given text, so that the palette shows exactly the notes a test plays.
class PaletteApp {
 public:
  explicit PaletteApp(const std::string& palette, AppOptions options = {});
  App& app() { return *app_; }
  // Samples of sound written so far.
  size_t now() const;
  // Waits until the arm, turning once in `cycle` samples from sample 0, is more than `ahead`
  // samples of its path before each given cycle time and more than `behind` past it, and
  // returns the sample count then.
  size_t arm_clear_of(const std::vector<double>& times, long ahead, long behind, long cycle);

 private:
  TempDir dir_;
  std::unique_ptr<App> app_;
};

// Window pixels of the main menu's "Play" and of the interface bar's reset button.
constexpr int kPlayX = 160, kPlayY = 274;
constexpr int kBarY = 20;
constexpr int kResetX = 160;
// True when something is drawn along the interface bar (the board is shown, not veiled).
bool bar_drawn(const Image& shot);
// From the main menu: "Play", then the reset button clears the random chips it added; returns
// once the board is drawn and the sound has died away (false when either never happens).
bool play_empty_board(App& app);
// Window pixels of the main menu's "Online".
constexpr int kOnlineX = 160, kOnlineY = 341;
// From the main menu: Ctrl + "Online", the address typed over the one shown, Return; fails
// the test unless the board is drawn then.
void go_online(App& app, const std::string& url);

// The angles (radians, counter-clockwise from the right) of the white pixels on the circle of
// radius 0.45 board units around the centre of the 320 x 480 window: no guide, chip or handle
// lies there, so on a board with chips near the centre they are the arm's.
std::vector<double> white_on_arm_circle(const Image& shot);
// The direction of an arm that stands still: the mean of those angles.
double arm_angle(const Image& shot);

// How far d lies from the nearest whole number of cycles.
long cycle_distance(long d, long cycle);

// A tone's start in captured sound: a first non-zero, negative sample after `quiet` silent
// ones (every voice starts below zero), with the samples to its first positive one (a square
// tone's half period) and its own value.
struct Onset {
  size_t at;
  int half;
  int first;
};
std::vector<Onset> tone_onsets(const std::vector<int16_t>& s, size_t from, size_t to,
                               size_t quiet);
// Where the onsets of one half period are, in order.
std::vector<size_t> onsets_of(const std::vector<Onset>& all, int half);
// A square tone's half period for a note, as the program computes it:
// trunc(2^(1/12)^-note x 100 + 1).
int square_half_period(int note);

// Polls cond every 20 ms until it holds or timeout_ms of wall time have passed, however long
// each look takes (a screenshot can take longer than the step on a loaded machine).
template <typename F>
bool eventually(F cond, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    sleep_ms(20);
  }
  return true;
}

}  // namespace e2e
