// documents_bench.cpp: saving and loading a slot of 10,000 chips, each beside the time TinyXML
// alone takes to print and to parse the same document, and the load again with the audio
// thread running: the longest the callback waited for the circle's lock meanwhile; then full
// boards of 20,000 chips, stacked on one spot and spread, taken in from a slot and from a
// server's reply, and a reply deleting most of such a board beside the one that made it; then
// slots of 20,000 to 320,000 chips. Runs in a temporary directory.
#include <tinyxml.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio.h"
#include "board/board.h"
#include "documents/documents.h"
#include "shell/shell.h"

namespace {

constexpr int kChips = 10000;
constexpr int kRuns = 5;
constexpr double kLoadTargetMs = 50.0;
constexpr double kWaitTargetMs = 1.0;
constexpr int kHostileChips = 200000;
constexpr double kHostileTargetMs = 250.0;
constexpr int kSomeDeleted = 1000;
constexpr int kDeletionRuns = 9;
// Slots of 20,000, 80,000 and 320,000 chips: 16 times the chips may take at most 20 times as
// long to load.
constexpr int kSlotSizes[3] = {20000, 80000, 320000};
constexpr double kSlotGrowthTarget = 20.0;
constexpr int kFrames = 256;
constexpr std::chrono::microseconds kPeriod{5805};  // 256 samples at 44100 Hz

using Clock = std::chrono::steady_clock;

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// The audio thread as the device would run it on mainCircle: a buffer every period. Between
// buffers it keeps taking the circle's lock as a callback starting at that moment would, so
// `longest_wait` is the longest any callback could have waited for it.
class AudioThread {
 public:
  AudioThread() : thread_([this] { run(); }) {}
  // Stops the thread; the longest wait for the lock and the longest callback, in ms.
  void stop(double* longest_wait, double* longest_callback) {
    stop_.store(true);
    thread_.join();
    *longest_wait = longest_wait_;
    *longest_callback = longest_callback_;
  }

 private:
  std::atomic<bool> stop_{false};
  double longest_wait_ = 0.0;
  double longest_callback_ = 0.0;
  std::thread thread_;

