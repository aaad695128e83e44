// full_board_test.cpp: a full board of 20,000 chips all on one spot, taken in by the real
// program from a slot key and from a board server's reply, never holds the window still for
// more than a second, and a save afterwards holds every chip. The buffer swaps are counted by
// the frame probe preloaded into the program; nothing looks at the picture while they are.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

#include "e2e/harness.h"
#include "net/scripted_server.h"

namespace {

constexpr int kChips = 20000;  // a board server's cap
// NOTE: the bound guards against the board freezing while it takes in a stack (seconds with
// the stack filed as a list). It holds for the program as a player runs it, a Release build:
// scripts/test.sh gives these tests one (ORBILOOM_RELEASE_TREE), and without it they run this
// tree's own build. The loading frame takes the stack in (about 0.1 s in a Release build, 0.2 s
// in a Debug one) and then draws it; drawing 20,000 chips on one spot is software GL's fill,
// the same in every build, about a quarter of a second on an idle machine and the part of the
// frame that grows most when busy processes share the processors with the rasterizer threads.
constexpr double kLongestFrameMs = 1000.0;
constexpr int kSaveX = 68, kSaveSlotX = 189, kSaveSlotY = 106;  // the save button, slot 2
constexpr int kSlotScreenX = 112, kSlotScreenY = 442;          // the slot screen's last row

// The frame probe preloaded into the program: its buffer swaps and the longest time from one
// to the next since the last reset (the frame still running counted too).
class FrameProbe {
 public:
  explicit FrameProbe(const std::string& path) : path_(path) {
    e2e::write_file(path, std::string(sizeof(Words), '\0'));
    const int fd = open(path.c_str(), O_RDWR);
    void* mapped = mmap(nullptr, sizeof(Words), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (mapped != MAP_FAILED) words_ = static_cast<Words*>(mapped);
  }
  ~FrameProbe() {
    if (words_) munmap(words_, sizeof(Words));
  }
  FrameProbe(const FrameProbe&) = delete;
  FrameProbe& operator=(const FrameProbe&) = delete;

  e2e::AppOptions options(const std::string& workdir) const {
    e2e::AppOptions o;
    o.workdir = workdir;
    o.env = {{"LD_PRELOAD", ORBILOOM_FRAME_PROBE}, {"ORBILOOM_FRAME_PROBE_FILE", path_}};
    return o;
  }
  bool ok() const { return words_ != nullptr; }
  void reset() {
    words_->swaps = 0;
    words_->longest_ns = 0;
  }
  uint64_t swaps() const { return words_->swaps; }
  double longest_ms() const {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    const uint64_t now =
        static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
    const uint64_t last = words_->last_ns;
    const uint64_t running = now > last ? now - last : 0;
    return static_cast<double>(std::max<uint64_t>(words_->longest_ns, running)) / 1e6;
  }

 private:
  struct Words {
    std::atomic<uint64_t> swaps;
    std::atomic<uint64_t> longest_ns;
    std::atomic<uint64_t> last_ns;
  };
  std::string path_;
  Words* words_ = nullptr;
};

// The "c" elements of 20,000 chips at one spot, in the slot writer's layout or compact.
std::string stacked_chips(bool slot) {
  std::string chips;
  for (int i = 1; i <= kChips; i++)
    chips += std::string(slot ? "            " : "") + "<c x=\"0.300000\" y=\"0.300000\" i=\"" +
             std::to_string(i) + "\" p=\"3\"" + (slot ? " />\n" : "/>");
  return chips;
}

std::string stacked_slot() {
  return "<ob>\n    <board tempo=\"0.050000\">\n        <set>\n" + stacked_chips(true) +
         "        </set>\n    </board>\n</ob>\n";
}

std::string ok(const std::string& body) {
  return "HTTP/1.0 200 OK\r\nContent-length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

bool grey_box(const e2e::Image& shot, int x, int y) {
  const e2e::Image::Pixel p = shot.at(x, y);
  return p.r >= 85 && p.r <= 120 && std::abs(p.r - p.g) < 8 && std::abs(p.r - p.b) < 8;
}

// Saves the board to the empty slot 2 through the slot screen; returns what it wrote.
std::string save_to_slot_2(e2e::App& app, const std::string& dir) {
  app.move(kSaveX + 40, e2e::kBarY);
  app.click(kSaveX, e2e::kBarY);
  EXPECT_TRUE(e2e::eventually(
      [&] { return grey_box(app.screenshot(), kSlotScreenX, kSlotScreenY); }, 30000))
      << "the slot screen";
  app.move(kSaveSlotX - 40, kSaveSlotY);
  app.click(kSaveSlotX, kSaveSlotY);
  std::string saved;
  EXPECT_TRUE(e2e::eventually(
      [&] {
        saved = e2e::read_file(dir + "/save2.xml");
        return saved.find("</ob>") != std::string::npos;
      },
      30000));
  return saved;
}

}  // namespace

TEST(FullBoardTimed, ASlotOf20000ChipsOnOneSpotLoadsWithoutHoldingTheWindowAndSavesWhole) {
  e2e::TempDir dir, probe_dir;
  e2e::write_file(dir.file("save3.xml"), stacked_slot());
  FrameProbe frames(probe_dir.file("frames"));
  ASSERT_TRUE(frames.ok());
  e2e::App app(frames.options(dir.path()));
  ASSERT_TRUE(app.wait_window());
  ASSERT_TRUE(e2e::play_empty_board(app));
  // NOTE: a screenshot holds up the frame being drawn; the frames measured begin once the
  // program has drawn a few since the last one.
  frames.reset();
  ASSERT_TRUE(e2e::eventually([&] { return frames.swaps() >= 5; }, 5000));
  frames.reset();
  const size_t pressed = app.audio().size();
  app.key("3");
  // The stack sounds once the board holds it (a cycle lasts 25,000 samples); a few frames more
  // are drawn with it.
  ASSERT_TRUE(e2e::eventually(
      [&] { return !e2e::tone_onsets(app.audio(), pressed, SIZE_MAX, 400).empty(); }, 30000))
      << "the slot never sounded";
  const uint64_t at_sound = frames.swaps();
  ASSERT_TRUE(e2e::eventually([&] { return frames.swaps() >= at_sound + 5; }, 30000))
      << "the frames stopped";
  const double longest = frames.longest_ms();
  std::printf(ORBILOOM_PROGRAM_BUILD " program, 20,000 stacked chips from a slot: %ju frames, longest %.0f ms\n",
              static_cast<uintmax_t>(frames.swaps()), longest);
  // What drawing the stack alone costs a frame here, for a reader of a failure.
  frames.reset();
  ASSERT_TRUE(e2e::eventually([&] { return frames.swaps() >= 10; }, 30000));
  std::printf("  then 10 frames of the stack, longest %.0f ms\n", frames.longest_ms());
  EXPECT_LE(longest, kLongestFrameMs);
  EXPECT_EQ(count_of(save_to_slot_2(app, dir.path()), "<c "), kChips);
  app.terminate();
  EXPECT_EQ(app.wait_exit(30000), 0);
}

TEST(FullBoardTimed, AReplyOf20000ChipsOnOneSpotIsTakenInWithoutHoldingTheWindowAndSavesWhole) {
  const std::string board = ok("<ob time=\"1\"><board tempo=\"0.050000\"><set>" +
                               stacked_chips(false) + "</set></board></ob>");
  std::atomic<bool> release{false};
  std::atomic<int> requests{0};
  ScriptedServer server([&](Connection& c) {
    c.read_request();
    // The first exchange asks for the whole board: its answer waits for the test.
    if (requests.fetch_add(1) == 0) {
      while (!release.load())
        if (!c.pause(20)) return;
      c.send(board);
    } else {
      c.send(ok("<ob time=\"1\"/>"));
    }
  });
  e2e::TempDir dir, probe_dir;
  FrameProbe frames(probe_dir.file("frames"));
  ASSERT_TRUE(frames.ok());
  e2e::App app(frames.options(dir.path()));
  ASSERT_NO_FATAL_FAILURE(e2e::go_online(app, server.url("/update")));
  ASSERT_TRUE(e2e::eventually([&] { return requests.load() >= 1; }, 10000));
  frames.reset();
  ASSERT_TRUE(e2e::eventually([&] { return frames.swaps() >= 5; }, 5000));
  frames.reset();
  release = true;
  // The next exchange is asked for 80 frames after the reply was applied.
  ASSERT_TRUE(e2e::eventually([&] { return requests.load() >= 2; }, 60000))
      << "no exchange after the reply";
  const double longest = frames.longest_ms();
  std::printf(ORBILOOM_PROGRAM_BUILD " program, 20,000 stacked chips from a reply: %ju frames, longest %.0f ms\n",
              static_cast<uintmax_t>(frames.swaps()), longest);
  EXPECT_LE(longest, kLongestFrameMs);
  EXPECT_EQ(count_of(save_to_slot_2(app, dir.path()), "<c "), kChips);
  app.terminate();
  EXPECT_EQ(app.wait_exit(30000), 0);
}
