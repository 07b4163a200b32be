#include "insert_batch.h"

#include <errmsg.h>
#include <mysqld_error.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "cdr_fields.h"
#include "cdrmain.h"
#include "omcDbLib.h"

namespace {

// Lines per round trip, and the most text a round trip carries: well
// inside what the server takes in one packet.
constexpr size_t kBatchRows = 1000;
constexpr size_t kBatchText = 1 << 20;
// What a row costs a transaction besides its statement's text (the event
// headers of the server's log).
constexpr size_t kRowOverhead = 128;

insert_batch::mode g_fastest = insert_batch::mode::bulk;

bool server_takes_arrays(MYSQL* conn) {
  unsigned long caps = 0;
  unsigned long extended = 0;
  if (mariadb_get_infov(conn, MARIADB_CONNECTION_SERVER_CAPABILITIES, &caps) ||
      mariadb_get_infov(conn, MARIADB_CONNECTION_EXTENDED_SERVER_CAPABILITIES, &extended))
    return false;
  return !(caps & CLIENT_MYSQL) && (extended & (MARIADB_CLIENT_STMT_BULK_OPERATIONS >> 32));
}

bool starts_with_word(std::string_view sql, std::string_view word) {
  return sql.size() > word.size() && strncasecmp(sql.data(), word.data(), word.size()) == 0 &&
         !isalnum(static_cast<unsigned char>(sql[word.size()]));
}

// The names of a column list "a, b,`c`" as written, blanks around them
// left out (an empty name for an empty place).
std::vector<std::string_view> column_names(std::string_view list) {
  std::vector<std::string_view> names;
  while (!list.empty()) {
    const size_t comma = list.find(',');
    std::string_view name = list.substr(0, comma);
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    names.push_back(name);
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
  }
  return names;
}

// Where the one row of an "INSERT|REPLACE ... VALUES (...)" statement
// begins: its opening parenthesis, when the row's closing one ends the
// statement; npos for any other statement. Quoted texts and names are
// passed over.
size_t row_start(std::string_view sql) {
  if (!starts_with_word(sql, "INSERT") && !starts_with_word(sql, "REPLACE")) return std::string_view::npos;
  size_t open = std::string_view::npos;
  int depth = 0;
  for (size_t i = 0; i < sql.size(); ++i) {
    const char c = sql[i];
    if (c == '\'' || c == '"' || c == '`') {
      for (++i; i < sql.size() && sql[i] != c; ++i)
        if (sql[i] == '\\' && c != '`') ++i;
      continue;
    }
    if (open == std::string_view::npos) {
      if ((c == 'V' || c == 'v') && i > 0 && !isalnum(static_cast<unsigned char>(sql[i - 1])) &&
          sql[i - 1] != '_' && strncasecmp(sql.data() + i, "VALUES", 6) == 0) {
        size_t j = i + 6;
        while (j < sql.size() && sql[j] == ' ') ++j;
        if (j < sql.size() && sql[j] == '(') {
          open = j;
          depth = 1;
          i = j;
        }
      }
      continue;
    }
    if (c == '(') ++depth;
    if (c == ')' && --depth == 0) return i + 1 == sql.size() ? open : std::string_view::npos;
  }
  return std::string_view::npos;
}

}  // namespace

void insert_batch::limit_mode(mode fastest) { g_fastest = fastest; }

bool insert_batch::permanent(unsigned err) {
  switch (err) {
    // The data.
    case ER_BAD_NULL_ERROR:
    case ER_WARN_NULL_TO_NOTNULL:
    case ER_NO_DEFAULT_FOR_FIELD:
    case ER_DUP_KEY:
    case ER_DUP_ENTRY:
    case ER_WARN_DATA_OUT_OF_RANGE:
    case ER_DATA_OUT_OF_RANGE:
    case WARN_DATA_TRUNCATED:
    case ER_DATA_TOO_LONG:
    case ER_TRUNCATED_WRONG_VALUE:
    case ER_TRUNCATED_WRONG_VALUE_FOR_FIELD:
    case ER_INVALID_CHARACTER_STRING:
    case ER_ILLEGAL_VALUE_FOR_TYPE:
    case ER_WRONG_VALUE_FOR_TYPE:
    case ER_WRONG_VALUE:
    case ER_DIVISION_BY_ZERO:
    case ER_CONSTRAINT_FAILED:
    // The SQL.
    case ER_PARSE_ERROR:
    case ER_SYNTAX_ERROR:
    case ER_EMPTY_QUERY:
    case ER_WRONG_VALUE_COUNT:
    case ER_WRONG_VALUE_COUNT_ON_ROW:
    case ER_FIELD_SPECIFIED_TWICE:
    case ER_WRONG_PARAMCOUNT_TO_NATIVE_FCT:
      return true;
    default:
      return false;
  }
}

