// store.cpp: the stored board in SQLite: schema, the prepared statements and the operations
// the merge runs inside one transaction (one answering thread at a time, under the board's lock).
#include "server/store.h"

#include <sqlite3.h>
#include <time.h>  // clock_gettime, for a new file's origin

namespace {

// NOTE: WAL with synchronous=NORMAL: a committed transaction is in the file as soon as
// COMMIT returns, so it survives the process being killed at any instant; only a crash of
// the whole machine can lose the last commits (never corrupt the file).
const char* const kJournal = "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;";

// The tables as the first files had them; kAddOrigin brings such a file (user_version 0) up
// to date, and a new file goes the same way.
const char* const kTables =
    "CREATE TABLE IF NOT EXISTS board(one INTEGER PRIMARY KEY CHECK (one = 0),"
    " revision INTEGER NOT NULL, tempo REAL NOT NULL, tempo_revision INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS chips(id INTEGER PRIMARY KEY, x REAL NOT NULL, y REAL NOT NULL,"
    " note INTEGER, sample TEXT, revision INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS chips_by_revision ON chips(revision);"
    "CREATE TABLE IF NOT EXISTS tombstones(id INTEGER PRIMARY KEY, revision INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS tombstones_by_revision ON tombstones(revision);";
const char* const kAddOrigin =
    "ALTER TABLE board ADD COLUMN origin INTEGER NOT NULL DEFAULT 0; PRAGMA user_version = 1;";
// The board row of a new file; a file that has one keeps it.
const char* const kNewBoard = "INSERT OR IGNORE INTO board VALUES (0, 0, 0.4, 0, %lld)";

// In the order of board_store::statement.
const char* const kStatements[] = {
    "BEGIN IMMEDIATE",
    "COMMIT",
    "ROLLBACK",
    "SELECT revision, tempo, tempo_revision FROM board",
    "SELECT origin FROM board",
    "UPDATE board SET revision = ?1",
    "UPDATE board SET tempo = ?1, tempo_revision = ?2",
    "SELECT count(*) FROM chips",
    "SELECT 1 FROM chips WHERE id = ?1",
    "INSERT OR REPLACE INTO chips VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
    "DELETE FROM chips WHERE id = ?1",
    "DELETE FROM tombstones WHERE id = ?1",
    "INSERT OR REPLACE INTO tombstones VALUES (?1, ?2)",
    "SELECT 1 FROM tombstones WHERE id = ?1",
    "DELETE FROM tombstones WHERE revision <= ?1",
    ("SELECT revision, id, x, y, note, sample FROM chips WHERE revision > ?1"
     " ORDER BY revision LIMIT ?2"),
    "SELECT revision, id FROM tombstones WHERE revision > ?1 ORDER BY revision LIMIT ?2",
};

// Waits this long for a lock held by another process on the same file.
constexpr int kBusyTimeoutMs = 2000;

// NOTE: the origin of a new file is the wall clock in nanoseconds, so a board made later,
// even within the same second, starts above every revision an earlier board gave: no board
// stores a change a nanosecond. Only a clock set back by more than the earlier board lived
// could make their replies meet.
revision fresh_origin() {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return revision(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// One use of a prepared statement: fresh bindings on entry, reset on exit.
// NOTE: a statement left part-way through its rows would pin the file's read snapshot, and
// the write-ahead log could then never be checkpointed; the reset on exit prevents it.
class use {
 public:
  explicit use(sqlite3_stmt* st) : st_(st) {
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
  }
  ~use() { sqlite3_reset(st_); }
  use(const use&) = delete;
  use& operator=(const use&) = delete;
  operator sqlite3_stmt*() const { return st_; }

 private:
  sqlite3_stmt* st_;
};

}  // namespace

bool operator==(const stored_chip& a, const stored_chip& b) {
  return a.id == b.id && a.x == b.x && a.y == b.y && a.note == b.note && a.sample == b.sample;
}

board_store::board_store(const std::string& path) {
  static_assert(sizeof kStatements / sizeof kStatements[0] == s_statement_count);
  if (open(path) && prepare_all()) return;
  for (sqlite3_stmt*& st : statements_) {
    sqlite3_finalize(st);
    st = nullptr;
  }
  sqlite3_close(db_);
  db_ = nullptr;
}

board_store::~board_store() {
  for (sqlite3_stmt* st : statements_) sqlite3_finalize(st);
  sqlite3_close(db_);
}

bool board_store::open(const std::string& path) {
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    error_ = db_ ? sqlite3_errmsg(db_) : "out of memory";
    return false;
  }
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  return run(kJournal) && make_board();
}

// In one transaction, so that two servers opening one new file make one board row.
bool board_store::make_board() {
  if (!run("BEGIN IMMEDIATE")) return false;
  char* new_board = sqlite3_mprintf(kNewBoard, static_cast<long long>(fresh_origin()));
  const bool made = run(kTables) && (schema_version() > 0 || run(kAddOrigin)) &&
                    new_board && run(new_board) && run("COMMIT");
  sqlite3_free(new_board);
  if (!made) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  return made;
}

int board_store::schema_version() {
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db_, "PRAGMA user_version", -1, &st, nullptr);
  const int version = st && sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int(st, 0) : 0;
  sqlite3_finalize(st);
  return version;
}

bool board_store::run(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
  error_ = message ? message : sqlite3_errmsg(db_);
  sqlite3_free(message);
  return false;
}

