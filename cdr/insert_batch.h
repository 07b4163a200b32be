// Rows for the server, many to a round trip, inside transactions of
// bounded size. Each row keeps its own statement as far as anything can
// tell: the rows that go in, the statements that fail with their messages,
// and what the database routines log and alarm for them are those of
// running each statement alone with autocommit.
//
// Two users: the decoder's INSERTs of one raw file (a refused line ends the
// program once the rows before it are committed), and the collector's
// queued statements (a statement the server refuses for good is reported
// and skipped; any other error stops the batch, and what was not committed
// is left for the next try).
//
// What a round trip carries depends on the table and the server:
// - an InnoDB table on a server that takes arrays of parameters: the rows
//   of each column list through one prepared INSERT (the server then
//   parses no SQL per row, which is most of its work otherwise);
// - an InnoDB table on another server, or rows given as SQL text: one
//   multi-row statement per column list;
// in both a failure rolls the round trip back to its savepoint and runs
// its statements again one by one, so that the failing one is found in row
// order; InnoDB gives the rows back in key order, whatever order they went
// in. Any other engine, and any batch holding a statement that is no row,
// gets the single statements themselves, many to a round trip; the server
// stops at the first that fails.
//
// A transaction is committed every kCommitRows rows and before its text
// passes a quarter of the server's limits on a transaction
// (max_binlog_cache_size, max_binlog_stmt_cache_size); every COMMIT is
// checked, and the rows of a transaction whose COMMIT failed are run again
// alone, with autocommit.
#pragma once

#include <mysql.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

class insert_batch {
 public:
  // The ways rows go to the server, fastest first.
  enum class mode { bulk, multi_row, single_row };
  // Holds every batch to `fastest` or a slower way, whatever the server
  // and the table allow; for tests, which check the ways against each other.
  static void limit_mode(mode fastest);

  static constexpr size_t kCommitRows = 10000;

  struct options {
    // A statement the server refused for good, with its error number.
    // Unset: the decoder's rule (the rows before it are committed and the
    // program ends with the "[ERROR:%d][insert_sql_comm]" line).
    std::function<void(const std::string& sql, unsigned err)> refused;
    // Only an error that says the statement itself can never succeed
    // (permanent) counts as a refusal; any other one (the connection, a
    // full disk or table, a read-only server, a missing table, the engine,
    // memory, locks) stops the batch. Single statements then run without
    // the database routines' alarm and error block for such an error: the
    // caller reports the stop (stop_error). Unless the connection is lost
    // or a lock wait timed out (each statement would wait as long again),
    // a round trip that fails so is run again one statement at a time, so
    // that the stop names the statement it came from (stop_row).
    bool stop_on_outage = false;
    // The rows carry explicit NULLs: a multi-row statement turns a NULL for
    // a NOT NULL column into the column's default with a warning, where the
    // single statement is refused; such a statement with warnings is run
    // again one row at a time.
    bool explicit_nulls = false;
    // A one-row INSERT that names its columns sets those columns of the row
    // whose key it finds taken (ON DUPLICATE KEY UPDATE each of them to its
    // new value), as a REPLACE would, and leaves the row's other columns as
    // they are; a new row gets exactly what the INSERT gives it.
    bool update_duplicates = false;
    // With update_duplicates: when the row of the key holds another record
    // (this column of the INSERT's differs), its `mark` column is set to 0
    // as for a new row; the same record again keeps it.
    const char* record_column = nullptr;
    const char* mark = nullptr;
  };

  // True for the errors that say the statement itself can never succeed:
  // its data (a NULL where none may be, a value out of range or of the
  // wrong kind, a key already taken) or its SQL (a parse error, a wrong
  // count of values).
  static bool permanent(unsigned err);
  // True for the errors of a connection that is gone (the client's own,
  // a killed session, a server shutting down).
  static bool connection_lost(unsigned err);
  // True for a lock wait the server gave up (lock_wait_timeout,
  // innodb_lock_wait_timeout).
  static bool lock_timed_out(unsigned err);

  // `table`: the table whose engine decides the way ("db.name"); empty for
  // rows given as SQL text, which are taken to go to InnoDB tables.
  insert_batch(MYSQL* conn, std::string table) : insert_batch(conn, std::move(table), options{}) {}
  insert_batch(MYSQL* conn, std::string table, options opts)
      : conn_(conn), table_(std::move(table)), opts_(std::move(opts)) {}
  ~insert_batch();
  insert_batch(const insert_batch&) = delete;
  insert_batch& operator=(const insert_batch&) = delete;

