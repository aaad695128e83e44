// cpu_bench.cpp: the running program's CPU share over 10 s in a real window, split into its own
// work and GL's. The program is started with gl_clock preloaded, which measures the CPU time
// its threads spend inside GL's calls; llvmpipe's own threads are GL's whole. Each share is of
// one core. Two screens: the main menu as the program opens, and the board with the 16 chips
// that "Play" deals. The main thread's
// own share is split once more: the time it spends polling SDL's events is mostly the frame
// loop's pacing, which polls without sleeping from 11 ms after a frame until the next is due.
// Usage: cpu_bench [seconds]; needs a display (run it under xvfb-run) and xdotool.
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

namespace {

constexpr double kOwnTarget = 5.0;  // % of one core: drawing a frame costs little beside GL
constexpr double kGlTarget = 35.0;  // % of one core: llvmpipe draws on the CPU, ~3 ms a frame
constexpr int kPlayX = 160, kPlayY = 274;  // the main menu's "Play", in window pixels

using Clock = std::chrono::steady_clock;

struct gl_clock_words {
  std::atomic<uint64_t> nanoseconds;
  std::atomic<uint64_t> swaps;
  std::atomic<uint64_t> polling;
};

// CPU time of one thread so far, in nanoseconds (the first field of its schedstat).
uint64_t thread_cpu_ns(const std::filesystem::path& task) {
  std::ifstream in(task / "schedstat");
  uint64_t ns = 0;
  in >> ns;
  return ns;
}

std::string thread_name(const std::filesystem::path& task) {
  std::ifstream in(task / "comm");
  std::string name;
  std::getline(in, name);
  return name;
}

struct thread_time {
  std::string name;
  uint64_t ns;
};

std::map<long, thread_time> threads_of(pid_t pid) {
  std::map<long, thread_time> found;
  std::error_code ignored;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(tasks, ignored))
    found[std::stol(task.path().filename())] = {thread_name(task.path()), thread_cpu_ns(task.path())};
  return found;
}

std::string run(const std::string& command) {
  FILE* p = popen((command + " 2>/dev/null").c_str(), "r");
  if (!p) return "";
  std::string out;
  char buffer[256];
  while (fgets(buffer, sizeof buffer, p)) out += buffer;
  pclose(p);
  return out;
}

