// document.cpp: the board document: its writer and reader, and the sync state they share with
// the online sync (main thread).
#include <tinyxml.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "audio/audio.h"
#include "board/board.h"
#include "documents/documents.h"

std::string updateCookie;                              // set by a reply's "time"
std::unordered_map<int, cpBody*> deadchips(100);       // destroy_chips fills it, uploads send it
bool metro_dirty = false;                              // set by the tempo handle, cleared by uploads

namespace {

// --- Writing ---

std::string format_double(double v) {
  char buf[512];  // "%f" of the largest double needs 317 characters
  std::snprintf(buf, sizeof buf, "%f", v);
  return buf;
}

TiXmlElement* add_child(TiXmlNode* parent, const char* name) {
  return parent->LinkEndChild(new TiXmlElement(name))->ToElement();
}

// The child `name` of parent, made on first use.
TiXmlElement* child_once(TiXmlElement*& slot, TiXmlNode* parent, const char* name) {
  if (!slot) slot = add_child(parent, name);
  return slot;
}

// The "c" of a chip, not yet linked into a document.
std::unique_ptr<TiXmlElement> chip_element(cpBody* body, const chip& c) {
  auto e = std::make_unique<TiXmlElement>("c");
  const cpVect pos = cpBodyGetPosition(body);
  e->SetAttribute("x", format_double(pos.x));
  e->SetAttribute("y", format_double(pos.y));
  e->SetAttribute("i", c.id);
  if (sample_inst* s = c.payload.sample.load(std::memory_order_relaxed))
    e->SetAttribute("s", s->name);
  else if (!c.payload.unknown_sample.empty())
    e->SetAttribute("s", c.payload.unknown_sample);
  e->SetAttribute("p", c.payload.note.load(std::memory_order_relaxed));
  return e;
}

// Bytes of node in the compact form an upload is sent in.
size_t printed_size(const TiXmlNode& node) {
  TiXmlPrinter printer;
  printer.SetStreamPrinting();
  node.Accept(&printer);
  return printer.Size();
}

// The bytes "<c i=\"id\" />" takes when printed.
size_t deletion_size(int id) { return 10 + std::to_string(id).size(); }

// More than the tags of "board", "set" and "del", and the root's end tag, take together.
constexpr size_t kFrameBytes = 64;

// What one upload may still take. The first change always goes, whatever its size, so that
// every part carries something; once a change does not fit, the part is closed.
struct part_budget {
  size_t left;
  bool empty = true;
  bool closed = false;

  bool take(size_t bytes) {
    if (closed || (!empty && bytes > left)) {
      closed = true;
      return false;
    }
    left = bytes > left ? 0 : left - bytes;
    empty = false;
    return true;
  }
};

// The deleted ids that fit the part, taken before the chips: they are small, and at the cap
// they make the room that the creations beside them need.
std::vector<int> deletions_that_fit(part_budget& budget) {
  std::vector<int> sent;
  for (const auto& entry : deadchips) {
    if (!budget.take(deletion_size(entry.first))) break;
    sent.push_back(entry.first);
  }
  return sent;
}

// --- Reading ---

void read_tempo(const TiXmlElement* board) {
  double tempo;
  if (xml_finite(board, "tempo", &tempo))
    mainCircle.tempo.store(tempo, std::memory_order_relaxed);
}

// The payload a "c" names, or false when the element carries no usable note or a sample
// name longer than any document may carry. A name that `library` lacks stays on the chip.
bool read_payload(const TiXmlElement* e, chip_payload* payload) {
  sample_inst* sample = nullptr;
  const std::string* name = e->Attribute(std::string("s"));
  if (name) {
    if (name->size() > kMaxSampleBytes) return false;
    auto found = library.find(*name);
    if (found != library.end()) sample = found->second;
  }
  long note = 0;
  if (!xml_long(e, "p", &note) && !sample) return false;
  *payload = chip_payload(held_note(note), sample);
  if (name && !sample) payload->unknown_sample = *name;
  return true;
}

// What a document's "set" may make. Its "del" applies after it, but counts first: the board
// may hold `most` chips once "del" has removed the `leaving` chips it names that are on the
// board now, as the board server counts the deletions of a request before its creations. A
// chip that "del" removes is not made at all, so it takes no place from another.
struct creation_room {
  size_t most;
  std::vector<int> deleted;  // the ids "del" names, sorted, each once
  // Those of them on the board before "set". NOTE: "set" never removes a chip nor makes one of
  // these ids, so they are the chips "del" removes after it.
  std::vector<cpBody*> leaving;

