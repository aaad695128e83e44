// ledger.cpp: the shares of what the board server spends, by client address, and the turns at
// the board (the rules are in ledger.h). Called by one thread at a time.
#include "server/ledger.h"

#include <algorithm>
#include <functional>
#include <utility>

// Orders candidates for closing: any peer that has never spoken comes before every peer that has,
// then the one heard from earliest, then the one opened first. The default key (spoke, heard at
// max, order at max) sorts after every real peer's key.
bool ledger::victim_key::operator<(const victim_key& o) const {
  if (spoke != o.spoke) return !spoke;  // an idle peer goes before one that has spoken
  if (heard != o.heard) return heard < o.heard;
  return order < o.order;
}

// Largest holding first, so ranked_[r].begin() is the address to make room from. Ties go to the
// address whose best victim sorts first. The pointer comparison keeps distinct addresses from ever
// comparing equal, so the set never drops one as a duplicate.
bool ledger::by_holding::operator()(const address_state* a, const address_state* b) const {
  if (a->held[r] != b->held[r]) return a->held[r] > b->held[r];
  if (a->best[r] < b->best[r]) return true;
  if (b->best[r] < a->best[r]) return false;
  return std::less<const address_state*>()(a, b);
}

// A served value of 0 (never served) sorts before any address that has been served; ties go to the
// smaller queued. The pointer breaks the remaining ties.
bool ledger::by_turn::operator()(const address_state* a, const address_state* b) const {
  if (a->served != b->served) return a->served < b->served;
  if (a->queued != b->queued) return a->queued < b->queued;
  return std::less<const address_state*>()(a, b);
}

ledger::ledger(const ledger_limits& limits, clock::duration deadline,
               std::function<bool(peer)> has_sent)
    : limits_(limits), deadline_(deadline), has_sent_(std::move(has_sent)) {}

// --- Ranking the addresses that room is made from ---

bool ledger::closable(const peer_state& s, resource r) const {
  // A whole request is never closed for connections or bodies, but any peer holding reply bytes
  // may be closed to make room for replies, arrived or not.
  switch (r) {
    case r_connections: return !s.arrived;
    case r_body: return !s.arrived && s.held[r_body] > 0;
    default: return s.held[r_reply] > 0;
  }
}

ledger::victim_key ledger::victim_of(const peer_state& s) const {
  return victim_key{s.spoke, s.heard, s.order};
}

// NOTE: an address's place in a ranking is found by what it held when it was ranked, so every
// change to what it or its peers hold is made between unrank() and rank().
void ledger::unrank(address_state& a) {
  // The set finds the element through the comparator, which reads held and best, so this must run
  // before either changes or the erase can miss and leave a stale entry.
  for (auto& ranking : ranked_) ranking.erase(&a);
}

// Rescans all of the address's peers for each resource. The address is ranked for a resource only
// when it has some closable peer.
void ledger::rank(address_state& a) {
  for (int r = 0; r < r_resource_count; r++) {
    a.best[r] = victim_key();
    a.best_peer[r] = nullptr;
    for (peer p : a.peers) {
      const peer_state& s = peers_.at(p);
      if (closable(s, resource(r)) && (!a.best_peer[r] || victim_of(s) < a.best[r])) {
        a.best[r] = victim_of(s);
        a.best_peer[r] = p;
      }
    }
    if (a.best_peer[r]) ranked_[r].insert(&a);
  }
}

// The first victim of the address holding the most, when it holds at least asker_after.
ledger::peer ledger::pick(resource r, const address_state* asker, size_t asker_after) const {
  // Only the first address other than the asker is looked at, because it holds the most. Example:
  // the asker holds 2 MiB and asks for 1, so asker_after is 3 MiB; the first other address holding
  // 4 MiB gives up its best peer, while one holding 2 MiB yields nullptr.
  for (const address_state* a : ranked_[r]) {
    if (a == asker) continue;
    return a->held[r] >= asker_after ? a->best_peer[r] : nullptr;
  }
  return nullptr;
}