bool insert_batch::connection_lost(unsigned err) {
  return (err >= CR_MIN_ERROR && err <= CR_MAX_ERROR) || err == ER_CONNECTION_KILLED || err == ER_SERVER_SHUTDOWN ||
         err == ER_QUERY_INTERRUPTED;
}

bool insert_batch::lock_timed_out(unsigned err) { return err == ER_LOCK_WAIT_TIMEOUT; }

void insert_batch::rows::clear() {
  heads.clear();
  tails.clear();
  text.clear();
  ends.clear();
  list.clear();
  any_alone = false;
  cost = 0;
}

std::string_view insert_batch::rows::value(size_t i) const {
  size_t start = i == 0 ? 0 : ends[i - 1];
  return std::string_view(text).substr(start, ends[i] - start);
}

uint32_t insert_batch::rows::head_of(std::string_view head, std::string_view tail) {
  uint32_t h = 0;
  while (h < heads.size() && (heads[h] != head || tails[h] != tail)) ++h;
  if (h == heads.size()) {
    heads.emplace_back(head);
    tails.emplace_back(tail);
  }
  return h;
}

void insert_batch::rows::append(const rows& from, const row& one) {
  row copy = one;
  copy.head = head_of(from.heads[one.head], from.tails[one.head]);
  copy.first = ends.size();
  for (size_t i = 0; i < one.count; ++i) {
    text.append(from.value(one.first + i));
    ends.push_back(text.size());
  }
  list.push_back(copy);
  any_alone = any_alone || one.alone;
}

void insert_batch::append_values(std::string& sql, const rows& r, const row& one) const {
  if (one.sql) {
    sql.append(r.value(one.first));
    return;
  }
  sql.push_back('(');
  for (size_t i = 0; i < one.count; ++i) {
    if (i) sql.push_back(',');
    cdr_append_literal(sql, conn_, r.value(one.first + i));
  }
  sql.push_back(')');
}

std::string insert_batch::statement(const rows& r, const row& one) const {
  std::string sql = r.heads[one.head];
  if (!one.alone) append_values(sql, r, one);
  sql.append(r.tails[one.head]);
  return sql;
}

std::string insert_batch::duplicate_update(std::string_view head) const {
  if (!opts_.update_duplicates || !starts_with_word(head, "INSERT")) return "";
  // "INSERT INTO <table>(<columns>) VALUES": names are letters, digits and
  // '_', some in backquotes.
  const size_t open = head.find('(');
  const size_t close = head.find(')', open == std::string_view::npos ? 0 : open);
  if (open == std::string_view::npos || close == std::string_view::npos) return "";
  const std::vector<std::string_view> names = column_names(head.substr(open + 1, close - open - 1));
  if (names.empty()) return "";
  std::string tail = " ON DUPLICATE KEY UPDATE ";
  // Before the record's column takes its new value, which the test reads.
  const auto unquoted = [](std::string_view n) {
    return n.size() >= 2 && n.front() == '`' && n.back() == '`' ? n.substr(1, n.size() - 2) : n;
  };
  if (opts_.record_column != nullptr && opts_.mark != nullptr &&
      std::any_of(names.begin(), names.end(), [&](std::string_view n) { return unquoted(n) == opts_.record_column; }))
    tail.append(opts_.mark)
        .append("=IF(")
        .append(opts_.record_column)
        .append("<=>VALUES(")
        .append(opts_.record_column)
        .append("),")
        .append(opts_.mark)
        .append(",0),");
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i].empty()) return "";
    tail.append(i ? "," : "").append(names[i]).append("=VALUES(").append(names[i]).append(")");
  }
  return tail;
}

insert_batch::~insert_batch() {
  for (auto& [head, stmt] : statements_)
    if (stmt) mysql_stmt_close(stmt);
  // Only reached on the way out of a normal run, or after an outage.
  if (open_ && !stopped_) mysql_set_server_option(conn_, MYSQL_OPTION_MULTI_STATEMENTS_OFF);
}

void insert_batch::begin_row(std::string_view head) {
  begin();  // the server's limits size the first round trip too
  std::string text(head);
  text.append(" VALUES ");
  queued_.list.push_back({queued_.head_of(text), queued_.ends.size(), 0});
  queued_.cost += text.size() + kRowOverhead;
}

