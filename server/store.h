// store.h: the stored board in one SQLite file: its chips, the tombstones of deleted chips,
// the tempo and the revision counter. The only module with SQL in it. Used by one thread at
// a time (behind the server's one lock, or a test).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// A revision: every stored change takes the next one; 0 is the empty board nobody changed.
using revision = int64_t;

// One chip as stored and sent back. note and sample are absent when the request that stored
// the chip had none (a "c" without a usable "p" is kept only for its sample).
struct stored_chip {
  int id = 0;
  double x = 0.0, y = 0.0;
  std::optional<int> note;
  std::optional<std::string> sample;
};

bool operator==(const stored_chip& a, const stored_chip& b);

// The board file. Every operation between begin() and commit() belongs to one transaction;
// a failing statement makes the commit fail (and roll back), so nothing half-done is kept.
class board_store {
 public:
  // Opens or creates the file (":memory:" for a board that lives only as long as the object).
  explicit board_store(const std::string& path);
  ~board_store();
  board_store(const board_store&) = delete;
  board_store& operator=(const board_store&) = delete;

  bool ok() const { return db_ != nullptr; }            // false when the file could not be opened
  const std::string& error() const { return error_; }   // what went wrong, for the log

  bool begin();                                          // starts a write transaction; false: none
  bool commit();                                         // false: rolled back, nothing kept
  void rollback();                                       // drops the open transaction

  // What sets this board's replies apart from every other board's: the number they add to
  // each revision, taken when the file was made (store.cpp says how); 0 for a file made
  // before boards had one, whose replies name the revisions themselves.
  revision origin();
  revision current_revision();                           // the last revision given
  void set_revision(revision r);                         // stores the counter
  double tempo();                                        // the stored tempo (0.4 on a new board)
  revision tempo_revision();                             // when the tempo was last stored
  void store_tempo(double tempo, revision r);

  int chip_count();
  bool has_chip(int id);
  void put_chip(const stored_chip& c, revision r);       // creates or replaces; clears its tombstone
  bool remove_chip(int id);                              // false when there was none
  void put_tombstone(int id, revision r);
  bool has_tombstone(int id);
  void drop_tombstones_through(revision r);              // forgets deletions up to r

  // Up to limit chips last stored after `after`, in revision order, each with its revision.
  std::vector<std::pair<revision, stored_chip>> chips_after(revision after, int limit);
  // Up to limit tombstones newer than `after`, in revision order: their revisions and ids.
  std::vector<std::pair<revision, int>> tombstones_after(revision after, int limit);

 private:
  enum statement {
    s_begin, s_commit, s_rollback, s_get_board, s_get_origin, s_set_revision, s_set_tempo,
    s_chip_count, s_has_chip, s_put_chip, s_remove_chip, s_clear_tombstone, s_put_tombstone,
    s_has_tombstone, s_trim_tombstones, s_chips_after, s_tombstones_after, s_statement_count
  };

  bool open(const std::string& path);
  bool make_board();                          // the schema, and a new file's board row
  int schema_version();                       // the file's user_version
  bool run(const char* sql);                  // runs statements outside the prepared ones
  bool prepare_all();
  bool step_done(sqlite3_stmt* st);           // runs a statement that returns no rows
  bool step_row(sqlite3_stmt* st);            // true while it yields rows
  void fail(const char* what);                // records a failure inside the transaction

  sqlite3* db_ = nullptr;
  sqlite3_stmt* statements_[s_statement_count] = {};
  bool failed_ = false;                       // a statement failed since begin()
  std::string error_;
};