  // With `board` chips on the board, those that "set" made so far counted.
  bool takes(int id, size_t board) const {
    return !std::binary_search(deleted.begin(), deleted.end(), id) &&
           board - leaving.size() < most;
  }
};

// The chip of that id on the board, in the map or among those "set" made so far; or none.
cpBody* board_chip(int id, const chip_batch& made) {
  auto found = mainCircle.chips.find(id);
  return found != mainCircle.chips.end() ? found->second : made.find(id);
}

// One "c" of "set": updates the chip of that id, or makes it in `made` when room takes it.
void apply_chip(const TiXmlElement* e, unsigned gen, const creation_room& room,
                chip_batch& made) {
  double x, y;
  int id;
  chip_payload payload;
  if (!xml_coordinate(e, "x", &x) || !xml_coordinate(e, "y", &y) || !xml_int(e, "i", &id))
    return;
  if (!read_payload(e, &payload)) return;
  if (cpBody* body = board_chip(id, made)) {
    chip* c = chip_of_body(body);
    if (c->updated >= gen) return;  // a local change made after gen wins
    c->payload = payload;
    cpBodySetPosition(body, cpv(x, y));
    return;
  }
  if (deadchips.count(id)) return;  // deleted here; the deletion is still on its way
  // The board is full, or the chip goes again at once.
  if (!room.takes(id, mainCircle.chips.size() + made.size())) return;
  cpShape* pick = made.make(cpv(x, y), payload, id);
  chip_of_body(cpShapeGetBody(pick))->updated = 0;
}

// The first `most` elements "c" of list, each given to apply.
template <typename F>
void each_chip_element(TiXmlElement* list, size_t most, F apply) {
  size_t seen = 0;
  for (TiXmlElement* e = list->FirstChildElement("c"); e && seen < most;
       e = e->NextSiblingElement("c"), ++seen)
    apply(e);
}

// The room a document's "set" has, from the first `most` elements of its "del" (if any).
creation_room room_for_set(TiXmlElement* del, size_t most) {
  creation_room room{most, {}, {}};
  if (!del) return room;
  each_chip_element(del, most, [&](const TiXmlElement* e) {
    int id;
    if (xml_int(e, "i", &id)) room.deleted.push_back(id);
  });
  std::sort(room.deleted.begin(), room.deleted.end());
  room.deleted.erase(std::unique(room.deleted.begin(), room.deleted.end()), room.deleted.end());
  room.leaving.reserve(room.deleted.size());
  for (int id : room.deleted) {
    auto found = mainCircle.chips.find(id);
    if (found != mainCircle.chips.end()) room.leaving.push_back(found->second);
  }
  return room;
}

void apply_set(TiXmlElement* set, unsigned gen, size_t most, const creation_room& room) {
  chip_batch made;
  // Sized once: growing it step by step moves every chip made so far at each step.
  size_t listed = 0;
  each_chip_element(set, most, [&](const TiXmlElement*) { ++listed; });
  made.reserve(listed);
  each_chip_element(set, most, [&](const TiXmlElement* e) { apply_chip(e, gen, room, made); });
  made.enter();
}

void apply_del(const creation_room& room) { destroy_chips(room.leaving, true, false); }

}  // namespace

bool putDocument(TiXmlDocument& doc, unsigned gen, bool sync, size_t most_bytes) {
  auto* root = new TiXmlElement("ob");
  if (sync && !updateCookie.empty()) root->SetAttribute("last", updateCookie);
  TiXmlElement* board = nullptr;
  bool wrote = false;
  if (!sync || metro_dirty) {
    child_once(board, root, "board")
        ->SetAttribute("tempo", format_double(mainCircle.tempo.load(std::memory_order_relaxed)));
    // Only an upload tells the server: a slot save leaves a pending tempo change pending.
    if (sync) metro_dirty = false;
    wrote = true;
  }
  doc.LinkEndChild(root);
  const size_t frame = printed_size(*root) + kFrameBytes;
  part_budget budget{most_bytes > frame ? most_bytes - frame : 0};
  const std::vector<int> gone = sync ? deletions_that_fit(budget) : std::vector<int>();

  // NOTE: the map is read without its lock: only this thread writes it.
  TiXmlElement* set = nullptr;
  for (const auto& entry : mainCircle.chips) {
    chip* c = chip_of_body(entry.second);
    if (c->updated < gen) continue;
    std::unique_ptr<TiXmlElement> e = budget.closed ? nullptr : chip_element(entry.second, *c);
    // NOTE: a document without a bound (a slot) is not measured.
    if (!e || (most_bytes != SIZE_MAX && !budget.take(printed_size(*e)))) {
      c->updated = ++chip::updated_gen;  // left for the next upload
      continue;
    }
    child_once(set, child_once(board, root, "board"), "set")->LinkEndChild(e.release());
    wrote = true;
  }

  TiXmlElement* del = nullptr;
  for (int id : gone) {
    add_child(child_once(del, child_once(board, root, "board"), "del"), "c")->SetAttribute("i", id);
    deadchips.erase(id);
    wrote = true;
  }
  return wrote;
}

bool loadDocument(TiXmlDocument& doc, unsigned gen, bool sync) {
  TiXmlElement* root = xml_child(&doc, "ob");
  if (!root) return false;
  if (sync) {
    if (const std::string* time = root->Attribute(std::string("time"))) updateCookie = *time;
  }
  TiXmlElement* board = xml_child(root, "board");
  if (!board) return true;
  if (!(sync && metro_dirty)) read_tempo(board);
  // NOTE: a reply never grows the board past what the board server holds, and no server
  // lists more chips than that in "set" or "del": the rest of a longer list is ignored, which
  // bounds the work one hostile reply makes in the frame that applies it. A slot holds any
  // number of chips, bounded by its file's size.
  const size_t most = sync ? static_cast<size_t>(kMaxChips) : SIZE_MAX;
  const creation_room room = room_for_set(xml_child(board, "del"), most);
  if (TiXmlElement* set = xml_child(board, "set")) apply_set(set, gen, most, room);
  apply_del(room);
  return true;
}