void insert_batch::value(std::string_view v) {
  queued_.text.append(v);
  queued_.ends.push_back(queued_.text.size());
  ++queued_.list.back().count;
  queued_.cost += v.size() + 4;  // quotes, comma and an escape or two
}

void insert_batch::end_row() {
  if (queued_.list.size() >= kBatchRows || queued_.cost >= max_text_) submit();
}

void insert_batch::statement(std::string_view sql) {
  begin();
  const size_t at = row_start(sql);
  queued_.cost += sql.size() + kRowOverhead;
  if (at == std::string_view::npos) {
    queued_.list.push_back({queued_.head_of(sql), queued_.ends.size(), 0, false, true});
    queued_.any_alone = true;
  } else {
    const std::string_view head = sql.substr(0, at);
    queued_.list.push_back({queued_.head_of(head, duplicate_update(head)), queued_.ends.size(), 1, true, false});
    queued_.text.append(sql.substr(at));
    queued_.ends.push_back(queued_.text.size());
  }
  end_row();
}

bool insert_batch::stopped_by(unsigned err, const char* text) {
  if (!opts_.stop_on_outage || permanent(err)) return false;
  stop_error_ = err;
  stop_text_ = text ? text : "";
  mysql_query(conn_, "ROLLBACK");
  stopped_ = true;
  in_transaction_ = false;
  in_flight_ = false;
  pending_.clear();
  sent_.clear();
  queued_.clear();
  return true;
}

bool insert_batch::stopped_by_conn() { return stopped_by(mysql_errno(conn_), mysql_error(conn_)); }

bool insert_batch::stopped_at(size_t row) {
  if (!stopped_by_conn()) return false;
  if (!connection_lost(stop_error_)) stop_row_ = row;
  return true;
}

bool insert_batch::run_alone(const std::string& sql) {
  if (!opts_.stop_on_outage) return mysql_getnores(conn_, sql.c_str()) == 0;
  if (mysql_query(conn_, sql.c_str()) == 0 && static_cast<int32_t>(mysql_affected_rows(conn_)) >= 0) return true;
  // An error that stops the batch is reported by the caller, once.
  if (permanent(mysql_errno(conn_))) mysql_report_failure(conn_, sql.c_str());
  return false;
}

void insert_batch::begin() {
  if (open_) return;
  open_ = true;
  std::string sql = "SELECT ";
  if (table_.empty()) {
    sql.append("'InnoDB'");
  } else {
    size_t dot = table_.find('.');
    sql.append("(SELECT ENGINE FROM information_schema.TABLES WHERE TABLE_SCHEMA='" + table_.substr(0, dot) +
               "' AND TABLE_NAME='" + table_.substr(dot + 1) + "')");
  }
  sql.append(", @@max_allowed_packet, @@max_binlog_cache_size, @@max_binlog_stmt_cache_size");
  bool innodb = false;
  if (mysql_query(conn_, sql.c_str()) == 0) {
    if (MYSQL_RES* res = mysql_store_result(conn_)) {
      if (MYSQL_ROW r = mysql_fetch_row(res)) {
        innodb = r[0] && strcasecmp(r[0], "InnoDB") == 0;
        // A quarter of each limit leaves room for what the server's log
        // adds to the text of the rows.
        if (r[2] && r[3])
          max_transaction_ = std::min(strtoull(r[2], nullptr, 10), strtoull(r[3], nullptr, 10)) / 4;
        if (r[1]) max_text_ = std::min<size_t>(kBatchText, strtoull(r[1], nullptr, 10) / 4);
        max_text_ = std::min(max_text_, max_transaction_);
      }
      mysql_free_result(res);
    }
  } else if (stopped_by_conn()) {
    return;
  }
  mode_ = !innodb ? mode::single_row : server_takes_arrays(conn_) ? mode::bulk : mode::multi_row;
  mode_ = std::max(mode_, g_fastest);
  mysql_set_server_option(conn_, MYSQL_OPTION_MULTI_STATEMENTS_ON);
}

void insert_batch::start_transaction() {
  if (in_transaction_) return;
  // Without a transaction of its own the batch would wait for one log
  // flush per row.
  if (mysql_query(conn_, "START TRANSACTION") != 0 && stopped_by_conn()) return;
  in_transaction_ = true;
  transaction_text_ = 0;
}

void insert_batch::commit_if_due(size_t next) {
  if (!in_transaction_) return;
  if (pending_.list.size() + queued_.list.size() > kCommitRows || transaction_text_ + next > max_transaction_)
    commit();
}

