// merge.cpp: reading a request, applying it to the stored board by the merge rule of merge.h,
// and writing the reply (the server's HTTP thread, one request at a time).
#include "server/merge.h"

#include <tinyxml.h>

#include <charconv>
#include <cctype>
#include <cstring>


namespace {

// --- Reading ---

// One "c" of "set"; false when the client would skip it.
bool read_chip(const TiXmlElement* e, stored_chip* c) {
  if (!xml_coordinate(e, "x", &c->x) || !xml_coordinate(e, "y", &c->y) ||
      !xml_int(e, "i", &c->id))
    return false;
  if (const std::string* sample = e->Attribute(std::string("s"))) {
    if (sample->size() > kMaxSampleBytes) return false;
    c->sample = *sample;
  }
  long note;
  if (xml_long(e, "p", &note)) {
    if (note < -kMaxNote || note > kMaxNote) return false;
    c->note = int(note);
    return true;
  }
  return c->sample.has_value();  // without a readable note only a sample can sound it
}

void read_set(TiXmlElement* board, board_request& request) {
  TiXmlElement* set = xml_child(board, "set");
  if (!set) return;
  for (TiXmlElement* e = set->FirstChildElement("c"); e; e = e->NextSiblingElement("c")) {
    stored_chip c;
    if (read_chip(e, &c)) request.set.push_back(std::move(c));
  }
}

void read_del(TiXmlElement* board, board_request& request) {
  TiXmlElement* del = xml_child(board, "del");
  if (!del) return;
  for (TiXmlElement* e = del->FirstChildElement("c"); e; e = e->NextSiblingElement("c")) {
    int id;
    if (xml_int(e, "i", &id)) request.del.push_back(id);
  }
}

void read_tempo(TiXmlElement* board, board_request& request) {
  double tempo;
  if (xml_finite(board, "tempo", &tempo) && tempo >= kMinTempo && tempo <= kMaxTempo)
    request.tempo = tempo;
}

// --- Writing ---

// The shortest text that reads back as the same double.
std::string format_double(double v) {
  char buf[64];
  const auto result = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, result.ptr);
}

TiXmlElement* add_child(TiXmlNode* parent, const char* name) {
  return parent->LinkEndChild(new TiXmlElement(name))->ToElement();
}

void write_chip(TiXmlElement* set, const stored_chip& c) {
  TiXmlElement* e = add_child(set, "c");
  e->SetAttribute("x", format_double(c.x));
  e->SetAttribute("y", format_double(c.y));
  e->SetAttribute("i", c.id);
  if (c.sample) e->SetAttribute("s", *c.sample);
  if (c.note) e->SetAttribute("p", *c.note);
}

// --- Applying ---

void apply_set(board_store& store, const stored_chip& c, revision& r) {
  if (!store.has_chip(c.id) && store.chip_count() >= kMaxChips) return;
  store.put_chip(c, ++r);
}

void apply_del(board_store& store, int id, revision& r) {
  if (store.remove_chip(id)) store.put_tombstone(id, ++r);
}

// At least the printed size of one chip's "c": every byte of a sample name may be escaped
// into six ("&quot;"), and each number takes at most 24 characters.
size_t printed_bound(const stored_chip& c) {
  return 100 + 6 * (c.sample ? c.sample->size() : 0);
}
constexpr size_t kTombstoneBytes = 20;

