// ledger.h: what each client address holds of what the board server spends (its connections,
// the request body bytes and the reply bytes held for them) and its requests waiting for the
// board, with the rules that share them out. No sockets and no threads: the HTTP glue
// (server/http.cpp) calls it behind a lock of its own and does what it answers.
//
// The rules
// ---------
// Each resource has a bound for the whole server and a share that one address may hold.
//  - An address that would pass its share is refused (a connection is closed, a body or a
//    reply gets 503).
//  - When the server's bound would be passed, room is made for the asker by closing one
//    connection of the address that holds the most of that resource, as long as that address
//    holds at least what the asker's would hold after; of the addresses that hold as much, and
//    of their connections, the one that has been silent longest goes first, and a connection
//    that has sent nothing at all goes before any that has (an upload still arriving is
//    making progress, an idle connection is not). Only when the asker's own address holds the
//    most is the asker refused.
//  - Room for a connection or a body is made only from connections whose request has not yet
//    arrived whole: a whole request is answered. Room for a reply is made from the replies
//    waiting to be sent. When the address that holds the most has nothing that may be closed
//    (its bodies have all arrived and wait for the board), the asker waits for room instead.
//  - A connection closed here, or by the daemon, gives back at once all it held.
//  - A request that has not arrived whole within the deadline is closed.
// Requests waiting for the board are taken in turns by address: the address served longest
// ago first (one never served first of all), and an address's own requests in the order they
// came, so a poll from an address with nothing queued waits only for the turn in progress.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

// What the server spends on its peers, as the ledger counts it.
enum resource { r_connections, r_body, r_reply, r_resource_count };

// What a peer asking for more of a resource is told.
enum class taking { taken, refused, wait };

// The bounds of each resource: for the whole server, and for one client address.
struct ledger_limits {
  size_t total[r_resource_count] = {};
  size_t address[r_resource_count] = {};
};

class ledger {
 public:
  using clock = std::chrono::steady_clock;
  using peer = const void*;                  // one connection, as the caller names it

  // has_sent tells whether a peer the ledger takes for idle has bytes on their way that
  // nobody has read yet (a crowd opening connections fast can make a player's connection the
  // oldest idle one before its first bytes are read); none: the ledger goes by what it heard.
  ledger(const ledger_limits& limits, clock::duration deadline,
         std::function<bool(peer)> has_sent = nullptr);

  // A connection opened from the address `key`. False when it is to be closed at once; the
  // connections to close to make room for it are added to `shut` either way.
  bool open(peer p, const std::string& key, clock::time_point now, std::vector<peer>& shut);
  // The peer sent bytes: its silence starts again.
  void heard(peer p, clock::time_point now);
  // Its request arrived whole: no longer closed to make room for connections or bodies, and
  // no longer held to the deadline.
  void arrived(peer p);
  // Counts `bytes` more of the resource for p (r_body or r_reply), making room as the rules
  // say. Refused (or closed here), or to wait for room: nothing is counted.
  taking take(peer p, resource r, size_t bytes, std::vector<peer>& shut);
  // Whether `bytes` of the resource could be given to a peer of the address `key`, now or
  // once room is free.
  bool could_take(const std::string& key, resource r, size_t bytes) const;
  // Gives back what p holds of the resource.
  void give_back(peer p, resource r);
  // The daemon closed p: all it held goes back, and it is forgotten.
  void closed(peer p);
  // The connections whose request is past its deadline at `now`: shut here, oldest first.
  std::vector<peer> overdue(clock::time_point now);

  // The request of p waits for the board.
  void wait_turn(peer p);
  // The request whose turn is next, taken off the waiting ones; false when none waits.
  bool next_turn(peer& p);
  // Every request still waiting, taken off (for a stop).
  std::vector<peer> drop_turns();

  size_t held(resource r) const { return held_[r]; }                  // by all peers
  size_t held(const std::string& key, resource r) const;             // by one address
  size_t waiting(const std::string& key) const;                      // its requests waiting
  bool waiting_turns() const { return !turns_.empty(); }             // any request waits
  bool knows(peer p) const { return peers_.count(p) > 0; }           // open, and not closed here

 private:
  struct address_state;
  struct peer_state {
    address_state* address = nullptr;
    clock::time_point opened, heard;
    uint64_t order = 0;                      // when it opened, among all peers
    bool spoke = false;                      // it has sent a byte
    bool arrived = false;
    size_t held[r_resource_count] = {};
  };
  // How eagerly a peer is closed to make room: idle before speaking, then silent longest.
  struct victim_key {
    bool spoke = true;
    clock::time_point heard = clock::time_point::max();
    uint64_t order = UINT64_MAX;
    bool operator<(const victim_key& o) const;
  };
  struct address_state {
    std::string key;
    size_t held[r_resource_count] = {};
    std::vector<peer> peers;                 // open, not closed here
    victim_key best[r_resource_count];       // its first victim for each resource (as ranked)
    peer best_peer[r_resource_count] = {};   // ... and who that is
    std::deque<peer> turns;                  // requests waiting for the board, oldest first
    uint64_t served = 0;                     // the turn it was last served at (0: never)
    uint64_t queued = 0;                     // when its first waiting request came
  };
  // Addresses with a victim for a resource: the one holding the most first, then the one
  // whose victim goes first.
  struct by_holding {
    resource r;
    bool operator()(const address_state* a, const address_state* b) const;
  };
  // Addresses with requests waiting: served longest ago first, then the first to queue.
  struct by_turn {
    bool operator()(const address_state* a, const address_state* b) const;
  };

  bool closable(const peer_state& s, resource r) const;
  victim_key victim_of(const peer_state& s) const;
  void unrank(address_state& a);
  void rank(address_state& a);
  peer pick(resource r, const address_state* asker, size_t asker_after) const;
  bool another_holds(resource r, const address_state* asker, size_t asker_after) const;
  bool make_room(resource r, const address_state& asker, size_t bytes, std::vector<peer>& shut);
  void shut_here(peer p);
  void forget(peer p, peer_state& s);
  void forget_if_idle(address_state& a);
  address_state& address(const std::string& key);

  ledger_limits limits_;
  clock::duration deadline_;
  std::function<bool(peer)> has_sent_;
  size_t held_[r_resource_count] = {};
  uint64_t opened_ = 0;                      // peers opened so far
  uint64_t turn_ = 0;                        // turns taken so far
  std::unordered_map<peer, peer_state> peers_;
  std::unordered_map<std::string, address_state> addresses_;
  std::set<address_state*, by_holding> ranked_[r_resource_count] = {
      std::set<address_state*, by_holding>(by_holding{r_connections}),
      std::set<address_state*, by_holding>(by_holding{r_body}),
      std::set<address_state*, by_holding>(by_holding{r_reply})};
  std::set<address_state*, by_turn> turns_;
  std::set<std::pair<uint64_t, peer>> waiting_;  // not yet arrived whole, by opening order
};
