// full_board_test.cpp: a full board of 20,000 chips all on one spot, taken in by the real
// program from a slot key and from a board server's reply, never holds the window still for
// more than a second of the program's own work, and a save afterwards holds every chip; a slot
// of 320,000 chips is taken in and drawn within half a minute of its key. The frames are
// counted and timed by the probe preloaded into the program; nothing looks at the picture
// while they are.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "e2e/frame_probe.h"
#include "e2e/harness.h"
#include "net/scripted_server.h"

namespace {

constexpr int kChips = 20000;  // a board server's cap
// NOTE: the bound guards against the board freezing while it takes in a stack: with the stack
// filed as a list that was 7 s of the main thread's own work in one frame. The program is the
// one a player runs, a Release build, where scripts/test.sh gives these tests one
// (ORBILOOM_RELEASE_TREE); without it they run this tree's own build. Taking the stack in costs
// about 0.1 s in a Release build and 0.2 s in a Debug one. The bound holds the main thread's
// CPU time per frame, which is the program's own work and stays the same on a busy machine.
// The wall time from one frame to the next is printed beside it: it adds software GL's fill of
// 20,000 chips on one spot, done by the rasterizer's threads, about a quarter of a second on an
// idle machine but seconds once busy processes share the processors with those threads, so a
// bound on it would measure the machine's load rather than the program.
constexpr double kLongestFrameMs = 1000.0;
// NOTE: the bound guards against taking in a slot in a time that grows faster than its chips:
// 160,000 chips held the load frame for 9 s of the main thread, and 300,000 drew no frame in
// 16 minutes (the board's index filed each chip down a spine of the others, and each chip
// entered the circle's map under the lock the audio thread holds while it walks every chip).
// The program takes in 320,000 spread chips in about 1.2 s of a Release build's main thread and
// 2 s of a Debug build's, and software GL draws a frame of them in under a second on an idle
// machine (2.6 s and 3.4 s from the key to the second frame after), so the bound holds for
// either build on a machine loaded to twice its cores.
constexpr int kHugeSlotChips = 320000;
constexpr auto kHugeSlotBound = std::chrono::seconds(30);
constexpr int kSaveX = 68, kSaveSlotX = 189, kSaveSlotY = 106;  // the save button, slot 2
constexpr int kSlotScreenX = 112, kSlotScreenY = 442;          // the slot screen's last row

// The "c" elements of 20,000 chips at one spot, in the slot writer's layout or compact.
std::string stacked_chips(bool slot) {
  std::string chips;
  for (int i = 1; i <= kChips; i++)
    chips += slot ? e2e::slot_chip_line(0.3, 0.3, i, 3)
                  : "<c x=\"0.300000\" y=\"0.300000\" i=\"" + std::to_string(i) + "\" p=\"3\"/>";
  return chips;
}

std::string stacked_slot() { return e2e::slot_file("0.050000", stacked_chips(true)); }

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

// A slot of kHugeSlotChips chips spread evenly over the board's circle, a turn of notes.
std::string huge_slot() {
  std::string chips;
  chips.reserve(static_cast<size_t>(kHugeSlotChips) * 64);
  for (int i = 0; i < kHugeSlotChips; i++) {
    const double r = 0.7 * std::sqrt((i + 0.5) / kHugeSlotChips), a = 2.399963 * i;
    chips += e2e::slot_chip_line(r * std::cos(a), r * std::sin(a), i + 1, i % 24 - 12);
  }
  return e2e::slot_file("0.400000", chips);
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

// Prints the longest frame since the probe's reset and holds its main-thread time to the bound.
void expect_frames_kept_coming(const e2e::FrameProbe& frames, const char* what) {
  const double wall = frames.longest_ms(), cpu = frames.longest_cpu_ms();
  std::printf(ORBILOOM_PROGRAM_BUILD " program, 20,000 stacked chips from %s: %ju frames, "
              "longest %.0f ms, of it %.0f ms of the main thread's own work (bound %.0f ms)\n",
              what, static_cast<uintmax_t>(frames.swaps()), wall, cpu, kLongestFrameMs);
  EXPECT_LE(cpu, kLongestFrameMs);
}

// Waits until the board sounds after `from` (the stack sounds once the board holds it; a
// cycle lasts 25,000 samples) and a few frames more have been drawn with it.
void wait_until_the_stack_sounds(e2e::App& app, const e2e::FrameProbe& frames, size_t from) {
  ASSERT_TRUE(e2e::eventually(
      [&] { return !e2e::tone_onsets(app.audio(), from, SIZE_MAX, 400).empty(); }, 60000))
      << "the stack never sounded";
  const uint64_t at_sound = frames.swaps();
  ASSERT_TRUE(e2e::eventually([&] { return frames.swaps() >= at_sound + 5; }, 60000))
      << "the frames stopped";
}

// The program with a slot in slot 3, started on an empty board, its frames probed.
struct slot_program {
  e2e::TempDir dir, probe_dir;
  e2e::FrameProbe frames{probe_dir.file("frames")};
  std::unique_ptr<e2e::App> app;

  // Starts it with `slot` in slot 3 and plays an empty board until a few frames have come.
  void start(const std::string& slot) {
    e2e::write_file(dir.file("save3.xml"), slot);
    ASSERT_TRUE(frames.ok());
    e2e::AppOptions options = frames.options();
    options.workdir = dir.path();
    app = std::make_unique<e2e::App>(options);
    ASSERT_TRUE(app->wait_window());
    ASSERT_TRUE(e2e::play_empty_board(*app));
    // NOTE: a screenshot holds up the frame being drawn; the frames measured begin once the
    // program has drawn a few since the last one.
    frames.reset();
    ASSERT_TRUE(e2e::eventually([&] { return frames.swaps() >= 5; }, 5000));
    frames.reset();
  }
};

}  // namespace

TEST(FullBoardTimed, ASlotOf20000ChipsOnOneSpotLoadsWithoutHoldingTheWindowAndSavesWhole) {
  slot_program program;
  ASSERT_NO_FATAL_FAILURE(program.start(stacked_slot()));
  e2e::App& app = *program.app;
  e2e::FrameProbe& frames = program.frames;
  const size_t pressed = app.audio().size();
  app.key("3");
  ASSERT_NO_FATAL_FAILURE(wait_until_the_stack_sounds(app, frames, pressed));
  expect_frames_kept_coming(frames, "a slot");
  // What drawing the stack alone costs a frame here, for a reader of the figures.
  frames.reset();
  ASSERT_TRUE(e2e::eventually([&] { return frames.swaps() >= 10; }, 60000));
  std::printf("  then 10 frames of the stack, longest %.0f ms\n", frames.longest_ms());
  EXPECT_EQ(count_of(save_to_slot_2(app, program.dir.path()), "<c "), kChips);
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
  e2e::FrameProbe frames(probe_dir.file("frames"));
  ASSERT_TRUE(frames.ok());
  e2e::AppOptions options = frames.options();
  options.workdir = dir.path();
  e2e::App app(options);
  ASSERT_NO_FATAL_FAILURE(e2e::go_online(app, server.url("/update")));
  ASSERT_TRUE(e2e::eventually([&] { return requests.load() >= 1; }, 10000));
  frames.reset();
  ASSERT_TRUE(e2e::eventually([&] { return frames.swaps() >= 5; }, 5000));
  frames.reset();
  const size_t released = app.audio().size();
  release = true;
  ASSERT_NO_FATAL_FAILURE(wait_until_the_stack_sounds(app, frames, released));
  expect_frames_kept_coming(frames, "a reply");
  EXPECT_EQ(count_of(save_to_slot_2(app, dir.path()), "<c "), kChips);
  app.terminate();
  EXPECT_EQ(app.wait_exit(30000), 0);
}

TEST(FullBoardTimed, ASlotOf320000ChipsIsTakenInAndDrawnWithin30SecondsOfItsKeyAndEscQuits) {
  slot_program program;
  ASSERT_NO_FATAL_FAILURE(program.start(huge_slot()));
  e2e::App& app = *program.app;
  e2e::FrameProbe& frames = program.frames;
  const size_t pressed = app.audio().size();
  const auto keyed = std::chrono::steady_clock::now();
  const auto left = [&] {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                keyed + kHugeSlotBound - std::chrono::steady_clock::now())
                                .count());
  };
  app.key("3");
  // The chips enter the circle's map together once the slot is read, so the first sound after
  // the empty board's silence says the board holds them; a frame begun after that draws them.
  // NOTE: hundreds of chips start in every buffer, so their sum stays clipped below zero and
  // shows no tone's onset: any sound will do.
  const bool sounded = e2e::eventually(
      [&] {
        const std::vector<int16_t> sound = app.audio();
        return std::any_of(sound.begin() + static_cast<std::ptrdiff_t>(pressed), sound.end(),
                           [](int16_t v) { return v != 0; });
      },
      left());
  const uint64_t at_sound = frames.swaps();
  const bool drawn = sounded && e2e::eventually([&] { return frames.swaps() >= at_sound + 2; },
                                                left());
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - keyed).count();
  std::printf(ORBILOOM_PROGRAM_BUILD " program, a slot of %d spread chips: sounding and drawn "
              "again %.1f s after its key (bound %.0f s), the longest frame %.0f ms, of it %.0f "
              "ms of the main thread's own work\n",
              kHugeSlotChips, seconds, static_cast<double>(kHugeSlotBound.count()),
              frames.longest_ms(), frames.longest_cpu_ms());
  EXPECT_TRUE(sounded) << "the slot's chips never sounded";
  EXPECT_TRUE(drawn) << "no frame was drawn after the slot was taken in";
  app.key("Escape");
  EXPECT_EQ(app.wait_exit(30000), 0);
}
