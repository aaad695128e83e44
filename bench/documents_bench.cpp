// documents_bench.cpp: saving and loading a slot of 10,000 chips, each beside the time TinyXML
// alone takes to print and to parse the same document. Runs in a temporary directory.
#include <tinyxml.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <vector>

#include "audio/audio.h"
#include "board/board.h"
#include "documents/documents.h"
#include "shell/shell.h"

namespace {

constexpr int kChips = 10000;
constexpr int kRuns = 5;

// The median of kRuns timed calls, in milliseconds. Each call is prepared by `before` and
// followed by a board update, as a frame would follow it in the program; neither is timed.
double median_ms(const std::function<void()>& run,
                 const std::function<void()>& before = [] {}) {
  std::vector<double> times;
  for (int i = 0; i < kRuns; i++) {
    before();
    const auto start = std::chrono::steady_clock::now();
    run();
    const std::chrono::duration<double, std::milli> took =
        std::chrono::steady_clock::now() - start;
    times.push_back(took.count());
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

  std::printf("slot of %d chips, %ju bytes; median of %d runs\n", kChips,
              static_cast<uintmax_t>(std::filesystem::file_size("save1.xml")), kRuns);
  std::printf("save_slot  %7.2f ms    TinyXML print alone %7.2f ms\n", save, print);
  std::printf("  of which putDocument %7.2f ms; the rest is printing and the sync to disk\n",
              build);
  std::printf("load_slot  %7.2f ms    TinyXML parse alone %7.2f ms\n", load, parse);
  std::printf("  of which destroy_all_chips %7.2f ms, loadDocument onto the empty board %7.2f ms\n",
              clear, apply);
  std::filesystem::remove_all(dir);
  return 0;
}
