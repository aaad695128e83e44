// printed.h: the board as the server's replies print it, kept beside the store: each chip's
// printed element with the revision it was last stored at, the tombstones and the tempo. A
// reply from any cookie is cut from it, by the rule of merge.h, to the same bytes that printing
// the store's rows gives, without reading the board file or printing a chip again; the replies
// cut last are kept, so that the same reply asked again costs nothing more. Used by one thread
// at a time (behind the shared board's lock).
#pragma once

#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "server/store.h"

// The shortest text that reads back as the same double, as replies print numbers.
std::string format_double(double v);

// What one request changed on the board, in the order it was applied: for the printed board,
// once the change is committed.
struct board_changes {
  struct change {
    revision r = 0;
    std::optional<stored_chip> chip;          // stored (created or replaced)
    int removed = 0;                          // ... or, without a chip, this id removed
  };
  std::vector<change> changes;
  std::optional<std::pair<double, revision>> tempo;  // stored, at that revision
  revision now = 0;                           // the board's revision after the request
  std::vector<int> refused;                   // creations refused: the reply names them first
};

class printed_board {
 public:
  // Takes in the board the store holds. False when the store failed.
  bool load(board_store& store);
  // The changes of a committed request.
  void apply(const board_changes& changes);
  // The reply from the revision `from` (none: the whole board), naming `refused` first in its
  // "del", with "time" "0" when it is a rebuild.
  std::shared_ptr<const std::string> reply(std::optional<revision> from,
                                           const std::vector<int>& refused, bool rebuild);
  // The same reply, when it is kept as cut or holds at most `most` chips and tombstones;
  // else null.
  std::shared_ptr<const std::string> quick_reply(std::optional<revision> from, bool rebuild,
                                                 size_t most);
  revision origin() const { return origin_; }
  revision now() const { return now_; }

 private:
  struct chip_entry {
    int id;
    std::string text;                         // its printed "c"
    size_t cost;                              // what the reply's bound counts for it
  };
  using key = std::tuple<revision, bool, revision>;  // from (-1: none), rebuild, now

  std::shared_ptr<const std::string> kept(const key& k);
  std::string cut(std::optional<revision> from, const std::vector<int>& refused,
                  bool rebuild) const;
  void put(const stored_chip& c, revision r);
  void remove(int id, revision r);

  revision origin_ = 0;
  revision now_ = 0;
  double tempo_ = 0.0;
  revision tempo_at_ = 0;
  std::map<revision, chip_entry> chips_;      // by the revision each was stored at
  std::unordered_map<int, revision> chip_at_;
  std::map<revision, int> tombs_;             // tombstones' ids by revision
  std::unordered_map<int, revision> tomb_at_;
  // The replies cut last, newest first.
  std::list<std::pair<key, std::shared_ptr<const std::string>>> cut_;
};