// What was stored after `from` (the whole board when there is none), oldest first, as far as
// it fits in one reply; "time" is the last revision it holds, or now when it holds it all.
void fill_reply(board_store& store, std::optional<revision> from, revision now,
                board_reply& reply) {
  // NOTE: a reply never takes more than kReplyChanges items, so a list cut by its limit is
  // never used up; when both are used up, they held everything there was.
  const auto chips = store.chips_after(from.value_or(-1), kReplyChanges + 1);
  const auto tombs = from ? store.tombstones_after(*from, kReplyChanges + 1)
                          : std::vector<std::pair<revision, int>>();
  size_t c = 0, t = 0, bytes = 0;
  reply.time = now;
  while (c < chips.size() || t < tombs.size()) {
    const bool chip_next = t == tombs.size() || (c < chips.size() && chips[c].first < tombs[t].first);
    const size_t cost = chip_next ? printed_bound(chips[c].second) : kTombstoneBytes;
    if (c + t == size_t(kReplyChanges) || bytes + cost > kReplyBytes) {
      reply.time = (chip_next ? chips[c].first : tombs[t].first) - 1;
      break;
    }
    bytes += cost;
    if (chip_next)
      reply.set.push_back(chips[c++].second);
    else
      reply.del.push_back(tombs[t++].second);
  }
  const revision tempo_changed = store.tempo_revision();
  if (!from || (tempo_changed > *from && tempo_changed <= reply.time)) reply.tempo = store.tempo();
}

}  // namespace

bool read_request(const std::string& body, board_request& request) {
  if (body.find('\0') != std::string::npos) return false;
  if (!xml_within_limits(body, kXmlMaxDepth)) return false;
  TiXmlDocument doc;
  doc.Parse(body.c_str());
  if (doc.Error()) return false;
  TiXmlElement* root = xml_child(&doc, "ob");
  if (!root) return false;
  if (const std::string* last = root->Attribute(std::string("last"))) request.last = *last;
  TiXmlElement* board = xml_child(root, "board");
  if (!board) return true;
  read_tempo(board, request);
  read_set(board, request);
  read_del(board, request);
  return true;
}

std::optional<revision> answer_from(const std::optional<std::string>& last, revision current) {
  if (!last || last->empty() || last->size() > 18) return std::nullopt;
  if (!std::isdigit(static_cast<unsigned char>((*last)[0]))) return std::nullopt;
  if ((*last)[0] == '0' && last->size() > 1) return std::nullopt;
  revision r = 0;
  const char* end = last->data() + last->size();
  const auto result = std::from_chars(last->data(), end, r);
  if (result.ec != std::errc() || result.ptr != end || r > current) return std::nullopt;
  return r;
}

std::string write_reply(const board_reply& reply) {
  TiXmlDocument doc;
  TiXmlElement* root = add_child(&doc, "ob");
  root->SetAttribute("time", std::to_string(reply.time));
  if (reply.tempo || !reply.set.empty() || !reply.del.empty()) {
    TiXmlElement* board = add_child(root, "board");
    if (reply.tempo) board->SetAttribute("tempo", format_double(*reply.tempo));
    if (!reply.set.empty()) {
      TiXmlElement* set = add_child(board, "set");
      for (const stored_chip& c : reply.set) write_chip(set, c);
    }
    if (!reply.del.empty()) {
      TiXmlElement* del = add_child(board, "del");
      for (int id : reply.del) add_child(del, "c")->SetAttribute("i", id);
    }
  }
  return xml_compact(doc);
}

bool exchange(board_store& store, const board_request& request, board_reply& reply) {
  // NOTE: without a transaction each statement would commit on its own; nothing may run.
  if (!store.begin()) return false;
  const revision given = store.current_revision();
  revision r = given;
  for (const stored_chip& c : request.set) apply_set(store, c, r);
  for (int id : request.del) apply_del(store, id, r);
  if (request.tempo) store.store_tempo(*request.tempo, ++r);
  if (r != given) {
    store.set_revision(r);
    store.drop_tombstones_through(r - kTombstoneRevisions);
  }
  reply = board_reply();
  fill_reply(store, answer_from(request.last, given), r, reply);
  return store.commit();
}

int answer(board_store& store, bool put, const std::string& body, std::string& reply) {
  reply.clear();
  board_request request;
  if (put) {
    if (body.size() > kMaxBodyBytes) return 413;
    if (!read_request(body, request)) return 400;
  }
  board_reply result;
  if (!exchange(store, request, result)) return 500;
  reply = write_reply(result);
  return 200;
}