  // Queues the row of one line: `head` is "INSERT INTO <table> (<columns>)",
  // then each value in column order, as it is (it goes into SQL as an
  // escaped string literal). The queue goes to the server when it is full.
  void begin_row(std::string_view head);
  void value(std::string_view v);
  void end_row();
  // Queues a statement given as SQL text: a one-row INSERT or REPLACE is
  // joined with the others of its column list; anything else runs alone,
  // in its place.
  void statement(std::string_view sql);
  // Runs what is queued and commits. Called before anything else reads the
  // table and before any end of the program. False when a lost connection
  // stopped the batch: the rows from committed() on are not stored.
  bool finish();
  // Rows (and statements) dealt with for good, in the order queued:
  // committed, or refused and reported.
  size_t committed() const { return committed_; }
  // The error that stopped the batch (finish() false) and the server's text
  // of it; 0 and "" otherwise.
  unsigned stop_error() const { return stop_error_; }
  const std::string& stop_text() const { return stop_text_; }
  // The row (counted in the order queued) whose own statement, run alone,
  // stopped the batch; npos when the stop points at no one statement (a
  // lost connection, a failed COMMIT, ...).
  size_t stop_row() const { return stop_row_; }

 private:
  struct row {
    uint32_t head;   // index into rows::heads
    size_t first;    // its values in rows::ends
    size_t count;
    bool sql = false;    // one value: the row's "(...)" as SQL text
    bool alone = false;  // a statement of its own: heads[head] is all of it
  };
  struct rows {
    std::vector<std::string> heads;  // each ends in "VALUES " or "VALUES"
    std::vector<std::string> tails;  // of each head: what follows its rows
    std::string text;           // the values back to back
    std::vector<size_t> ends;   // where each value ends in text
    std::vector<row> list;
    bool any_alone = false;
    size_t cost = 0;            // what the rows make of a transaction, at most
    void clear();
    std::string_view value(size_t i) const;
    uint32_t head_of(std::string_view head, std::string_view tail = {});
    void append(const rows& from, const row& one);
  };

  void begin();
  void start_transaction();
  void submit();
  void submit_bulk();
  void collect();
  void commit_if_due(size_t next);
  void commit();
  std::string statement(const rows& r, const row& one) const;
  // Appends "(v1,v2,...)" of one row of `r`, each value an escaped literal.
  void append_values(std::string& sql, const rows& r, const row& one) const;
  // The rows of `r` from `first` on, each as its own statement through the
  // database routines.
  void run_one_by_one(const rows& r, size_t first);
  // The uncommitted rows again, each alone with autocommit, after the
  // transaction was lost.
  void run_pending_alone();
  void refused(const std::string& sql, unsigned err, size_t pending_before);
  // An error that is not permanent, under stop_on_outage: everything
  // uncommitted is given up. `text` is the server's text of it.
  bool stopped_by(unsigned err, const char* text);
  bool stopped_by_conn();
  // The same for the statement of row `row` (counted in the order queued),
  // run alone.
  bool stopped_at(size_t row);
  // One statement alone with autocommit; false when it failed (the error
  // is the connection's).
  bool run_alone(const std::string& sql);
  // The ON DUPLICATE KEY UPDATE text of an INSERT head, under
  // update_duplicates; empty for any other head.
  std::string duplicate_update(std::string_view head) const;
  [[noreturn]] void insert_failed(const std::string& sql, unsigned err, size_t pending_before);
  MYSQL_STMT* prepared(const std::string& head, const std::string& tail, size_t params);

  MYSQL* conn_;
  std::string table_;
  options opts_;
  rows queued_;
  rows sent_;                    // a text round trip in flight
  rows pending_;                 // sent in the open transaction, not committed
  size_t sent_statements_ = 0;
  bool sent_ok_ = false;
  bool in_flight_ = false;
  std::string sql_;
  std::map<std::string, MYSQL_STMT*> statements_;
  size_t max_text_ = 1 << 20;
  size_t max_transaction_ = size_t(1) << 40;  // text of one transaction
  size_t transaction_text_ = 0;
  size_t committed_ = 0;
  mode mode_ = mode::single_row;
  mode round_ = mode::single_row;  // the way of the round trip in flight
  bool open_ = false;            // limits read and multi-statement mode on
  bool in_transaction_ = false;
  bool stopped_ = false;
  unsigned stop_error_ = 0;
  std::string stop_text_;
  size_t stop_row_ = std::string::npos;
};
