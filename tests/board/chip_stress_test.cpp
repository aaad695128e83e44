// chip_stress_test.cpp: chips made, moved, re-pitched and destroyed, one by one and thousands at
// once, on the main thread while another thread runs the audio callback on mainCircle without
// pause.
#include <atomic>
#include <thread>
#include <vector>

#include "audio/audio.h"
#include "board_fixture.h"

namespace {

constexpr int kRounds = 3000;
constexpr int kMaxChips = 48;
constexpr int kBulkChips = 5000;

// The audio thread's part: buffer after buffer until told to stop.
void run_audio(std::atomic<bool>* stop, std::atomic<long>* buffers) {
  std::vector<Uint8> buf(512);
  while (!stop->load(std::memory_order_relaxed)) {
    audio_callback(nullptr, buf.data(), static_cast<int>(buf.size()));
    buffers->fetch_add(1, std::memory_order_relaxed);
  }
}

// Any chip of the map, picked by the round number (the main thread reads the map freely).
cpBody* some_chip(int round) {
  auto it = mainCircle.chips.begin();
  std::advance(it, round % mainCircle.chips.size());
  return it->second;
}

// A document's worth of chips made at once, then all but a few of the board's chips deleted at
// once, as a slot load and a reply's deletions make them: more than one hold of the circle's
// lock takes each.
void edit_in_bulk() {
  {
    chip_batch batch;
    for (int i = 0; i < kBulkChips; i++) {
      int id;
      do {
        id = random_chip_id();
      } while (batch.find(id));
      batch.make(cpv(randco() * radmin, randco() * radmin), chip_payload(i % 40 - 19, nullptr), id);
    }
  }
  std::vector<cpBody*> doomed;
  for (const auto& entry : mainCircle.chips)
    if (doomed.size() + kMaxChips / 2 < mainCircle.chips.size()) doomed.push_back(entry.second);
  destroy_chips(doomed, true, true);
}

// One round of board edits, as the pointer, the documents and the menus make them.
void edit_board(int round, bool* struckSeen) {
  const cpVect at = cpv(randco() * radmin, randco() * radmin);
  if (mainCircle.chips.size() < kMaxChips)
    make_chip(at, chip_payload(round % 40 - 19, nullptr), true, random_chip_id());
  cpBody* body = some_chip(round);
  guichip* c = chip_of_body(body);
  cpBodySetPosition(body, at);
  c->payload.note.store(c->payload.note.load() + 1, std::memory_order_relaxed);
  c->feedback.store(true, std::memory_order_relaxed);
  c->updated = ++chip::updated_gen;
  if (c->struck.load(std::memory_order_relaxed) != 0) *struckSeen = true;
  if (round % 3 == 0) destroy_chip(some_chip(round / 3), true, true);
  if (round % 97 == 0) mainCircle.pause_toggle.store(true, std::memory_order_relaxed);
  if (round % 500 == 499) destroy_all_chips();
  if (round % 500 == 250) edit_in_bulk();
  program_update();
}

TEST(ChipStress, BoardEditsAgainstTheAudioCallback) {
  ensure_board();
  // A cycle of 300 samples: the arm passes nearly every chip in every buffer.
  mainCircle.tempo.store(0.0006, std::memory_order_relaxed);
  std::atomic<bool> stop{false};
  std::atomic<long> buffers{0};
  std::thread audio(run_audio, &stop, &buffers);
  bool struckSeen = false;
  for (int round = 0; round < kRounds; round++) {
    edit_board(round, &struckSeen);
    if (round % 64 == 0)  // let the callback catch up now and then
      while (buffers.load(std::memory_order_relaxed) < round / 64) std::this_thread::yield();
  }
  destroy_all_chips();
  stop.store(true, std::memory_order_relaxed);
  audio.join();
  mainCircle.tempo.store(0.4, std::memory_order_relaxed);
  EXPECT_TRUE(mainCircle.chips.empty());
  EXPECT_GT(buffers.load(), 0);
  EXPECT_TRUE(struckSeen);
}

}  // namespace
