// merge.cpp: reading a request, applying it to the stored board by the merge rule of merge.h,
// and writing the reply; the shared board that the server's threads answer through.
#include "server/merge.h"

#include <tinyxml.h>

#include <charconv>
#include <cctype>
#include <cstring>
#include <unordered_set>
#include <utility>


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

// Keeps the last "c" of each id, where it stands: the earlier ones would only be replaced
// at once, and a body full of one chip would cost the store one write per copy.
void keep_last_of_each_id(std::vector<stored_chip>& set) {
  std::unordered_set<int> later;
  std::vector<stored_chip> kept;
  for (auto c = set.rbegin(); c != set.rend(); ++c)
    if (later.insert(c->id).second) kept.push_back(std::move(*c));
  set.assign(std::make_move_iterator(kept.rbegin()), std::make_move_iterator(kept.rend()));
}

void read_set(TiXmlElement* board, board_request& request) {
  TiXmlElement* set = xml_child(board, "set");
  if (!set) return;
  for (TiXmlElement* e = set->FirstChildElement("c"); e; e = e->NextSiblingElement("c")) {
    stored_chip c;
    if (read_chip(e, &c)) request.set.push_back(std::move(c));
  }
  keep_last_of_each_id(request.set);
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

// The store's work for one request, with the board's chip count kept as it goes and each
// change written down.
struct applying {
  board_store& store;
  revision r;
  int chips;
  board_changes& changes;

  void set(const stored_chip& c) {
    const bool creates = !store.has_chip(c.id);
    if (creates && chips >= kMaxChips) {
      changes.refused.push_back(c.id);
      return;
    }
    store.put_chip(c, ++r);
    changes.changes.push_back({r, c, 0});
    chips += creates;
  }

  void del(int id) {
    if (!store.remove_chip(id)) return;
    store.put_tombstone(id, ++r);
    changes.changes.push_back({r, std::nullopt, id});
    chips--;
  }
};

// The changes of request by the merge rule; gives the revision the board then stands at.
revision apply_changes(board_store& store, const board_request& request, revision given,
                       board_changes& changes) {
  applying a{store, given, store.chip_count(), changes};
  std::unordered_set<int> set_ids;
  if (!request.del.empty())
    for (const stored_chip& c : request.set) set_ids.insert(c.id);
  for (int id : request.del)
    if (!set_ids.count(id)) a.del(id);
  for (const stored_chip& c : request.set) a.set(c);
  for (int id : request.del)
    if (set_ids.count(id)) a.del(id);
  if (request.tempo) {
    store.store_tempo(*request.tempo, ++a.r);
    changes.tempo = std::make_pair(*request.tempo, a.r);
  }
  return a.r;
}

// The changes of request stored from revision `given`, with the revision counter and the
// tombstones kept up to them; gives the revision the board then stands at.
revision store_changes(board_store& store, const board_request& request, revision given,
                       board_changes& changes) {
  const revision r = apply_changes(store, request, given, changes);
  if (r != given) {
    store.set_revision(r);
    store.drop_tombstones_through(r - kTombstoneRevisions);
  }
  return r;
}

// What was stored after `from` (the whole board when there is none), oldest first, as far as
// it fits in one reply beside the refused ids already in reply.del; "time" is the last
// revision it holds, or now when it holds it all.
void fill_reply(board_store& store, std::optional<revision> from, revision now,
                board_reply& reply) {
  // NOTE: a reply never takes more than kReplyChanges items, so a list cut by its limit is
  // never used up; when both are used up, they held everything there was.
  const auto chips = store.chips_after(from.value_or(-1), kReplyChanges + 1);
  const auto tombs = from ? store.tombstones_after(*from, kReplyChanges + 1)
                          : std::vector<std::pair<revision, int>>();
  const size_t refused = reply.del.size();
  size_t c = 0, t = 0, bytes = refused * kTombstoneBytes;
  reply.time = now;
  while (c < chips.size() || t < tombs.size()) {
    const bool chip_next = t == tombs.size() || (c < chips.size() && chips[c].first < tombs[t].first);
    const size_t cost = chip_next ? printed_bound(chips[c].second) : kTombstoneBytes;
    if (refused + c + t >= size_t(kReplyChanges) || bytes + cost > kReplyBytes) {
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

std::optional<revision> answer_from(const std::optional<std::string>& last, revision origin,
                                    revision current) {
  if (!last || last->empty() || last->size() > 19) return std::nullopt;
  if (!std::isdigit(static_cast<unsigned char>((*last)[0]))) return std::nullopt;
  if ((*last)[0] == '0' && last->size() > 1) return std::nullopt;
  revision cookie = 0;
  const char* end = last->data() + last->size();
  const auto result = std::from_chars(last->data(), end, cookie);
  if (result.ec != std::errc() || result.ptr != end) return std::nullopt;
  if (cookie == 0) return 0;
  if (cookie < origin || cookie - origin > current) return std::nullopt;
  return cookie - origin;
}

std::string write_reply(const board_reply& reply) {
  TiXmlDocument doc;
  TiXmlElement* root = add_child(&doc, "ob");
  root->SetAttribute("time", std::to_string(reply.rebuild ? 0 : reply.time));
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

size_t printed_bound(const stored_chip& c) {
  return 100 + 6 * (c.sample ? c.sample->size() : 0);
}

bool exchange(board_store& store, const board_request& request, board_reply& reply) {
  // NOTE: without a transaction each statement would commit on its own; nothing may run.
  if (!store.begin()) return false;
  reply = board_reply();
  board_changes changes;
  const revision given = store.current_revision();
  const revision r = store_changes(store, request, given, changes);
  const revision origin = store.origin();
  const std::optional<revision> from = answer_from(request.last, origin, given);
  reply.del = std::move(changes.refused);
  reply.rebuild = request.last && !from;
  fill_reply(store, from, r, reply);
  reply.time += origin;
  return store.commit();
}

int shared_board::read(bool put, const std::string& body, board_request& request) {
  if (!put) return 0;
  if (body.size() > kMaxBodyBytes) return 413;
  return read_request(body, request) ? 0 : 400;
}

int answer(board_store& store, bool put, const std::string& body, std::string& reply) {
  reply.clear();
  board_request request;
  if (const int refused = shared_board::read(put, body, request)) return refused;
  board_reply result;
  if (!exchange(store, request, result)) return 500;
  reply = write_reply(result);
  return 200;
}

shared_board::shared_board(const std::string& path) : store_(path) {
  loaded_ = store_.ok() && printed_.load(store_);
}

// The store's work for one request, in one transaction (none for a request that changes
// nothing); the printed board follows once it is committed.
bool shared_board::commit(const board_request& request, board_changes& changes) {
  const revision given = printed_.now();
  changes.now = given;
  if (!request.tempo && request.set.empty() && request.del.empty()) return true;
  if (!store_.begin()) return false;
  changes.now = store_changes(store_, request, given, changes);
  if (!store_.commit()) return false;
  printed_.apply(changes);
  return true;
}

int shared_board::apply(const board_request& request, std::shared_ptr<const std::string>& reply,
                        std::string& failure) {
  reply.reset();
  std::lock_guard<std::mutex> hold(mutex_);
  board_changes changes;
  const std::optional<revision> from = answer_from(request.last, printed_.origin(), printed_.now());
  if (!commit(request, changes)) {
    failure = store_.error();
    return 500;
  }
  reply = printed_.reply(from, changes.refused, request.last && !from);
  return 200;
}

bool shared_board::try_read(const board_request& request, size_t most,
                            std::shared_ptr<const std::string>& reply) {
  if (request.tempo || !request.set.empty() || !request.del.empty()) return false;
  std::unique_lock<std::mutex> hold(mutex_, std::try_to_lock);
  if (!hold) return false;
  const std::optional<revision> from = answer_from(request.last, printed_.origin(), printed_.now());
  reply = printed_.quick_reply(from, request.last && !from, most);
  return reply != nullptr;
}

int shared_board::answer(bool put, const std::string& body,
                         std::shared_ptr<const std::string>& reply, std::string& failure) {
  reply.reset();
  board_request request;
  if (const int refused = read(put, body, request)) return refused;
  return apply(request, reply, failure);
}