bool board_store::prepare_all() {
  for (int i = 0; i < s_statement_count; i++) {
    if (sqlite3_prepare_v3(db_, kStatements[i], -1, SQLITE_PREPARE_PERSISTENT, &statements_[i],
                           nullptr) != SQLITE_OK) {
      error_ = sqlite3_errmsg(db_);
      return false;
    }
  }
  return true;
}

bool board_store::step_done(sqlite3_stmt* st) {
  const int rc = sqlite3_step(st);
  if (rc == SQLITE_DONE || rc == SQLITE_ROW) return true;
  fail(sqlite3_errmsg(db_));
  return false;
}

bool board_store::step_row(sqlite3_stmt* st) {
  const int rc = sqlite3_step(st);
  if (rc == SQLITE_ROW) return true;
  if (rc != SQLITE_DONE) fail(sqlite3_errmsg(db_));
  return false;
}

void board_store::fail(const char* what) {
  failed_ = true;
  error_ = what;
}

bool board_store::begin() {
  failed_ = false;
  return step_done(use(statements_[s_begin]));
}

bool board_store::commit() {
  if (!failed_ && step_done(use(statements_[s_commit]))) return true;
  rollback();
  return false;
}

void board_store::rollback() {
  // NOTE: a failed COMMIT may have rolled back already; then there is nothing to drop.
  if (sqlite3_get_autocommit(db_)) return;
  sqlite3_step(use(statements_[s_rollback]));
}

revision board_store::origin() {
  use st(statements_[s_get_origin]);
  return step_row(st) ? sqlite3_column_int64(st, 0) : 0;
}

revision board_store::current_revision() {
  use st(statements_[s_get_board]);
  return step_row(st) ? sqlite3_column_int64(st, 0) : 0;
}

void board_store::set_revision(revision r) {
  use st(statements_[s_set_revision]);
  sqlite3_bind_int64(st, 1, r);
  step_done(st);
}

double board_store::tempo() {
  use st(statements_[s_get_board]);
  return step_row(st) ? sqlite3_column_double(st, 1) : 0.4;
}

revision board_store::tempo_revision() {
  use st(statements_[s_get_board]);
  return step_row(st) ? sqlite3_column_int64(st, 2) : 0;
}

void board_store::store_tempo(double tempo, revision r) {
  use st(statements_[s_set_tempo]);
  sqlite3_bind_double(st, 1, tempo);
  sqlite3_bind_int64(st, 2, r);
  step_done(st);
}

int board_store::chip_count() {
  use st(statements_[s_chip_count]);
  return step_row(st) ? sqlite3_column_int(st, 0) : 0;
}

bool board_store::has_chip(int id) {
  use st(statements_[s_has_chip]);
  sqlite3_bind_int(st, 1, id);
  return step_row(st);
}

void board_store::put_chip(const stored_chip& c, revision r) {
  use st(statements_[s_put_chip]);
  sqlite3_bind_int(st, 1, c.id);
  sqlite3_bind_double(st, 2, c.x);
  sqlite3_bind_double(st, 3, c.y);
  if (c.note) sqlite3_bind_int(st, 4, *c.note);
  if (c.sample)
    sqlite3_bind_text(st, 5, c.sample->data(), int(c.sample->size()), SQLITE_TRANSIENT);
  sqlite3_bind_int64(st, 6, r);
  if (!step_done(st)) return;
  use clear(statements_[s_clear_tombstone]);
  sqlite3_bind_int(clear, 1, c.id);
  step_done(clear);
}

bool board_store::remove_chip(int id) {
  use st(statements_[s_remove_chip]);
  sqlite3_bind_int(st, 1, id);
  return step_done(st) && sqlite3_changes(db_) > 0;
}

void board_store::put_tombstone(int id, revision r) {
  use st(statements_[s_put_tombstone]);
  sqlite3_bind_int(st, 1, id);
  sqlite3_bind_int64(st, 2, r);
  step_done(st);
}

bool board_store::has_tombstone(int id) {
  use st(statements_[s_has_tombstone]);
  sqlite3_bind_int(st, 1, id);
  return step_row(st);
}

void board_store::drop_tombstones_through(revision r) {
  use st(statements_[s_trim_tombstones]);
  sqlite3_bind_int64(st, 1, r);
  step_done(st);
}

std::vector<std::pair<revision, stored_chip>> board_store::chips_after(revision after,
                                                                        int limit) {
  std::vector<std::pair<revision, stored_chip>> chips;
  use st(statements_[s_chips_after]);
  sqlite3_bind_int64(st, 1, after);
  sqlite3_bind_int(st, 2, limit);
  while (step_row(st)) {
    stored_chip c;
    c.id = sqlite3_column_int(st, 1);
    c.x = sqlite3_column_double(st, 2);
    c.y = sqlite3_column_double(st, 3);
    if (sqlite3_column_type(st, 4) != SQLITE_NULL) c.note = sqlite3_column_int(st, 4);
    if (sqlite3_column_type(st, 5) != SQLITE_NULL) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, 5));
      c.sample = std::string(text, size_t(sqlite3_column_bytes(st, 5)));
    }
    chips.emplace_back(sqlite3_column_int64(st, 0), std::move(c));
  }
  return chips;
}

std::vector<std::pair<revision, int>> board_store::tombstones_after(revision after, int limit) {
  std::vector<std::pair<revision, int>> ids;
  use st(statements_[s_tombstones_after]);
  sqlite3_bind_int64(st, 1, after);
  sqlite3_bind_int(st, 2, limit);
  while (step_row(st)) ids.emplace_back(sqlite3_column_int64(st, 0), sqlite3_column_int(st, 1));
  return ids;
}