// Whether an address other than the asker's holds at least asker_after, whatever it may close.
bool ledger::another_holds(resource r, const address_state* asker, size_t asker_after) const {
  // Scans every address, ranked or not, so an address holding bodies that have all arrived still
  // counts, which lets take() answer wait instead of refused.
  for (const auto& [key, a] : addresses_)
    if (&a != asker && a.held[r] >= asker_after) return true;
  return false;
}

bool ledger::make_room(resource r, const address_state& asker, size_t bytes,
                       std::vector<peer>& shut) {
  while (held_[r] + bytes > limits_.total[r]) {
    const peer victim = pick(r, &asker, asker.held[r] + bytes);
    if (!victim) return false;
    peer_state& v = peers_.at(victim);
    // A peer found to have sent bytes is marked spoke and reranked instead of closed, then the
    // loop picks again. Because spoke stays true, the same peer never takes this branch twice.
    if (!v.spoke && has_sent_ && has_sent_(victim)) {
      // It has spoken since it opened, though nobody has read it yet.
      unrank(*v.address);
      v.spoke = true;
      rank(*v.address);
      continue;
    }
    shut.push_back(victim);
    // After this, v is destroyed. The caller closes the peers listed in shut.
    forget(victim, v);
  }
  return true;
}

// --- Peers ---

ledger::address_state& ledger::address(const std::string& key) {
  address_state& a = addresses_[key];
  a.key = key;
  return a;
}

void ledger::forget_if_idle(address_state& a) {
  if (!a.peers.empty() || !a.turns.empty()) return;
  for (size_t held : a.held)
    if (held) return;
  // The key is copied first because erasing destroys a, and a.key with it.
  const std::string key = a.key;
  addresses_.erase(key);
}

void ledger::forget(peer p, peer_state& s) {
  address_state& a = *s.address;
  // The address is unranked before the held counts drop, and reranked only after p has left
  // a.peers and peers_, since rank() looks up each listed peer with at().
  unrank(a);
  for (int r = 0; r < r_resource_count; r++) {
    held_[r] -= s.held[r];
    a.held[r] -= s.held[r];
  }
  a.peers.erase(std::find(a.peers.begin(), a.peers.end(), p));
  waiting_.erase({s.order, p});
  const auto turn = std::find(a.turns.begin(), a.turns.end(), p);
  if (turn != a.turns.end()) {
    turns_.erase(&a);
    a.turns.erase(turn);
    if (!a.turns.empty()) turns_.insert(&a);
  }
  peers_.erase(p);
  rank(a);
  // This may destroy a.
  forget_if_idle(a);
}

bool ledger::open(peer p, const std::string& key, clock::time_point now,
                  std::vector<peer>& shut) {
  address_state& a = address(key);
  // The address share is checked before the server bound. On refusal, the address entry just
  // created by address() is dropped if it holds nothing. Peers may already have been added to shut
  // even when this returns false.
  if (a.held[r_connections] + 1 > limits_.address[r_connections] ||
      !make_room(r_connections, a, 1, shut)) {
    forget_if_idle(a);
    return false;
  }
  peer_state& s = peers_[p];
  s.address = &a;
  s.opened = s.heard = now;
  // Order values only grow and never repeat, so they break ties in victim_key and sort waiting_ by
  // opening.
  s.order = ++opened_;
  s.held[r_connections] = 1;
  unrank(a);
  a.peers.push_back(p);
  a.held[r_connections]++;
  held_[r_connections]++;
  rank(a);
  waiting_.insert({s.order, p});
  return true;
}

void ledger::heard(peer p, clock::time_point now) {
  const auto at = peers_.find(p);
  if (at == peers_.end()) return;
  unrank(*at->second.address);
  at->second.heard = now;
  at->second.spoke = true;
  rank(*at->second.address);
}

