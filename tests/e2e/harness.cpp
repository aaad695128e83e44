// harness.cpp: starts Xvfb and the program, talks xdotool and ImageMagick, reads results.
#include "e2e/harness.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <lodepng.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace e2e {

namespace {

// Runs a shell command on the given display and returns its standard output.
std::string run(const std::string& display, const std::string& command) {
  // The command runs through the shell with DISPLAY set for it alone; its standard error is thrown
  // away, so only standard output comes back.
  std::string full = "DISPLAY=" + display + " " + command + " 2>/dev/null";
  FILE* p = popen(full.c_str(), "r");
  if (!p) return "";
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// Only trailing newlines and spaces are removed; leading whitespace stays.
std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// execvp searches PATH for argv[0]; if it returns, the child exits with 127, the status a shell
// gives a command it cannot run.
[[noreturn]] void exec_or_die(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execvp(args[0], args.data());
  _exit(127);
}

}  // namespace

// Keeps the sample positions of the onsets whose first negative run is exactly `half` samples
// long.
std::vector<size_t> onsets_of(const std::vector<Onset>& all, int half) {
  std::vector<size_t> at;
  for (const Onset& o : all)
    if (o.half == half) at.push_back(o.at);
  return at;
}

// This is 100 * 2^(-note/12) plus one, truncated. Note 0 gives 101, note 12 gives 51 and note -12
// gives 201.
int square_half_period(int note) {
  return static_cast<int>(std::pow(std::pow(2.0, 1 / 12.0), -note) * 100.0 + 1.0);
}

std::vector<Onset> tone_onsets(const std::vector<int16_t>& s, size_t from, size_t to,
                               size_t quiet) {
  std::vector<Onset> found;
  // The silence before the window counts too, so a tone that starts just inside it is found.
  size_t silent = 0;
  // Counts zero samples just before `from`, up to `quiet` of them. The size check keeps the index
  // inside `s` when `from` lies past its end.
  while (silent < quiet && silent < from && from - silent <= s.size() && s[from - silent - 1] == 0)
    silent++;
  for (size_t i = from; i < to && i < s.size(); i++) {
    if (s[i] == 0) {
      silent++;
      continue;
    }
    // An onset is a negative sample after at least `quiet` zeros. Its half is the length of the
    // run of samples up to the next positive one. A run still unfinished at the end of the samples
    // is not recorded, since its length is unknown.
    if (silent >= quiet && s[i] < 0) {
      size_t j = i;
      while (j < s.size() && s[j] <= 0) j++;
      if (j < s.size()) found.push_back({i, static_cast<int>(j - i), s[i]});
    }
    // Any nonzero sample restarts the silence count, so a positive sample after silence uses it up
    // without an onset.
    silent = 0;
  }
  return found;
}

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

Image::Pixel Image::at(int x, int y) const {
  // Pixels are stored row by row, four bytes each, in RGBA order.
  const uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

TempDir::TempDir() {
  char tmpl[] = "/tmp/orbiloom-e2e-XXXXXX";
  // mkdtemp rewrites the Xs in place, which is why the template is a writable array and not a
  // literal.
  path_ = mkdtemp(tmpl);
}

TempDir::~TempDir() {
  // The path is single-quoted for the shell.
  std::string cmd = "rm -rf '" + path_ + "'";
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", path_.c_str());
}

std::string built_resources() { return ORBILOOM_BUILT_RESOURCES; }

std::string slot_file(const std::string& tempo, const std::string& chip_lines) {
  return "<ob>\n    <board tempo=\"" + tempo + "\">\n        <set>\n" + chip_lines +
         "        </set>\n    </board>\n</ob>\n";
}

std::string slot_chip_line(double x, double y, int id, int note) {
  char line[160];
  std::snprintf(line, sizeof line, "            <c x=\"%f\" y=\"%f\" i=\"%d\" p=\"%d\" />\n", x, y,
                id, note);
  return line;
}

void copy_resources(const std::string& dir) {
  // Copying "/." puts the directory's contents, hidden files included, straight into dir instead
  // of nesting a subdirectory.
  std::string cmd = "cp -r '" + built_resources() + "/.' '" + dir + "'";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("copy_resources failed");
}

// Parallel tests must not race for one display number (Xvfb's own -displayfd search does), so
// each server takes a number under a lock file of ours, held for the server's life.
Xserver::Xserver(const std::vector<std::string>& extra_args) {
  // Numbers run from 100 to 499, starting at a point set by the process id. The step wraps 499
  // back to 100, so 400 tries visit each number once.
  for (int n = 100 + getpid() % 400, tries = 0; tries < 400; ++tries, n = 100 + (n - 99) % 400) {
    std::string lock = "/tmp/orbiloom-xvfb-" + std::to_string(n) + ".lock";
    // On success this descriptor stays open, and the flock with it, until the destructor closes
    // it.
    lock_fd_ = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock_fd_ < 0) continue;
    if (flock(lock_fd_, LOCK_EX | LOCK_NB) == 0 && start(n, extra_args)) return;
    close(lock_fd_);
    lock_fd_ = -1;
  }
  throw std::runtime_error("no display for Xvfb");
}

// Starts Xvfb on display n; true once it is ready to accept clients.
bool Xserver::start(int n, const std::vector<std::string>& extra_args) {
  struct stat st;
  // An existing X lock file means some other server already owns this number.
  if (stat(("/tmp/.X" + std::to_string(n) + "-lock").c_str(), &st) == 0) return false;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  pid_ = fork();
  if (pid_ == 0) {
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    dup2(devnull, 2);
    dup2(fds[1], 3);  // the server reports readiness on fd 3
    std::vector<std::string> argv = {"Xvfb", ":" + std::to_string(n), "-displayfd", "3",
                                     "-noreset", "-nolisten", "tcp", "-screen", "0", "640x800x24"};
    argv.insert(argv.end(), extra_args.begin(), extra_args.end());
    exec_or_die(argv);
  }
  // The parent closes its copy of the write end so that a server dying before it reports gives EOF
  // here.
  close(fds[1]);
  // The server writes the number and the newline separately, and dies if the second write
  // finds the pipe closed: read through the newline, and keep the pipe until the server goes.
  ready_fd_ = fds[0];
  std::string line;
  char c;
  while (read(ready_fd_, &c, 1) == 1 && c != '\n') line += c;
  if (line.empty()) {  // EOF: the server died first
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    close(ready_fd_);
    ready_fd_ = -1;
    return false;
  }
  display_ = ":" + std::to_string(n);
  return true;
}

Xserver::~Xserver() {
  if (pid_ > 0) {
    // SIGTERM, then a wait, so the display number is free before the lock is dropped.
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  if (ready_fd_ >= 0) close(ready_fd_);
  if (lock_fd_ >= 0) close(lock_fd_);
}

App::App(AppOptions options)
    : workdir_(options.workdir.empty() ? owned_workdir_.path() : options.workdir),
      x_(options.xvfb_args) {
  // Without given resources, the built resources are copied into a temporary directory the App
  // owns.
  if (options.resources.empty()) {
    copy_resources(owned_resources_.path());
    options.resources = owned_resources_.path();
  }
  std::map<std::string, std::string> env = {
      {"DISPLAY", x_.display()},
      {"SDL_VIDEODRIVER", "x11"},  // never a terminal driver, should X be out of reach
      {"ORBILOOM_RESOURCES", options.resources},
      {"SDL_AUDIODRIVER", "disk"},
      {"SDL_DISKAUDIOFILE", audio_file()},
      {"SDL_DISKAUDIODELAY", std::to_string(options.audio_delay_ms)},
  };
  // Entries from options.env replace the defaults. An empty value makes the child unset that
  // variable instead of setting it.
  for (const auto& [k, v] : options.env) env[k] = v;
  pid_ = fork();
  if (pid_ == 0) {
    // Exit status 126 marks a child that could not enter the working directory.
    if (chdir(workdir_.c_str()) != 0) _exit(126);
    for (const auto& [k, v] : env) {
      if (v.empty()) unsetenv(k.c_str());
      else setenv(k.c_str(), v.c_str(), 1);
    }
    // The program's output goes to files in the working directory, which out() and err() read
    // back.
    int out = open((workdir_ + "/.stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open((workdir_ + "/.stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(err, 2);
    exec_or_die({ORBILOOM_BINARY});
  }
}

App::~App() {
  if (running()) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

bool App::running() {
  // A status of zero or more means the child was already reaped; waitpid must not be called on it
  // again.
  if (status_ >= 0 || pid_ <= 0) return false;
  int st;
  if (waitpid(pid_, &st, WNOHANG) == pid_) {
    // Encoded like a shell: the exit code, or 128 plus the signal number for a killed program.
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return false;
  }
  return true;
}

int App::wait_exit(int timeout_ms) {
  // On a timeout the program is still running, and the value returned is whatever status_ already
  // held.
  eventually([&] { return !running(); }, timeout_ms);
  return status_;
}

void App::stop() {
  if (running()) kill(pid_, SIGSTOP);
}

void App::resume() {
  // Unlike stop(), this does not check running(), so it also reaches a stopped child that has not
  // been reaped.
  if (pid_ > 0) kill(pid_, SIGCONT);
}

void App::terminate() {
  if (running()) kill(pid_, SIGTERM);
}

bool App::wait_window(int timeout_ms) {
  return eventually(
      [&] {
        // The title must match "Orbiloom" exactly. When several windows match, only the first id
        // is kept.
        window_ = trim(run(x_.display(), "xdotool search --name '^Orbiloom$'"));
        if (window_.find('\n') != std::string::npos) window_ = window_.substr(0, window_.find('\n'));
        return !window_.empty();
      },
      timeout_ms);
}

std::string App::window_name() { return trim(run(x_.display(), "xdotool getwindowname " + window_)); }

std::pair<int, int> App::window_size() {
  std::string g = run(x_.display(), "xdotool getwindowgeometry " + window_);
  int w = 0, h = 0;
  auto at = g.find("Geometry: ");
  // If the output has no "Geometry:" line, the size comes back as 0 by 0.
  if (at != std::string::npos) std::sscanf(g.c_str() + at, "Geometry: %dx%d", &w, &h);
  return {w, h};
}

void App::xdotool(const std::string& args) { run(x_.display(), "xdotool " + args); }

void App::key(const std::string& keysym) { xdotool("key --window " + window_ + " " + keysym); }
void App::keydown(const std::string& keysym) { xdotool("keydown --window " + window_ + " " + keysym); }
void App::keyup(const std::string& keysym) { xdotool("keyup --window " + window_ + " " + keysym); }

void App::move(int x, int y) {
  // --sync makes xdotool wait until the pointer has arrived before it returns.
  xdotool("mousemove --window " + window_ + " --sync " + std::to_string(x) + " " +
          std::to_string(y));
}

void App::click(int x, int y, int button) {
  move(x, y);
  // The click has no --window, so it lands wherever move() just put the pointer.
  xdotool("click " + std::to_string(button));
}

void App::press(int x, int y, int button) {
  move(x, y);
  xdotool("mousedown " + std::to_string(button));
}

void App::release(int button) { xdotool("mouseup " + std::to_string(button)); }

Image App::screenshot() {
  std::string png = workdir_ + "/.shot.png";
  // ImageMagick's import writes the window to a PNG. If that file is missing or fails to decode,
  // the Image returned has no pixel data filled in.
  run(x_.display(), "import -window " + window_ + " png:'" + png + "'");
  Image img;
  unsigned w = 0, h = 0;
  std::vector<unsigned char> pixels;
  if (lodepng::decode(pixels, w, h, png) == 0) {
    img.width = static_cast<int>(w);
    img.height = static_cast<int>(h);
    img.rgba.assign(pixels.begin(), pixels.end());
  }
  unlink(png.c_str());
  return img;
}

long App::rss_kb() const {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

std::string App::out() const { return read_file(workdir_ + "/.stdout"); }
std::string App::err() const { return read_file(workdir_ + "/.stderr"); }

std::vector<int16_t> App::audio() const {
  std::string bytes = read_file(audio_file());
  // Bytes are taken as native-endian 16-bit samples; an odd trailing byte is dropped.
  std::vector<int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

bool App::wait_audio(size_t n, int timeout_ms) {
  return eventually(
      [&] {
        struct stat st;
        // Reads only the file's size, not its contents, so polling stays cheap.
        return stat(audio_file().c_str(), &st) == 0 && static_cast<size_t>(st.st_size) / 2 >= n;
      },
      timeout_ms);
}

PaletteApp::PaletteApp(const std::string& palette, AppOptions options) {
  // The palette goes in as samples.xml in the program's own working directory.
  write_file(dir_.file("samples.xml"), palette);
  options.workdir = dir_.path();
  app_ = std::make_unique<App>(options);
}

size_t PaletteApp::now() const {
  struct stat st;
  // The number of samples written so far, or 0 before the audio file exists.
  return stat(app_->audio_file().c_str(), &st) == 0 ? static_cast<size_t>(st.st_size) / 2 : 0;
}

// Waits until the current sample position is neither within `ahead` samples before nor within
// `behind` samples after any of the times, which are given as fractions of a cycle. For example,
// with cycle 25000 and time 0.5 the target is sample 12500; at sample 12000 it is 500 ahead, so
// with ahead 1000 the arm is not yet clear.
size_t PaletteApp::arm_clear_of(const std::vector<double>& times, long ahead, long behind,
                                long cycle) {
  size_t at = 0;
  const bool found = eventually(
      [&] {
        at = now();
        for (double t : times) {
          const long to_t = std::lround(t * cycle) - static_cast<long>(at);
          // C++ % keeps the sign of a negative operand, so the result is folded into 0 to cycle-1.
          const long before_t = (to_t % cycle + cycle) % cycle;
          if (before_t <= ahead || cycle - before_t <= behind) return false;
        }
        return true;
      },
      30000);
  EXPECT_TRUE(found) << "the arm never came clear (has the sound stopped?)";
  return at;
}

std::vector<double> white_on_arm_circle(const Image& shot) {
  std::vector<double> found;
  // Samples 3600 points on a circle of radius 108 pixels around (160, 240). y is flipped, so the
  // angle grows counterclockwise on screen.
  for (int k = 0; k < 3600; k++) {
    const double a = k * 2 * M_PI / 3600;
    const int x = static_cast<int>(std::lround(160 + 240 * 0.45 * std::cos(a)));
    const int y = static_cast<int>(std::lround(240 - 240 * 0.45 * std::sin(a)));
    const Image::Pixel p = shot.at(x, y);
    if (p.r > 200 && p.g > 200 && p.b > 200) found.push_back(a);
  }
  return found;
}

double arm_angle(const Image& shot) {
  // A circular mean of the white angles, so hits on both sides of angle pi do not average to zero.
  // With no hits, atan2(0, 0) gives 0.
  double sx = 0, sy = 0;
  for (double a : white_on_arm_circle(shot)) {
    sx += std::cos(a);
    sy += std::sin(a);
  }
  return std::atan2(sy, sx);
}

long cycle_distance(long d, long cycle) {
  // The shorter way around the cycle: d = 24000 with cycle 25000 gives 1000.
  const long m = ((d % cycle) + cycle) % cycle;
  return std::min(m, cycle - m);
}

bool bar_drawn(const Image& shot) {
  // Any light pixel in rows 8 to 39 counts as the bar being drawn.
  for (int y = 8; y < 40; y++)
    for (int x = 0; x < shot.width; x++)
      if (shot.at(x, y).r > 128 && shot.at(x, y).g > 128 && shot.at(x, y).b > 128) return true;
  return false;
}

namespace {

// The main menu's "Online": a grey box.
bool main_menu_shown(const Image& shot) {
  const Image::Pixel p = shot.at(kOnlineX - 40, kOnlineY);
  // A grey of middling brightness 40 pixels left of the Online position.
  return p.r > 60 && p.r < 200 && std::abs(p.r - p.g) < 10 && std::abs(p.r - p.b) < 10;
}

// The server screen's address field: a blue box across the window's middle.
bool server_screen_shown(const Image& shot) {
  const Image::Pixel p = shot.at(110, 220);
  return p.b > p.r + 40 && p.b > p.g + 40;
}

}  // namespace

void go_online(App& app, const std::string& url) {
  ASSERT_TRUE(app.wait_window());
  // NOTE: keys go to the window under the pointer (there is no window manager), so the
  // pointer is over the window before Ctrl goes down.
  ASSERT_TRUE(eventually([&] { return main_menu_shown(app.screenshot()); }, 10000));
  // The Ctrl-click on Online is followed by a wait for the server screen.
  app.move(kOnlineX, kOnlineY - 40);
  app.keydown("Control_L");
  app.click(kOnlineX, kOnlineY);
  app.keyup("Control_L");
  ASSERT_TRUE(eventually([&] { return server_screen_shown(app.screenshot()); }, 10000));
  // Eighty backspaces empty the address field of up to 80 characters of earlier text.
  app.xdotool("key --delay 5 --repeat 80 BackSpace");
  // NOTE: with a short delay xdotool drops the second of two equal characters in a row.
  app.xdotool("type --delay 60 '" + url + "'");
  app.key("Return");
  ASSERT_TRUE(eventually([&] { return bar_drawn(app.screenshot()); }, 10000));
}

bool play_empty_board(App& app) {
  app.click(kPlayX, kPlayY);
  if (!eventually([&] { return bar_drawn(app.screenshot()); }, 10000)) return false;
  // The reset button on the bar.
  app.click(kResetX, kBarY);
  // Sound made a tenth of a second after the click comes after the reset; once a tenth of a
  // second of it is silent, the cleared chips' last tones have ended.
  constexpr size_t kSilence = 4410;
  const size_t clicked = app.audio().size();
  return eventually(
      [&] {
        const std::vector<int16_t> s = app.audio();
        // The silent tail is checked only once it lies wholly more than a tenth of a second after
        // the click, so silence from before the reset cannot pass.
        if (s.size() < clicked + 2 * kSilence) return false;
        for (size_t i = s.size() - kSilence; i < s.size(); i++)
          if (s[i] != 0) return false;
        return true;
      },
      20000);
}

}  // namespace e2e