// The program in a fresh working directory, gl_clock preloaded.
class program {
 public:
  explicit program(const std::string& dir) : dir_(dir) {
    const std::string clock = dir_ + "/gl_clock";
    std::ofstream(clock, std::ios::binary) << std::string(sizeof(gl_clock_words), '\0');
    words_ = map_words(clock);
    pid_ = fork();
    if (pid_ == 0) {
      if (chdir(dir_.c_str()) != 0) _exit(126);
      setenv("LD_PRELOAD", ORBILOOM_GL_CLOCK, 1);
      setenv("ORBILOOM_GL_CLOCK_FILE", clock.c_str(), 1);
      setenv("ORBILOOM_RESOURCES", ORBILOOM_BUILT_RESOURCES, 1);
      setenv("SDL_AUDIODRIVER", "dummy", 1);  // the callback runs in real time, sound discarded
      if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(126);
      execl(ORBILOOM_BINARY, ORBILOOM_BINARY, static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~program() {
    kill(pid_, SIGTERM);  // SDL's quit event
    waitpid(pid_, nullptr, 0);
  }

  pid_t pid() const { return pid_; }
  const gl_clock_words& words() const { return *words_; }

  // Waits for the window and its first hundred frames.
  bool wait_ready() {
    for (int i = 0; i < 500; ++i) {
      if (window_.empty()) window_ = first_line(run("xdotool search --name '^Orbiloom$'"));
      if (!window_.empty() && words_->swaps.load() >= 100) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // The main menu's "Play": the board with 16 chips.
  void play() {
    run("xdotool mousemove --window " + window_ + " " + std::to_string(kPlayX) + " " +
        std::to_string(kPlayY) + " click 1");
  }

 private:
  static std::string first_line(const std::string& s) { return s.substr(0, s.find('\n')); }

  static gl_clock_words* map_words(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "r+");
    void* m = mmap(nullptr, sizeof(gl_clock_words), PROT_READ | PROT_WRITE, MAP_SHARED, fileno(f), 0);
    std::fclose(f);
    if (m == MAP_FAILED) {
      std::perror("mmap");
      std::exit(1);
    }
    return static_cast<gl_clock_words*>(m);
  }

  std::string dir_;
  std::string window_;
  pid_t pid_ = -1;
  gl_clock_words* words_ = nullptr;
};

double share(uint64_t ns, double seconds) { return 100.0 * static_cast<double>(ns) / (seconds * 1e9); }

const char* verdict(double value, double target) { return value < target ? "met" : "MISSED"; }

// Measures the program for `seconds` and prints the split.
void measure(program& p, double seconds, const char* what) {
  const std::map<long, thread_time> before = threads_of(p.pid());
  const uint64_t gl0 = p.words().nanoseconds.load(), swaps0 = p.words().swaps.load();
  const uint64_t polling0 = p.words().polling.load();
  const Clock::time_point start = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const std::map<long, thread_time> after = threads_of(p.pid());
  const uint64_t gl = p.words().nanoseconds.load() - gl0, swaps = p.words().swaps.load() - swaps0;
  const uint64_t polling = p.words().polling.load() - polling0;
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();

  uint64_t main_ns = 0, llvmpipe_ns = 0, other_ns = 0;
  for (const auto& [tid, t] : after) {
    auto was = before.find(tid);
    const uint64_t used = t.ns - (was == before.end() ? 0 : was->second.ns);
    if (tid == p.pid()) main_ns += used;
    else if (t.name.rfind("llvmpipe", 0) == 0) llvmpipe_ns += used;
    else other_ns += used;
  }
  const uint64_t main_gl = std::min(gl, main_ns);
  const uint64_t main_own = main_ns - main_gl;
  const uint64_t main_polling = std::min(polling, main_own);
  const double own = share(main_own + other_ns, elapsed);
  const double drawing = share(main_own - main_polling + other_ns, elapsed);
  const double gl_share = share(main_gl + llvmpipe_ns, elapsed);
  std::printf("%s, %.1f s, %.1f frames/s (shares of one core):\n", what, elapsed,
              static_cast<double>(swaps) / elapsed);
  std::printf("  whole program:           %5.1f%%\n", own + gl_share);
  std::printf("  its own work:            %5.1f%%\n", own);
  std::printf("    polling events:        %5.1f%%  (the frame pacing's wait from 11 to 13 ms)\n",
              share(main_polling, elapsed));
  std::printf("    all else:              %5.1f%%  (target under %.0f%%: %s)\n", drawing,
              kOwnTarget, verdict(drawing, kOwnTarget));
  std::printf("      main thread:         %5.1f%%\n", share(main_own - main_polling, elapsed));
  std::printf("      audio, job threads:  %5.1f%%\n", share(other_ns, elapsed));
  std::printf("  GL:                      %5.1f%%  (target under %.0f%%: %s)\n", gl_share, kGlTarget,
              verdict(gl_share, kGlTarget));
  std::printf("    on the main thread:    %5.1f%%\n", share(main_gl, elapsed));
  std::printf("    llvmpipe threads:      %5.1f%%\n", share(llvmpipe_ns, elapsed));
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "cpu_bench needs a display: run it under xvfb-run\n");
    return 1;
  }
  char tmpl[] = "/tmp/orbiloom-cpu-bench-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  {
    program p(dir);
    if (!p.wait_ready()) {
      std::fprintf(stderr, "the program's window never came up\n");
      return 1;
    }
    measure(p, seconds, "main menu");
    p.play();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the deal, then steady frames
    measure(p, seconds, "16 chips dealt by Play");
  }
  std::filesystem::remove_all(dir);
  return 0;
}