void insert_batch::commit() {
  if (!in_transaction_) return;
  in_transaction_ = false;
  if (mysql_query(conn_, "COMMIT") == 0) {
    committed_ += pending_.list.size();
    pending_.clear();
    return;
  }
  if (stopped_by_conn()) return;
  mysql_query(conn_, "ROLLBACK");
  run_pending_alone();
}

void insert_batch::run_pending_alone() {
  in_transaction_ = false;
  rows p = std::move(pending_);
  pending_.clear();
  for (size_t i = 0; i < p.list.size() && !stopped_; ++i) {
    std::string sql = statement(p, p.list[i]);
    if (run_alone(sql)) continue;
    const unsigned err = mysql_errno(conn_);
    if (stopped_at(committed_ + i)) return;
    refused(sql, err, i);
  }
  committed_ += p.list.size();
}

MYSQL_STMT* insert_batch::prepared(const std::string& head, const std::string& tail, size_t params) {
  auto it = statements_.find(head + tail);
  if (it != statements_.end()) return it->second;
  std::string sql = head + "(";
  for (size_t i = 0; i < params; ++i) sql.append(i ? ",?" : "?");
  sql.push_back(')');
  sql.append(tail);
  MYSQL_STMT* stmt = mysql_stmt_init(conn_);
  if (stmt && mysql_stmt_prepare(stmt, sql.data(), sql.size()) != 0) {
    mysql_stmt_close(stmt);
    stmt = nullptr;
  }
  // A statement that cannot be prepared is run row by row, where it fails
  // as the program's own statement.
  statements_[head + tail] = stmt;
  return stmt;
}

void insert_batch::submit_bulk() {
  if (mysql_query(conn_, "SAVEPOINT cdr_batch") != 0 && stopped_by_conn()) return;
  std::vector<std::vector<char*>> pointers;
  std::vector<std::vector<unsigned long>> lengths;
  bool ok = true;
  for (uint32_t h = 0; h < queued_.heads.size() && ok; ++h) {
    size_t params = 0;
    std::vector<const row*> group;
    for (const row& r : queued_.list)
      if (r.head == h) {
        group.push_back(&r);
        params = r.count;
      }
    MYSQL_STMT* stmt = prepared(queued_.heads[h], queued_.tails[h], params);
    if (!stmt) {
      ok = false;
      break;
    }
    pointers.assign(params, std::vector<char*>(group.size()));
    lengths.assign(params, std::vector<unsigned long>(group.size()));
    for (size_t k = 0; k < group.size(); ++k)
      for (size_t p = 0; p < params; ++p) {
        std::string_view v = queued_.value(group[k]->first + p);
        pointers[p][k] = const_cast<char*>(v.data());
        lengths[p][k] = v.size();
      }
    std::vector<MYSQL_BIND> binds(params);
    for (size_t p = 0; p < params; ++p) {
      binds[p] = MYSQL_BIND{};
      binds[p].buffer_type = MYSQL_TYPE_STRING;
      binds[p].buffer = pointers[p].data();
      binds[p].length = lengths[p].data();
    }
    unsigned int size = static_cast<unsigned int>(group.size());
    ok = mysql_stmt_attr_set(stmt, STMT_ATTR_ARRAY_SIZE, &size) == 0 &&
         mysql_stmt_bind_param(stmt, binds.data()) == 0 && mysql_stmt_execute(stmt) == 0;
    const unsigned err = ok ? 0 : mysql_stmt_errno(stmt);
    if ((connection_lost(err) || lock_timed_out(err)) && stopped_by(err, mysql_stmt_error(stmt))) return;
  }
  if (!ok) {
    if (mysql_query(conn_, "ROLLBACK TO SAVEPOINT cdr_batch") != 0) {
      if (stopped_by_conn()) return;
      mysql_query(conn_, "ROLLBACK");
      queued_.clear();
      run_pending_alone();
      return;
    }
    run_one_by_one(queued_, 0);
  }
  queued_.clear();
}