void ledger::arrived(peer p) {
  const auto at = peers_.find(p);
  // Repeating this call, or making it for an unknown peer, changes nothing.
  if (at == peers_.end() || at->second.arrived) return;
  unrank(*at->second.address);
  at->second.arrived = true;
  waiting_.erase({at->second.order, p});
  rank(*at->second.address);
}

taking ledger::take(peer p, resource r, size_t bytes, std::vector<peer>& shut) {
  const auto at = peers_.find(p);
  if (at == peers_.end()) return taking::refused;
  peer_state& s = at->second;
  address_state& a = *s.address;
  // Peers closed by make_room stay in shut even when the answer is refused or wait.
  if (a.held[r] + bytes > limits_.address[r]) return taking::refused;
  if (!make_room(r, a, bytes, shut))
    return another_holds(r, &a, a.held[r] + bytes) ? taking::wait : taking::refused;
  unrank(a);
  s.held[r] += bytes;
  a.held[r] += bytes;
  held_[r] += bytes;
  rank(a);
  return taking::taken;
}

bool ledger::could_take(const std::string& key, resource r, size_t bytes) const {
  const auto at = addresses_.find(key);
  const address_state* a = at == addresses_.end() ? nullptr : &at->second;
  const size_t own = a ? a->held[r] : 0;
  if (own + bytes > limits_.address[r]) return false;
  // With no entry for the key, a is null, and another_holds then counts every address.
  return held_[r] + bytes <= limits_.total[r] || another_holds(r, a, own + bytes);
}

void ledger::give_back(peer p, resource r) {
  const auto at = peers_.find(p);
  if (at == peers_.end() || !at->second.held[r]) return;
  peer_state& s = at->second;
  unrank(*s.address);
  held_[r] -= s.held[r];
  s.address->held[r] -= s.held[r];
  s.held[r] = 0;
  rank(*s.address);
}

void ledger::closed(peer p) {
  const auto at = peers_.find(p);
  if (at != peers_.end()) forget(p, at->second);
}

std::vector<ledger::peer> ledger::overdue(clock::time_point now) {
  std::vector<peer> late;
  while (!waiting_.empty()) {
    const peer p = waiting_.begin()->second;
    peer_state& s = peers_.at(p);
    // A peer is late once opened + deadline is no later than now. Example: opened at 0 s with a 30
    // s deadline is late at now = 30 s. The scan stops at the first peer in opening order that is
    // still in time.
    if (s.opened + deadline_ > now) break;
    late.push_back(p);
    forget(p, s);
  }
  return late;
}

size_t ledger::held(const std::string& key, resource r) const {
  const auto at = addresses_.find(key);
  return at == addresses_.end() ? 0 : at->second.held[r];
}

// --- Turns at the board ---

size_t ledger::waiting(const std::string& key) const {
  const auto at = addresses_.find(key);
  return at == addresses_.end() ? 0 : at->second.turns.size();
}

void ledger::wait_turn(peer p) {
  const auto at = peers_.find(p);
  if (at == peers_.end()) return;
  address_state& a = *at->second.address;
  // queued is set only when the first request of a batch arrives, so later requests don't move the
  // address back.
  if (a.turns.empty()) a.queued = ++turn_;
  a.turns.push_back(p);
  turns_.insert(&a);
}

bool ledger::next_turn(peer& p) {
  if (turns_.empty()) return false;
  address_state& a = **turns_.begin();
  turns_.erase(turns_.begin());
  p = a.turns.front();
  a.turns.pop_front();
  // Setting served to the newest turn puts this address behind every address served earlier or
  // never served.
  a.served = ++turn_;
  a.queued = turn_;
  if (!a.turns.empty()) turns_.insert(&a);
  return true;
}

// served and queued are kept. Only the waiting requests are cleared.
std::vector<ledger::peer> ledger::drop_turns() {
  std::vector<peer> dropped;
  for (address_state* a : turns_) {
    dropped.insert(dropped.end(), a->turns.begin(), a->turns.end());
    a->turns.clear();
  }
  turns_.clear();
  return dropped;
}
