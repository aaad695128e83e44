// merge.h: how the board server merges the changes of its players into one board, and the
// request path from a body to its reply. Pure functions, apart from exchange() and
// answer(), which run them on the store, and shared_board, the store as the HTTP threads share
// it. The functions are called by one thread at a time (a test, the fuzzer, or shared_board).
//
// The merge rule
// --------------
// The server keeps one board (chips by id, the tempo) and a revision counter; every stored
// change takes the next revision. A request is applied in one transaction, in document order,
// its deletions before its creations (so that a board at the cap takes as many new chips as
// the same request removes), except that an id both set and deleted in one request ends
// deleted:
//  - every "c" of "del" that names a stored chip removes it and leaves a tombstone of its id
//    with the next revision (other ids change nothing);
//  - every valid "c" of "set" (the last of its id, where it stands: an earlier one would be
//    replaced at once) creates the chip of its id or replaces it whole (clearing the id's
//    tombstone) with the next revision; a creation that would make the board hold more than
//    kMaxChips chips is refused, and the reply's "del" names its id first, so that the sender
//    drops the chip the board does not hold;
//  - a finite "tempo" within [kMinTempo, kMaxTempo] is stored with the next revision.
// The request applied last decides a chip, whoever sent it, so players who exchange in turn
// end with the same board. A change answered with 200 is committed before the reply is sent.
//
// The reply is a compact board document whose root `ob` has "time" = the cookie of the
// current revision: the board's origin (store.h) plus the revision, in decimal. A cookie
// names one revision of one board, so a player who comes back after the server restarted on
// another board file never has its "last" taken for a revision of this one. "0" names the
// empty board every board starts from, and answers like the cookie of revision 0.
// When "last" is absent, "board" holds the tempo and every chip, and "del" only the refused
// creations. When "last" is present but no cookie this board has given (another board's, a
// later one's, or no decimal number without leading zeros), the reply is the same whole
// board with "time" = "0": the client reads that as older than its "last", so it sends its
// whole board again (what this board lacks of it comes back), and from "0" it then gets
// every chip and deletion, its own included. Otherwise the reply holds only what was stored
// after "last": "tempo" when the tempo changed, the chips in "set", the tombstones in "del",
// and a reply with nothing new is the bare root.
// A reply holds at most kReplyChanges chips and tombstones, printed in at most about
// kReplyBytes: when there is more, it holds the oldest that fit, in revision order, and its
// "time" is the cookie of the revision just before the first it left out ("0" all the same
// for a rebuild). The client's next exchanges bring the rest (the whole board too comes this
// way), and no reply grows past what a client reads.
// A player's own changes come back to it too; they carry what it sent, so they change nothing.
//
// Tombstones are kept for the last kTombstoneRevisions revisions (so there are never more
// than that many). A client whose "last" is older than that still gets every chip and the
// tempo stored since, but not the deletions whose tombstones are gone: those chips stay on
// its board (and come back to the server only if its player changes them) until it leaves
// online mode, which clears its board; going online again starts with the whole board.
//
// What counts as valid is what the client itself would apply (it reads numbers the way
// sscanf does): a "c" of "set" needs finite "x" and "y" within +-kMaxCoordinate and an int
// "i"; a "p" outside +-kMaxNote or an "s" longer than kMaxSampleBytes skips the "c"; a "c"
// without a readable "p" is kept only when it has an "s" (its sample may give it a sound), and
// goes back without "p". A "c" of "del" needs an int "i".
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "documents/documents.h"  // the client's bounds and number reading, shared
#include "server/printed.h"
#include "server/store.h"


constexpr size_t kMaxBodyBytes = 4 << 20;     // a longer request body is refused whole (413)
constexpr int kReplyChanges = 16000;          // chips and tombstones in one reply at most
constexpr size_t kReplyBytes = 8u << 20;      // printed chips and tombstones in one reply at most
constexpr revision kTombstoneRevisions = 100000;  // how far back deletions are remembered
constexpr double kMinTempo = 0.0;             // the tempo handle's own range
constexpr double kMaxTempo = 1.0;
constexpr int kMaxNote = 1 << 20;

// What one request asks for, already checked: only valid changes are in it.
struct board_request {
  std::optional<std::string> last;            // "last", verbatim
  std::optional<double> tempo;                // a valid "tempo"
  std::vector<stored_chip> set;               // the last valid "c" of each id, in document order
  std::vector<int> del;                       // the ids of the valid "c" of "del"
};

// What a reply carries.
struct board_reply {
  revision time = 0;                          // the cookie of the revision it brings one to
  std::optional<double> tempo;
  std::vector<stored_chip> set;
  std::vector<int> del;                       // the refused creations first, then tombstones
  bool rebuild = false;                       // it answers a "last" never given: "time" is "0"
};

// At least the printed size of one chip's "c" in a reply: every byte of a sample name may be
// escaped into six ("&quot;"), and each number takes at most 24 characters.
size_t printed_bound(const stored_chip& c);
constexpr size_t kTombstoneBytes = 20;        // ... and of one tombstone's

// Reads a request body. False when it is not a board document (not well-formed XML, nested
// deeper than the client allows, holding a NUL byte, or without an `ob` root element).
bool read_request(const std::string& body, board_request& request);
// The revision a reply answers from: the one "last" names when it is a cookie of the board
// of this origin at a revision up to current, or "0"; else none, meaning the whole board.
std::optional<revision> answer_from(const std::optional<std::string>& last, revision origin,
                                    revision current);
// The compact reply document, its "time" "0" when it is a rebuild.
std::string write_reply(const board_reply& reply);
// Applies request to the store and fills reply from it, all in one transaction. False when
// the store failed: then nothing was applied.
bool exchange(board_store& store, const board_request& request, board_reply& reply);

// The request path. A GET (put false) only reads; a PUT applies its body. Gives the HTTP
// status and fills reply: 200 with the board document, 400 when the body is not a board
// document, 413 when it is longer than kMaxBodyBytes, 500 when the store failed; only a 200
// has applied anything.
int answer(board_store& store, bool put, const std::string& body, std::string& reply);

// The board as the server's HTTP threads share it: the store behind one lock, with the board
// kept as printed beside it (server/printed.h), so that a reply is cut from that without
// reading the file, and the same reply asked again is not cut again. It answers as answer()
// does, byte for byte. A request is taken in two steps, which a caller may take on two
// threads: reading its body, then applying it.
class shared_board {
 public:
  explicit shared_board(const std::string& path);
  bool ok() const { return loaded_; }
  const std::string& open_error() const { return store_.error(); }  // when not ok()
  // Reads the body of a PUT (a GET has none) into request: 0, or the status that refuses it.
  static int read(bool put, const std::string& body, board_request& request);
  // Applies request behind the lock and gives its reply: 200, or 500 with failure saying what
  // the store reported. Any thread.
  int apply(const board_request& request, std::shared_ptr<const std::string>& reply,
            std::string& failure);
  // The reply to a request that changes nothing, when the board is free and the reply is
  // kept as cut or short (at most `most` chips and tombstones): true, with reply set. False,
  // at once, otherwise: the request is then to be applied. Any thread.
  bool try_read(const board_request& request, size_t most,
                std::shared_ptr<const std::string>& reply);
  // The two in turn; any thread.
  int answer(bool put, const std::string& body, std::shared_ptr<const std::string>& reply,
             std::string& failure);

 private:
  bool commit(const board_request& request, board_changes& changes);

  std::mutex mutex_;                          // held for every use of store_ and printed_
  board_store store_;
  printed_board printed_;
  bool loaded_ = false;                       // the store opened, and printed_ holds its board
};