void insert_batch::submit() {
  collect();
  if (stopped_) queued_.clear();
  if (queued_.list.empty()) return;
  begin();
  const size_t text = queued_.cost;
  if (!stopped_) commit_if_due(text);
  if (!stopped_) start_transaction();
  if (stopped_) {
    queued_.clear();
    return;
  }
  transaction_text_ += text;
  for (const row& r : queued_.list) pending_.append(queued_, r);
  bool any_sql = false;
  for (const row& r : queued_.list) any_sql = any_sql || r.sql;
  round_ = queued_.any_alone ? mode::single_row : any_sql ? std::max(mode_, mode::multi_row) : mode_;
  if (round_ == mode::bulk) {
    submit_bulk();
    return;
  }
  sql_.clear();
  if (round_ == mode::multi_row) {
    sql_.append("SAVEPOINT cdr_batch");
    for (uint32_t h = 0; h < queued_.heads.size(); ++h) {
      sql_.append(";").append(queued_.heads[h]);
      bool first = true;
      for (const row& r : queued_.list) {
        if (r.head != h) continue;
        if (!first) sql_.push_back(',');
        append_values(sql_, queued_, r);
        first = false;
      }
      sql_.append(queued_.tails[h]);
    }
    sent_statements_ = 1 + queued_.heads.size();
  } else {
    for (const row& r : queued_.list) sql_.append(statement(queued_, r)).push_back(';');
    sql_.pop_back();
    sent_statements_ = queued_.list.size();
  }
  // The answer is read once the next round trip is ready: the lines are
  // decoded while the server inserts.
  sent_ok_ = mysql_send_query(conn_, sql_.data(), sql_.size()) == 0;
  std::swap(sent_, queued_);
  queued_.clear();
  in_flight_ = true;
}

void insert_batch::collect() {
  if (!in_flight_) return;
  in_flight_ = false;
  // The server runs the statements in order and stops at the first that
  // fails; each one that ran gives one result.
  size_t done = 0;
  bool warned = false;
  unsigned err = 0;
  std::string text;
  if (sent_ok_ && mysql_read_query_result(conn_) == 0) {
    for (done = 1; done < sent_statements_; ++done) {
      if (mysql_next_result(conn_) != 0) break;
      warned = warned || mysql_warning_count(conn_) > 0;
    }
    if (done < sent_statements_) {
      err = mysql_errno(conn_);
      text = mysql_error(conn_);
    }
    while (mysql_more_results(conn_) && mysql_next_result(conn_) == 0) {
    }
  } else {
    err = mysql_errno(conn_);
    text = mysql_error(conn_);
  }
  if (done < sent_statements_ && (connection_lost(err) || lock_timed_out(err)) && stopped_by(err, text.c_str()))
    return;
  const bool again = done < sent_statements_ || (warned && opts_.explicit_nulls && round_ == mode::multi_row);
  if (again) {
    if (round_ == mode::multi_row) {
      if (mysql_query(conn_, "ROLLBACK TO SAVEPOINT cdr_batch") != 0) {
        if (stopped_by_conn()) return;
        mysql_query(conn_, "ROLLBACK");
        sent_.clear();
        run_pending_alone();
        return;
      }
      run_one_by_one(sent_, 0);
    } else {
      run_one_by_one(sent_, done);
    }
  }
  sent_.clear();
}

void insert_batch::run_one_by_one(const rows& r, size_t first) {
  // Through the database routines, as the program runs any statement: the
  // failing one's error is logged and mapped to an alarm. `r` is the end
  // of pending_.
  const size_t base = pending_.list.size() - r.list.size();
  for (size_t i = first; i < r.list.size() && !stopped_; ++i) {
    std::string sql = statement(r, r.list[i]);
    if (run_alone(sql)) continue;
    const unsigned err = mysql_errno(conn_);
    if (stopped_at(committed_ + base + i)) return;
    refused(sql, err, base + i);
  }
}

void insert_batch::refused(const std::string& sql, unsigned err, size_t pending_before) {
  if (opts_.refused) {
    opts_.refused(sql, err);
    return;
  }
  insert_failed(sql, err, pending_before);
}

void insert_batch::insert_failed(const std::string& sql, unsigned err, size_t pending_before) {
  // The rows before the failing one stay, as they would have one by one.
  if (in_transaction_) {
    in_transaction_ = false;
    if (mysql_query(conn_, "COMMIT") != 0) {
      mysql_query(conn_, "ROLLBACK");
      rows p = std::move(pending_);
      pending_.clear();
      for (size_t i = 0; i < pending_before && i < p.list.size(); ++i) {
        std::string again = statement(p, p.list[i]);
        if (mysql_getnores(conn_, again.c_str()) != 0) insert_failed(again, mysql_errno(conn_), 0);
      }
    }
  }
  printf("[ERROR:%u][insert_sql_comm]:Excute fail, %s", err, sql.c_str());
  cdr_exit(-1);
}

bool insert_batch::finish() {
  submit();
  collect();
  for (auto& [head, stmt] : statements_)
    if (stmt) mysql_stmt_close(stmt);
  statements_.clear();
  if (!stopped_) commit();
  if (open_ && !stopped_) mysql_set_server_option(conn_, MYSQL_OPTION_MULTI_STATEMENTS_OFF);
  open_ = false;
  return !stopped_;
}
