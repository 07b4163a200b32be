#include "insert_batch.h"

#include <strings.h>

#include <algorithm>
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

insert_batch::mode g_fastest = insert_batch::mode::bulk;

bool server_takes_arrays(MYSQL* conn) {
  unsigned long caps = 0;
  unsigned long extended = 0;
  if (mariadb_get_infov(conn, MARIADB_CONNECTION_SERVER_CAPABILITIES, &caps) ||
      mariadb_get_infov(conn, MARIADB_CONNECTION_EXTENDED_SERVER_CAPABILITIES, &extended))
    return false;
  return !(caps & CLIENT_MYSQL) && (extended & (MARIADB_CLIENT_STMT_BULK_OPERATIONS >> 32));
}

}  // namespace

void insert_batch::limit_mode(mode fastest) { g_fastest = fastest; }

void insert_batch::rows::clear() {
  heads.clear();
  text.clear();
  ends.clear();
  list.clear();
}

std::string_view insert_batch::rows::value(size_t i) const {
  size_t start = i == 0 ? 0 : ends[i - 1];
  return std::string_view(text).substr(start, ends[i] - start);
}

void insert_batch::append_values(std::string& sql, const rows& r, const row& one) const {
  sql.push_back('(');
  for (size_t i = 0; i < one.count; ++i) {
    if (i) sql.push_back(',');
    cdr_append_literal(sql, conn_, r.value(one.first + i));
  }
  sql.push_back(')');
}

std::string insert_batch::statement(const rows& r, const row& one) const {
  std::string sql = r.heads[one.head];
  sql.append(" VALUES ");
  append_values(sql, r, one);
  return sql;
}

insert_batch::~insert_batch() {
  for (auto& [head, stmt] : statements_)
    if (stmt) mysql_stmt_close(stmt);
  // Only reached on the way out of a normal run; finish() has committed.
  if (open_) mysql_set_server_option(conn_, MYSQL_OPTION_MULTI_STATEMENTS_OFF);
}

void insert_batch::begin_row(std::string_view head) {
  uint32_t h = 0;
  while (h < queued_.heads.size() && queued_.heads[h] != head) ++h;
  if (h == queued_.heads.size()) queued_.heads.emplace_back(head);
  queued_.list.push_back({h, queued_.ends.size(), 0});
}

void insert_batch::value(std::string_view v) {
  queued_.text.append(v);
  queued_.ends.push_back(queued_.text.size());
  ++queued_.list.back().count;
}

void insert_batch::end_row() {
  if (queued_.list.size() >= kBatchRows || queued_.text.size() >= max_text_) submit();
}

void insert_batch::begin() {
  if (open_) return;
  open_ = true;
  size_t dot = table_.find('.');
  std::string sql = "SELECT ENGINE, @@max_allowed_packet FROM information_schema.TABLES WHERE TABLE_SCHEMA='" +
                    table_.substr(0, dot) + "' AND TABLE_NAME='" + table_.substr(dot + 1) + "'";
  bool innodb = false;
  if (mysql_query(conn_, sql.c_str()) == 0) {
    if (MYSQL_RES* res = mysql_store_result(conn_)) {
      if (MYSQL_ROW r = mysql_fetch_row(res)) {
        innodb = r[0] && strcasecmp(r[0], "InnoDB") == 0;
        if (r[1]) max_text_ = std::min<size_t>(kBatchText, strtoull(r[1], nullptr, 10) / 4);
      }
      mysql_free_result(res);
    }
  }
  mode_ = !innodb ? mode::single_row : server_takes_arrays(conn_) ? mode::bulk : mode::multi_row;
  mode_ = std::max(mode_, g_fastest);
  mysql_set_server_option(conn_, MYSQL_OPTION_MULTI_STATEMENTS_ON);
  // Without a transaction of its own the file would wait for one log
  // flush per line.
  mysql_query(conn_, "START TRANSACTION");
}

MYSQL_STMT* insert_batch::prepared(const std::string& head, size_t params) {
  auto it = statements_.find(head);
  if (it != statements_.end()) return it->second;
  std::string sql = head + " VALUES (";
  for (size_t i = 0; i < params; ++i) sql.append(i ? ",?" : "?");
  sql.push_back(')');
  MYSQL_STMT* stmt = mysql_stmt_init(conn_);
  if (stmt && mysql_stmt_prepare(stmt, sql.data(), sql.size()) != 0) {
    mysql_stmt_close(stmt);
    stmt = nullptr;
  }
  // A statement that cannot be prepared is run row by row, where it fails
  // as the program's own statement.
  statements_[head] = stmt;
  return stmt;
}

void insert_batch::submit_bulk() {
  mysql_query(conn_, "SAVEPOINT cdr_batch");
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
    MYSQL_STMT* stmt = prepared(queued_.heads[h], params);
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
  }
  if (!ok) {
    mysql_query(conn_, "ROLLBACK TO SAVEPOINT cdr_batch");
    run_one_by_one(queued_, 0);
  }
  queued_.clear();
}

void insert_batch::submit() {
  collect();
  if (queued_.list.empty()) return;
  begin();
  if (mode_ == mode::bulk) {
    submit_bulk();
    return;
  }
  sql_.clear();
  if (mode_ == mode::multi_row) {
    sql_.append("SAVEPOINT cdr_batch");
    for (uint32_t h = 0; h < queued_.heads.size(); ++h) {
      sql_.append(";").append(queued_.heads[h]).append(" VALUES ");
      bool first = true;
      for (const row& r : queued_.list) {
        if (r.head != h) continue;
        if (!first) sql_.push_back(',');
        append_values(sql_, queued_, r);
        first = false;
      }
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
  if (sent_ok_ && mysql_read_query_result(conn_) == 0) {
    for (done = 1; done < sent_statements_; ++done)
      if (mysql_next_result(conn_) != 0) break;
    while (mysql_more_results(conn_) && mysql_next_result(conn_) == 0) {
    }
  }
  if (done < sent_statements_) {
    if (mode_ == mode::multi_row) {
      mysql_query(conn_, "ROLLBACK TO SAVEPOINT cdr_batch");
      run_one_by_one(sent_, 0);
    } else {
      run_one_by_one(sent_, done);
    }
  }
  sent_.clear();
}

void insert_batch::run_one_by_one(const rows& r, size_t first) {
  // Through the database routines, as the program runs any statement: the
  // failing one's error is logged and mapped to an alarm.
  for (size_t i = first; i < r.list.size(); ++i) {
    std::string sql = statement(r, r.list[i]);
    if (mysql_getnores(conn_, sql.c_str()) != 0) insert_failed(sql);
  }
}

void insert_batch::insert_failed(const std::string& sql) {
  int err = static_cast<int>(mysql_errno(conn_));
  mysql_query(conn_, "COMMIT");
  printf("[ERROR:%d][insert_sql_comm]:Excute fail, %s", err, sql.c_str());
  cdr_exit(-1);
}

void insert_batch::finish() {
  submit();
  collect();
  for (auto& [head, stmt] : statements_)
    if (stmt) mysql_stmt_close(stmt);
  statements_.clear();
  if (!open_) return;
  mysql_query(conn_, "COMMIT");
  mysql_set_server_option(conn_, MYSQL_OPTION_MULTI_STATEMENTS_OFF);
  open_ = false;
}
