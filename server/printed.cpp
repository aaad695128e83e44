// printed.cpp: the board kept as its replies print it, and the cutting of a reply from it
// (the rule is merge.h's; the bytes are what printing the document whole gives).
#include "server/printed.h"

#include <tinyxml.h>

#include <charconv>
#include <climits>

#include "documents/documents.h"
#include "server/merge.h"

namespace {

// The replies kept as cut: a player joining and a crowd asking from "0" ask the same few.
constexpr size_t kKeptReplies = 8;

// One chip's "c" as a compact document prints it.
std::string print_chip(const stored_chip& c) {
  TiXmlElement e("c");
  e.SetAttribute("x", format_double(c.x));
  e.SetAttribute("y", format_double(c.y));
  e.SetAttribute("i", c.id);
  if (c.sample) e.SetAttribute("s", *c.sample);
  if (c.note) e.SetAttribute("p", *c.note);
  TiXmlPrinter printer;
  printer.SetStreamPrinting();
  e.Accept(&printer);
  return printer.Str();
}

void print_tombstone(std::string& out, int id) {
  out += "<c i=\"";
  out += std::to_string(id);
  out += "\" />";
}

// The chip as the store gives it back. NOTE: SQLite keeps a real number with an integral
// value as an integer, so -0 comes back as 0.
stored_chip as_stored(stored_chip c) {
  if (c.x == 0.0) c.x = 0.0;
  if (c.y == 0.0) c.y = 0.0;
  return c;
}

}  // namespace

std::string format_double(double v) {
  char buf[64];
  const auto result = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, result.ptr);
}

bool printed_board::load(board_store& store) {
  *this = printed_board();
  if (!store.begin()) return false;
  origin_ = store.origin();
  now_ = store.current_revision();
  tempo_ = store.tempo();
  tempo_at_ = store.tempo_revision();
  for (auto& [r, c] : store.chips_after(-1, INT_MAX)) put(c, r);
  for (const auto& [r, id] : store.tombstones_after(-1, INT_MAX)) remove(id, r);
  return store.commit();
}

void printed_board::put(const stored_chip& given, revision r) {
  const stored_chip c = as_stored(given);
  if (const auto was = chip_at_.find(c.id); was != chip_at_.end()) chips_.erase(was->second);
  if (const auto tomb = tomb_at_.find(c.id); tomb != tomb_at_.end()) {
    tombs_.erase(tomb->second);
    tomb_at_.erase(tomb);
  }
  chips_[r] = chip_entry{c.id, print_chip(c), printed_bound(c)};
  chip_at_[c.id] = r;
}

void printed_board::remove(int id, revision r) {
  if (const auto was = chip_at_.find(id); was != chip_at_.end()) {
    chips_.erase(was->second);
    chip_at_.erase(was);
  }
  if (const auto tomb = tomb_at_.find(id); tomb != tomb_at_.end()) tombs_.erase(tomb->second);
  tombs_[r] = id;
  tomb_at_[id] = r;
}

void printed_board::apply(const board_changes& changes) {
  for (const board_changes::change& c : changes.changes) {
    if (c.chip)
      put(*c.chip, c.r);
    else
      remove(c.removed, c.r);
  }
  if (changes.tempo) std::tie(tempo_, tempo_at_) = *changes.tempo;
  now_ = changes.now;
  // Tombstones are kept for as many revisions as the store keeps them.
  while (!tombs_.empty() && tombs_.begin()->first <= now_ - kTombstoneRevisions) {
    tomb_at_.erase(tombs_.begin()->second);
    tombs_.erase(tombs_.begin());
  }
}

// The reply kept as cut for k, now the newest; null when there is none.
std::shared_ptr<const std::string> printed_board::kept(const key& k) {
  for (auto at = cut_.begin(); at != cut_.end(); ++at) {
    if (at->first != k) continue;
    cut_.splice(cut_.begin(), cut_, at);
    return at->second;
  }
  return nullptr;
}

std::shared_ptr<const std::string> printed_board::reply(std::optional<revision> from,
                                                        const std::vector<int>& refused,
                                                        bool rebuild) {
  if (!refused.empty()) return std::make_shared<const std::string>(cut(from, refused, rebuild));
  const key k{from.value_or(-1), rebuild, now_};
  if (auto known = kept(k)) return known;
  cut_.emplace_front(k, std::make_shared<const std::string>(cut(from, refused, rebuild)));
  if (cut_.size() > kKeptReplies) cut_.pop_back();
  return cut_.front().second;
}

std::shared_ptr<const std::string> printed_board::quick_reply(std::optional<revision> from,
                                                              bool rebuild, size_t most) {
  if (auto known = kept(key{from.value_or(-1), rebuild, now_})) return known;
  auto c = chips_.upper_bound(from.value_or(-1));
  auto t = from ? tombs_.upper_bound(*from) : tombs_.end();
  for (size_t items = 0; c != chips_.end() || t != tombs_.end(); items++) {
    if (items == most) return nullptr;
    if (t == tombs_.end() || (c != chips_.end() && c->first < t->first))
      ++c;
    else
      ++t;
  }
  return reply(from, {}, rebuild);
}

// What was stored after `from` (every chip when there is none), oldest first, as far as it
// fits in one reply beside the refused ids; "time" is the last revision it holds, or now when
// it holds it all.
std::string printed_board::cut(std::optional<revision> from, const std::vector<int>& refused,
                               bool rebuild) const {
  auto c = chips_.upper_bound(from.value_or(-1));
  auto t = from ? tombs_.upper_bound(*from) : tombs_.end();
  std::vector<const std::string*> set;
  std::vector<int> del(refused);
  size_t items = refused.size(), bytes = refused.size() * kTombstoneBytes;
  revision time = now_;
  while (c != chips_.end() || t != tombs_.end()) {
    const bool chip_next = t == tombs_.end() || (c != chips_.end() && c->first < t->first);
    const size_t cost = chip_next ? c->second.cost : kTombstoneBytes;
    if (items >= size_t(kReplyChanges) || bytes + cost > kReplyBytes) {
      time = (chip_next ? c->first : t->first) - 1;
      break;
    }
    bytes += cost;
    items++;
    if (chip_next)
      set.push_back(&(c++)->second.text);
    else
      del.push_back((t++)->second);
  }
  const bool tempo = !from || (tempo_at_ > *from && tempo_at_ <= time);

  std::string out = "<ob time=\"" + std::to_string(rebuild ? 0 : time + origin_) + "\"";
  if (!tempo && set.empty() && del.empty()) return out + " />";
  out += "><board";
  if (tempo) out += " tempo=\"" + format_double(tempo_) + "\"";
  if (set.empty() && del.empty()) return out + " /></ob>";
  out += ">";
  if (!set.empty()) {
    out += "<set>";
    for (const std::string* text : set) out += *text;
    out += "</set>";
  }
  if (!del.empty()) {
    out += "<del>";
    for (int id : del) print_tombstone(out, id);
    out += "</del>";
  }
  return out + "</board></ob>";
}