  void run() {
    std::vector<int16_t> out(kFrames);
    Clock::time_point next = Clock::now();
    while (!stop_.load()) {
      // Spinning, so that the figure is the lock's hold and not the time a sleeping thread
      // takes to wake on a busy machine.
      const Clock::time_point asked = Clock::now();
      while (!mainCircle.mutex.try_lock()) {
      }
      mainCircle.mutex.unlock();
      longest_wait_ = std::max(longest_wait_, ms_between(asked, Clock::now()));
      if (Clock::now() < next) {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        continue;
      }
      const Clock::time_point start = Clock::now();
      audio_callback(nullptr, reinterpret_cast<Uint8*>(out.data()), 2 * kFrames);
      longest_callback_ = std::max(longest_callback_, ms_between(start, Clock::now()));
      next += kPeriod;
    }
  }
};

const char* verdict(double value, double target) { return value < target ? "met" : "MISSED"; }

// The median of kRuns timed calls, in milliseconds. Each call is prepared by `before` and
// followed by a board update, as a frame would follow it in the program; neither is timed.
double median_ms(const std::function<void()>& run,
                 const std::function<void()>& before = [] {}) {
  std::vector<double> times;
  for (int i = 0; i < kRuns; i++) {
    before();
    const Clock::time_point start = Clock::now();
    run();
    times.push_back(ms_between(start, Clock::now()));
    program_update();
  }
  std::sort(times.begin(), times.end());
  return times[kRuns / 2];
}

// A full board: chips spread over the circle, one in four playing a sample.
void fill_board() {
  static sample_inst snare;
  snare.name = "snare";
  library["snare"] = &snare;
  for (int i = 0; i < kChips; i++) {
    const cpVect pos = cpv(randco() * radmin, randco() * radmin);
    make_chip(pos, chip_payload(i % 36 - 19, i % 4 ? nullptr : &snare), false, random_chip_id());
  }
}

// A hostile board server's reply: `chips` new chips, spread over the board or all at one
// place.
std::string hostile_reply(int chips, bool one_place) {
  std::string text = "<ob time=\"9\"><board><set>";
  for (int i = 0; i < chips; i++) {
    char chip[96];
    std::snprintf(chip, sizeof chip, "<c x=\"%f\" y=\"%f\" i=\"%d\" p=\"3\"/>",
                  one_place ? 0.25 : randco() * radmin, one_place ? 0.25 : randco() * radmin,
                  i + 1);
    text += chip;
  }
  return text + "</set></board></ob>";
}

// A board server's reply deleting `count` of the chips hostile_reply(kMaxChips, ...) made (ids 1
// to kMaxChips): the first `count` ids or, for four in five of the board, every id but each
// fifth, so that the chips left are spread through the order the board draws them in.
std::string deleting_reply(int count) {
  std::string text = "<ob time=\"10\"><board><del>";
  for (int id = 1, deleted = 0; id <= kMaxChips && deleted < count; id++) {
    if (count >= kMaxChips * 4 / 5 && id % 5 == 0) continue;
    text += "<c i=\"" + std::to_string(id) + "\"/>";
    deleted++;
  }
  return text + "</del></board></ob>";
}

// A slot file of `chips` chips, spread over the board or all at one place.
void write_slot(int slot, int chips, bool one_place) {
  std::string text = "<ob>\n    <board tempo=\"0.400000\">\n        <set>\n";
  for (int i = 0; i < chips; i++) {
    char chip[112];
    std::snprintf(chip, sizeof chip, "            <c x=\"%f\" y=\"%f\" i=\"%d\" p=\"3\" />\n",
                  one_place ? 0.25 : randco() * radmin, one_place ? 0.25 : randco() * radmin,
                  i + 1);
    text += chip;
  }
  text += "        </set>\n    </board>\n</ob>\n";
  FILE* fp = std::fopen(("save" + std::to_string(slot) + ".xml").c_str(), "w");
  std::fwrite(text.data(), 1, text.size(), fp);
  std::fclose(fp);
}

// The frame that applies reply as the worker parsed it, and frees it, onto an empty board.
double apply_reply_ms(const std::string& text, int runs) {
  std::vector<double> times;
  for (int i = 0; i < runs; i++) {
    destroy_all_chips();
    auto* reply = new TiXmlDocument;
    reply->Parse(text.c_str());
    const Clock::time_point start = Clock::now();
    loadDocument(*reply, chip::updated_gen + 1, true);
    delete reply;
    times.push_back(ms_between(start, Clock::now()));
    program_update();
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// The frame that applies a reply as the worker parsed it, and frees it.
double apply_parsed_ms(const std::string& text) {
  auto* reply = new TiXmlDocument;
  reply->Parse(text.c_str());
  const Clock::time_point start = Clock::now();
  loadDocument(*reply, chip::updated_gen + 1, true);
  delete reply;
  const double ms = ms_between(start, Clock::now());
  program_update();
  return ms;
}

// The frames that apply `creation` onto an empty board and then `deletion`, run after run, so
// that both meet the machine alike: the medians of each, in *creating and *deleting.
void create_then_delete_ms(const std::string& creation, const std::string& deletion, int runs,
                           double* creating, double* deleting) {
  std::vector<double> made, deleted;
  for (int i = 0; i < runs; i++) {
    destroy_all_chips();
    program_update();
    made.push_back(apply_parsed_ms(creation));
    deleted.push_back(apply_parsed_ms(deletion));
  }
  std::sort(made.begin(), made.end());
  std::sort(deleted.begin(), deleted.end());
  *creating = made[made.size() / 2];
  *deleting = deleted[deleted.size() / 2];
}

// load_slot of slots of kSlotSizes spread chips (slots 4 to 6) onto an empty board, size after
// size in each round, so that every size meets the machine alike: the median of each.
std::vector<double> slot_loads_ms() {
  const int sizes = static_cast<int>(std::size(kSlotSizes));
  for (int i = 0; i < sizes; i++) write_slot(4 + i, kSlotSizes[i], false);
  std::vector<std::vector<double>> times(sizes);
  for (int run = 0; run < kRuns; run++) {
    for (int i = 0; i < sizes; i++) {
      destroy_all_chips();
      const Clock::time_point start = Clock::now();
      load_slot(4 + i);
      times[i].push_back(ms_between(start, Clock::now()));
      program_update();
    }
  }
  destroy_all_chips();
  std::vector<double> medians;
  for (std::vector<double>& t : times) {
    std::sort(t.begin(), t.end());
    medians.push_back(t[t.size() / 2]);
  }
  return medians;
}

void tinyxml_print(const TiXmlDocument& doc) {
  FILE* fp = std::fopen("print.out", "w");
  doc.SaveFile(fp);
  std::fclose(fp);
}

void tinyxml_parse() {
  TiXmlDocument doc;
  if (!doc.LoadFile("save1.xml")) std::abort();
}

}  // namespace

int main() {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "bench-documents";
  std::filesystem::create_directories(dir);
  if (chdir(dir.c_str()) != 0) return 1;
  aspect = 1.5;
  program_init();
  fill_board();

  TiXmlDocument whole;
  putDocument(whole, 0, false);
  const double save = median_ms([] { save_slot(1); });
  const double print = median_ms([&] { tinyxml_print(whole); });
  const double build = median_ms([] {
    TiXmlDocument doc;
    putDocument(doc, 0, false);
  });
  const double load = median_ms([] { load_slot(1); });
  const double parse = median_ms(tinyxml_parse);
  const double clear = median_ms(destroy_all_chips, [] { load_slot(1); });
  TiXmlDocument slot;
  slot.LoadFile("save1.xml");
  const double apply = median_ms([&] { loadDocument(slot, 0, false); }, destroy_all_chips);

  // The same loads with the audio thread playing the board (the default tempo strikes about
  // 13 of the chips in every buffer).
  AudioThread audio;
  const double load_playing = median_ms([] { load_slot(1); });
  double longest_wait, longest_callback;
  audio.stop(&longest_wait, &longest_callback);

  // Hostile replies: the chip cap and the bound on the elements read keep the frame that
  // applies one short, chips stacked at one place too.
  const std::string hostile = hostile_reply(kHostileChips, false);
  const double apply_hostile = apply_reply_ms(hostile, kRuns);
  const size_t hostile_board = mainCircle.chips.size();
  const double apply_stacked = apply_reply_ms(hostile_reply(kMaxChips, true), kRuns);
  const double apply_spread = apply_reply_ms(hostile_reply(kMaxChips, false), kRuns);
  write_slot(2, kMaxChips, true);
  write_slot(3, kMaxChips, false);
  const double load_stacked = median_ms([] { load_slot(2); }, destroy_all_chips);
  const size_t stacked_board = mainCircle.chips.size();
  const double load_spread = median_ms([] { load_slot(3); }, destroy_all_chips);
  destroy_all_chips();

  // A reply that deletes most of a full board, beside the reply that made it.
  const std::string full = hostile_reply(kMaxChips, false);
  const int most = kMaxChips * 4 / 5;
  double create_full, delete_most, create_again, delete_some;
  create_then_delete_ms(full, deleting_reply(most), kDeletionRuns, &create_full, &delete_most);
  create_then_delete_ms(full, deleting_reply(kSomeDeleted), kDeletionRuns, &create_again,
                        &delete_some);
  destroy_all_chips();

  // Slots far bigger than a shared board: the load grows with the chips.
  const std::vector<double> slot_loads = slot_loads_ms();
  const double load_small = slot_loads[0], load_middle = slot_loads[1], load_large = slot_loads[2];

  std::printf("slot of %d chips, %ju bytes; median of %d runs\n", kChips,
              static_cast<uintmax_t>(std::filesystem::file_size("save1.xml")), kRuns);
  std::printf("save_slot  %7.2f ms    TinyXML print alone %7.2f ms\n", save, print);
  std::printf("  of which putDocument %7.2f ms; the rest is printing and the sync to disk\n",
              build);
  std::printf("load_slot  %7.2f ms    target < %.0f ms: %s    TinyXML parse alone %7.2f ms\n",
              load, kLoadTargetMs, verdict(load, kLoadTargetMs), parse);
  std::printf("  of which destroy_all_chips %7.2f ms, loadDocument onto the empty board %7.2f ms\n",
              clear, apply);
  std::printf("load_slot with the audio thread playing %7.2f ms    target < %.0f ms: %s\n",
              load_playing, kLoadTargetMs, verdict(load_playing, kLoadTargetMs));
  std::printf("  longest wait of the callback for the circle's lock %6.3f ms    target < %.0f ms: %s\n",
              longest_wait, kWaitTargetMs, verdict(longest_wait, kWaitTargetMs));
  std::printf("  longest callback %6.3f ms of its %.2f ms period\n", longest_callback,
              kPeriod.count() / 1000.0);
  std::printf("a reply of %d new chips (%zu bytes) applied and freed %7.2f ms, board %zu chips"
              "    target < %.0f ms: %s\n",
              kHostileChips, hostile.size(), apply_hostile, hostile_board, kHostileTargetMs,
              verdict(apply_hostile, kHostileTargetMs));
  std::printf("a reply of %d new chips all at one place applied and freed %7.2f ms"
              "    target < %.0f ms: %s\n",
              kMaxChips, apply_stacked, kHostileTargetMs, verdict(apply_stacked, kHostileTargetMs));
  std::printf("  the same reply with its chips spread over the board %7.2f ms\n", apply_spread);
  std::printf("a slot of %d chips all at one place loaded onto an empty board %7.2f ms, board %zu"
              " chips    target < %.0f ms: %s\n",
              kMaxChips, load_stacked, stacked_board, kHostileTargetMs,
              verdict(load_stacked, kHostileTargetMs));
  std::printf("  the same slot with its chips spread over the board %7.2f ms\n", load_spread);
  std::printf("a reply of %d new chips spread over the board applied and freed %7.2f ms"
              " (median of %d runs)\n",
              kMaxChips, create_full, kDeletionRuns);
  std::printf("  a reply deleting %d of them %7.2f ms    target at most the creation's: %s\n",
              most, delete_most, delete_most <= create_full ? "met" : "MISSED");
  std::printf("  a reply deleting %d of them %7.2f ms (beside a creation of %7.2f ms)\n",
              kSomeDeleted, delete_some, create_again);
  const double ratio = load_large / load_small;
  std::printf("slots of spread chips loaded onto an empty board: %d chips %7.2f ms, %d chips"
              " %7.2f ms (%.1f times), %d chips %7.2f ms (%.1f times)    target at most %.0f"
              " times: %s\n",
              kSlotSizes[0], load_small, kSlotSizes[1], load_middle, load_middle / load_small,
              kSlotSizes[2], load_large, ratio, kSlotGrowthTarget,
              ratio <= kSlotGrowthTarget ? "met" : "MISSED");
  std::filesystem::remove_all(dir);
  return 0;
}
