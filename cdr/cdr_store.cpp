#include "cdr_store.h"

#include <errmsg.h>
#include <mysqld_error.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cdr_fields.h"
#include "cdr_poll.h"
#include "cdrdb.h"
#include "insert_batch.h"
#include "clock.h"
#include "omcDbLib.h"
#include "raii.h"
#include "snmp.h"

sql_comm_buf sql_comm_buffer;
unsigned do_time;

namespace {

constexpr int kMscType = 320;          // roaming and MT short-message copies
constexpr int kWelcomeSmsType = 325;   // welcome-SMS registration
constexpr int kAllDigitsType = 375;    // type 4 fields give the digits of all octets
constexpr int32_t kSerialMask = 0x7FFFFFFF;
constexpr const char* kSmsSchemePath = "0.4";  // data coding scheme of a short message
constexpr int kSmsOctetsMax = 140;
constexpr int kCodeLength = 8;         // room of mcc and mnc

timeval tv1, tv2;  // start and end of the last flush

// A record's octets as srcCode holds them: upper-case hex.
std::string hex_of(const uint8_t* p, int n) {
  std::string out(2 * static_cast<size_t>(std::max(n, 0)), '\0');
  cdr_hex(out.data(), p, std::max(n, 0));
  return out;
}

// The statements of one record: the hourly table, the roaming copy and the
// MT short-message copy.
char sqlstr[CDR_SQL_TEXT];
char nrtrdesqlstr[CDR_SQL_TEXT];
char mtsmssqlstr[CDR_SQL_TEXT];

// What the fields of the record in hand tell about roaming.
int isRoamCDR;
char mcc[kCodeLength];
char mnc[kCodeLength];

// A statement built in a fixed buffer. Text that would not fit marks the
// statement as too long; nothing is ever written in part.
class Statement {
 public:
  explicit Statement(char* buf) : buf_(buf) { buf_[0] = '\0'; }

  void add(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    if (over_) return;
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf_ + len_, CDR_SQL_TEXT - len_, fmt, ap);
    va_end(ap);
    grow(n);
  }
  void add_hex(const uint8_t* p, int n) {
    if (over_ || len_ + 2 * static_cast<size_t>(n) >= CDR_SQL_TEXT) {
      over_ = true;
      return;
    }
    cdr_hex(buf_ + len_, p, n);
    len_ += 2 * static_cast<size_t>(n);
    buf_[len_] = '\0';
  }
  bool fits() const { return !over_; }

 private:
  void grow(int n) {
    if (n < 0 || len_ + static_cast<size_t>(n) >= CDR_SQL_TEXT) {
      over_ = true;
      buf_[len_] = '\0';
      return;
    }
    len_ += static_cast<size_t>(n);
  }

  char* buf_;
  size_t len_ = 0;
  bool over_ = false;
};

// ",'<text>'" with the text escaped, into out (CDR_SQL_FIELD).
void quoted(char* out, const char* text) {
  char esc[CDR_QUOTED_MAX + 1];
  formatSingleQuotation(text, static_cast<int>(strlen(text)), esc);
  snprintf(out, CDR_SQL_FIELD, ",'%s'", esc);
}

// The text of a type-26 field as a short message, by the data coding
// scheme the record carries. A record without a scheme is read as 7-bit
// text, the GSM default alphabet.
void sms_text(ASN_BUF* asnbuf, const char* path, char* out) {
  uint8_t v[ASN_MAX_VALUE];
  int scheme = 0;
  int n = get_tlv(kSmsSchemePath, v, asnbuf);
  if (n > 0) scheme = atoi(bcd2str(v, n));
  const int alphabet = ((scheme & 12) >> 2) + 1;
  n = get_tlv(path, v, asnbuf);
  if (n <= 0) {
    snprintf(out, CDR_SQL_FIELD, ",NULL");
    return;
  }
  switch (alphabet) {
    case 1:
    case 2: {
      char text[CDR_SMS_TEXT] = {};
      int count = smsDecodeAll(alphabet, reinterpret_cast<const char*>(v), text, n);
      if (count < 1) {
        snprintf(out, CDR_SQL_FIELD, ",'decode error'");
        return;
      }
      int kept = 0;
      for (int i = 0; i < count; ++i)
        if (text[i] >= 0x20 && text[i] <= 0x7E) text[kept++] = text[i];
      text[kept] = '\0';
      quoted(out, text);
      return;
    }
    case 3:
      quoted(out, bcd2str(v, n));  // UCS-2 is stored as hex
      return;
    default:
      snprintf(out, CDR_SQL_FIELD, ",''");
      return;
  }
}

// A type-40 field of an MSC record: its country and network codes, and
// whether they are not the home network's.
void roaming_test(const char* digits) {
  snprintf(mcc, sizeof mcc, "%.3s", digits);
  snprintf(mnc, sizeof mnc, "%.2s", strlen(digits) > 3 ? digits + 3 : "");
  if (strcmp(mcc, local_mcc) != 0 || strcmp(mnc, local_mnc) != 0) isRoamCDR = 1;
}

// The CDR log of today, for the dumps of records.
FilePtr open_cdr_log() {
  tm now = omc_localtime(omc_time());
  char path[256];
  snprintf(path, sizeof path, "%s/cdrlog_%04d%02d%02d.log", OMC_LOG_DIR, now.tm_year + 1900, now.tm_mon + 1,
           now.tm_mday);
  return FilePtr(fopen(path, "a"));
}

insert_batch::options batch_options() {
  insert_batch::options opts;
  opts.refused = [](const std::string& sql, unsigned) {
    cdr_log("[ERR][send_sql_comm]:Excute fail, %s", sql.c_str());
  };
  opts.stop_on_outage = true;
  opts.explicit_nulls = true;
  opts.update_duplicates = true;
  // Another record under a key that an exported one had (an element that
  // started its ring again) is exported in its turn.
  opts.record_column = "srcCode";
  opts.mark = CDR_EXPORT_MARK;
  return opts;
}

// What stopped the last batch: an error that is not the statements' own,
// and the statement it came from (its place in the queue; -1: none).
unsigned stop_err;
std::string stop_text;
int stop_at = -1;

// Moves the queued statement at `from` to `to`, those between keeping
// their order.
void move_statement(int from, int to) {
  if (from == to) return;
  auto& q = sql_comm_buffer.sqlstr;
  std::string held(q[from]);
  if (from < to)
    memmove(q[from], q[from + 1], static_cast<size_t>(to - from) * CDR_SQL_TEXT);
  else
    memmove(q[to + 1], q[to], static_cast<size_t>(from - to) * CDR_SQL_TEXT);
  snprintf(q[to], CDR_SQL_TEXT, "%s", held.c_str());
}

// A statement that failed alone (the others of a flush stored), with its
// error, and since when (the monotonic clock: a step of the time of day
// neither shortens nor lengthens the wait). An outage stops the count: the
// wait starts again at its next failure alone.
struct {
  std::string sql;
  unsigned err = 0;
  bool counting = false;
  time_t since = 0;
} alone;

// Errors that stop storage whatever the statement: the connection, a full
// disk or table, a read-only server, a missing table or database (or a
// partition for the value), the engine, memory, locks, privileges. A statement that fails with one of
// them is never taken to fail by its own fault, however alone.
bool never_its_own(unsigned err) {
  if (insert_batch::connection_lost(err) || mysql_error_alarm_code(static_cast<int>(err)) != 0) return true;
  switch (err) {
    case ER_OPTION_PREVENTS_STATEMENT:
    case ER_OPEN_AS_READONLY:
    case ER_READ_ONLY_MODE:
    case ER_CANT_EXECUTE_IN_READ_ONLY_TRANSACTION:
    case ER_NO_SUCH_TABLE:
    case ER_NO_SUCH_TABLE_IN_ENGINE:
    case ER_NO_PARTITION_FOR_GIVEN_VALUE:  // how the table was set up, not the record
    case ER_BAD_DB_ERROR:
    case ER_TABLESPACE_MISSING:
    case ER_TABLESPACE_DISCARDED:
    case ER_GET_ERRNO:
    case ER_GET_ERRMSG:
    case ER_GET_TEMPORARY_ERRMSG:
    case ER_UNKNOWN_STORAGE_ENGINE:
    case ER_NOT_KEYFILE:
    case ER_INDEX_CORRUPT:
    case ER_TABLE_CORRUPT:
    case ER_ERROR_DURING_COMMIT:
    case ER_OUTOFMEMORY:
    case ER_OUT_OF_SORTMEMORY:
    case ER_OUT_OF_RESOURCES:
    case ER_TRANS_CACHE_FULL:
    case ER_TOO_MANY_CONCURRENT_TRXS:
    case ER_LOCK_WAIT_TIMEOUT:
    case ER_LOCK_DEADLOCK:
    case ER_LOCK_TABLE_FULL:
    case ER_LOCK_ABORTED:
    case ER_CANT_LOCK:
    case ER_CANT_UPDATE_WITH_READLOCK:
    case ER_STATEMENT_TIMEOUT:
    case ER_DBACCESS_DENIED_ERROR:
    case ER_TABLEACCESS_DENIED_ERROR:
    case ER_COLUMNACCESS_DENIED_ERROR:
      return true;
    default:
      return false;
  }
}

// Whether the last batch stopped for an outage rather than at a statement
// that may be at fault itself.
bool outage_stop() { return stop_at < 0 || never_its_own(stop_err); }

// Runs the queued statements from `stored` on (but the one at `left_out`)
// over `conn` as few statements in one transaction and counts the ones
// dealt with for good. False when an error that is not a statement's own
// stopped it.
bool store_queued(MYSQL* conn, int left_out = -1) {
  insert_batch batch(conn, "", batch_options());
  std::vector<int> places;  // of the batch's rows in the queue
  for (int i = sql_comm_buffer.stored; i < sql_comm_buffer.commNum; ++i) {
    if (i == left_out) continue;
    batch.statement(sql_comm_buffer.sqlstr[i]);
    places.push_back(i);
  }
  const bool whole = batch.finish();
  const int done = static_cast<int>(batch.committed());
  stop_err = batch.stop_error();
  stop_text = batch.stop_text();
  stop_at = batch.stop_row() < places.size() ? places[batch.stop_row()] : -1;
  // The statements dealt with stay the head of the queue: the one left
  // out goes behind those stored after it.
  if (left_out >= 0 && done > left_out - sql_comm_buffer.stored)
    move_statement(left_out, sql_comm_buffer.stored + done);
  sql_comm_buffer.stored += done;
  if (!whole && outage_stop()) alone.counting = false;
  return whole;
}

// The table a queued statement writes: the name after "INTO ".
std::string_view target_of(std::string_view sql) {
  const size_t into = sql.find(" INTO ");
  if (into == std::string_view::npos) return {};
  const std::string_view rest = sql.substr(into + 6);
  return rest.substr(0, rest.find_first_of(" ("));
}

// A line that ends with a statement, whole: one too long to follow the
// text gets a line of its own.
void log_with_statement(const std::string& text, const char* sql) {
  if (text.size() + strlen(sql) < static_cast<size_t>(CDR_LOG_TEXT)) {
    cdr_log("%s%s", text.c_str(), sql);
    return;
  }
  cdr_log("%s", text.c_str());
  cdr_log("%s", sql);
}

// The batch stopped at one statement (stop_at) by an error that does not
// say it is the statement's own, nor an outage's: the others are run
// without it. When they are all stored, statements into its table among
// them, it fails alone while the server takes the rest of that table, and
// once it has failed so (with the same error, the others never failing
// with it, and no outage, meanwhile) for CDR_SQL_ALONE_FOR seconds it is
// taken for its own fault: it is skipped with a line holding it whole and
// the alarm, so that one record never holds the others, nor the tail, for
// good. True when nothing is left queued then.
bool store_around(MYSQL* conn) {
  const unsigned err = stop_err;
  const std::string text = stop_text;
  const bool seen = alone.sql == sql_comm_buffer.sqlstr[stop_at] && alone.err == err;
  bool same_table = false;
  for (int i = sql_comm_buffer.stored; i < sql_comm_buffer.commNum && !same_table; ++i)
    same_table = i != stop_at && target_of(sql_comm_buffer.sqlstr[i]) == target_of(sql_comm_buffer.sqlstr[stop_at]);
  if (sql_comm_buffer.commNum - sql_comm_buffer.stored > 1) {
    if (!store_queued(conn, stop_at)) {
      alone.sql.clear();
      return false;
    }
    stop_err = err;
    stop_text = text;
  }
  // Only rows of its own table stored beside it tell it from a fault of
  // that table.
  if (!same_table && !seen) return false;
  stop_at = sql_comm_buffer.stored;
  const char* sql = sql_comm_buffer.sqlstr[stop_at];
  const time_t now = omc_monotonic();
  char head[CDR_LOG_TEXT];
  if (!seen || !alone.counting) {
    alone.sql = sql;
    alone.err = err;
    alone.counting = true;
    alone.since = now;
    snprintf(head, sizeof head,
             "[ERR %u][send_sql_comm]:%s, only this SQL command fails, it is skipped when it still does in %d "
             "seconds: ",
             err, text.c_str(), CDR_SQL_ALONE_FOR);
    log_with_statement(head, sql);
  }
  if (now - alone.since < CDR_SQL_ALONE_FOR) return false;
  snprintf(head, sizeof head, "[ERR %u][send_sql_comm]:%s, skip the SQL command that failed alone for %ld seconds: ",
           err, text.c_str(), static_cast<long>(now - alone.since));
  log_with_statement(head, sql);
  insertSeriousAlarmLog(OMC_ALARM_COMP_MYSQL, cdr_storage_alarm_code(err));
  alone.sql.clear();
  ++sql_comm_buffer.stored;
  return true;
}

// The database as the flushes find it: an outage begins with a batch
// stopped by an error that is not its statements' own and ends with a
// flush that stores everything.
struct {
  bool on = false;
  time_t since = 0;  // its first failed flush
  time_t tried = 0;  // its last one
  int alarm = 0;     // the code of its alarm, while the server has not taken it
} outage;

// The outage's alarm; one the server did not take (a read-only server
// takes none) is raised again when the outage ends.
void raise_outage_alarm() {
  if (outage.alarm != 0 && omc_insert_alarm(OMC_ALARM_COMP_MYSQL, outage.alarm)) outage.alarm = 0;
}

// While the database refuses the statements, a flush is tried again only
// every CDR_SQL_RETRY_AFTER seconds (and at once after a step back of the
// clock), not for each record or element that would like one.
bool retry_due() {
  if (!outage.on) return true;
  const time_t now = omc_time();
  return now < outage.tried || now - outage.tried >= CDR_SQL_RETRY_AFTER;
}

void stopped(int kept) {
  omcdb_note_lock(stop_err);
  outage.tried = omc_time();
  if (insert_batch::connection_lost(stop_err))
    cdr_log("[WARN][send_sql_comm]:Lost the connection to the database, keep %d SQL commands for the next flush", kept);
  else
    cdr_log("[ERR %u][send_sql_comm]:%s, keep %d SQL commands for the next flush", stop_err, stop_text.c_str(), kept);
  if (!outage.on) {
    // The alarm of the error that stopped the storage, whatever it is,
    // once an outage: the flushes that try again raise none.
    outage.on = true;
    outage.since = outage.tried;
    outage.alarm = cdr_storage_alarm_code(stop_err);
    raise_outage_alarm();
  }
}

void stored_whole() {
  if (!outage.on) return;
  raise_outage_alarm();
  outage.on = false;
  cdr_log("[INFO][send_sql_comm]:The database takes the SQL commands again after %ld seconds",
          static_cast<long>(omc_time() - outage.since));
}

// A connection kept open for the work of the ticks between flushes. Once
// kAheadRows statements have gathered since the last such commit, a tick
// commits them over it: the inserts of a full queue (tens of milliseconds
// on the server) are spread over the ticks that read the records, and its
// flush has a few rows left to run. It also answers the look-ups of a
// first cycle (stored_elsewhere). A server that cannot be reached is not
// waited for here; the flush does that.
MysqlPtr kept_conn;

constexpr int kAheadRows = 64;  // a COMMIT (a log flush) per this many statements at most

MYSQL* tick_conn() {
  if (!kept_conn) kept_conn.reset(mysql_try_conn("localhost", CDR_DB_NAME));
  return kept_conn.get();
}

void store_ahead() {
  // During an outage only the flush tries again.
  if (outage.on || sql_comm_buffer.commNum - sql_comm_buffer.stored < kAheadRows) return;
  MYSQL* conn = tick_conn();
  if (!conn) return;
  if (!store_queued(conn)) {
    kept_conn.reset();
    stopped(sql_comm_buffer.commNum - sql_comm_buffer.stored);
  }
}

// Runs the rest of the queue as few statements in one transaction. A
// statement the server took, or refused for good, leaves the queue; after
// any other error the rest stays, in order, for the next flush. True when
// the queue is empty again. `paced`: during an outage, false at once until
// the next try is due.
bool flush(bool paced = true) {
  if (paced && !retry_due()) return false;
  do_time = 0;
  tv1 = omc_clock().now();
  const int count = sql_comm_buffer.commNum;
  bool whole = true;
  if (sql_comm_buffer.stored < count) {
    MysqlPtr conn(mysql_conn("localhost", CDR_DB_NAME));
    whole = store_queued(conn.get());
    if (!whole && !outage_stop()) whole = store_around(conn.get());
  }
  const int done = sql_comm_buffer.stored;
  const int kept = count - done;
  if (done > 0 && kept > 0)
    memmove(sql_comm_buffer.sqlstr[0], sql_comm_buffer.sqlstr[done], static_cast<size_t>(kept) * CDR_SQL_TEXT);
  sql_comm_buffer.commNum = kept;
  sql_comm_buffer.stored = 0;
  tv2 = omc_clock().now();
  long used = (tv2.tv_sec - tv1.tv_sec) * 1000000L + (tv2.tv_usec - tv1.tv_usec);
  cdr_log("[INFO][send_sql_comm]:Excute %d SQL commands, consume time=%ld", done, used);
  if (whole) stored_whole();
  else stopped(kept);
  return whole;
}

// Room in the queue for the `n` statements of one record, so that all of
// them go into one flush: a queue without it is flushed first. False while
// the database cannot take the queue: the record stays on its element.
bool make_room(int n) {
  if (sql_comm_buffer.commNum + n <= CDR_SQL_SLOTS) return true;
  // After a lock held elsewhere refused a statement of this tick, the flush
  // waits for a later one.
  if (omcdb_lock_met()) return false;
  flush();
  return sql_comm_buffer.commNum + n <= CDR_SQL_SLOTS;
}

// Which copy tables carry the export mark: a record stored again keeps
// their row's mark as it keeps the hourly row's.
bool roaming_copy_marked;
bool mt_sms_copy_marked;

// The column list of a source's REPLACE statements: allFieldList with the
// definition's names in backquotes, so that a name the server reserves
// (order, key, ...) is a column here as it is in the hourly tables.
std::string store_columns(const cdr_def& def) {
  std::string_view all = def.allFieldList;
  const std::string_view head = CDR_ALL_FIELD_HEAD;
  if (!all.starts_with(head)) return cdr_sql_columns(all);
  return std::string(head) + cdr_sql_columns(all.substr(head.size()));
}

// A record that cannot be stored, named by its ring index (psys->tail
// while its answer is handled).
void skipped(cdr_sys* psys) {
  cdr_log_sys(psys, "[ERR][cdr_process]:The cdr %ld is skipped", static_cast<long>(psys->tail));
}

// The serial number of a record binding's value (masked to 31 bits) and
// where its record starts, after the serial's two header octets and its
// value; false when the value holds no serial.
bool serial_of(uint8_t* value, int len, int* serial, int* at) {
  static ASN_BUF asnbuf;
  int errpos;
  const int serial_len = AsnDecode(value, len, 1, &errpos, &asnbuf) < 0 ? -1 : get_int_v2("2", serial, &asnbuf);
  if (serial_len < 0) return false;
  *serial &= kSerialMask;
  *at = serial_len + 2;
  return true;
}

// A record an earlier run stored: its serial number and srcCode.
using stored_key = std::pair<long, std::string>;
// Those of an answer found in another hourly table of the source, with the
// table's hour.
using stored_rows = std::map<stored_key, int>;

// The records of psys's answer (bindings [0, count)) whose rows an earlier
// run put into an hourly table of the source other than `hour`'s, found by
// element, serial number and srcCode. nullopt when the database cannot
// tell now.
std::optional<stored_rows> stored_elsewhere(cdr_sys* psys, const snmp_pdu* pdu, int count, int hour) {
  std::map<long, std::vector<std::string>> wanted;
  std::string serials;
  for (int i = 0; i < count; ++i) {
    const var_list& var = pdu->var[i];
    int serial = 0;
    int at = 0;
    uint8_t value[SNMP_MAX_VALUE];
    if (var.vartype == SNMP_NO_SUCH_INSTANCE || var.msglen <= 0 || var.msglen > static_cast<int>(sizeof value)) continue;
    memcpy(value, var.msg, static_cast<size_t>(var.msglen));
    if (!serial_of(value, var.msglen, &serial, &at) || at >= var.msglen) continue;
    if (wanted.find(serial) == wanted.end()) serials += (serials.empty() ? "" : ",") + std::to_string(serial);
    wanted[serial].push_back(hex_of(value + at, var.msglen - at));
  }
  stored_rows found;
  if (wanted.empty()) return found;
  if (omcdb_lock_met()) return std::nullopt;  // it would wait as long: asked again later
  MYSQL* conn = tick_conn();
  if (!conn) return std::nullopt;
  const cdr_src& src = cdr_src_set[psys->cdrSrcNo];
  auto part = [&](int h) {
    char head[160];
    snprintf(head, sizeof head, "SELECT %d,instance,srcCode FROM %s.%s_%02d WHERE key_sys_id=%d AND instance IN (", h,
             CDR_DB_NAME, src.recordTable, h, psys->sysNo);
    return head + serials + ")";
  };
  auto take = [&](MYSQL_RES* res) {
    while (MYSQL_ROW row = mysql_fetch_row(res)) {
      auto it = wanted.find(atol(cdr_text(row[1])));
      if (it == wanted.end()) continue;
      for (const std::string& hex : it->second)
        if (hex == cdr_text(row[2])) found[{it->first, hex}] = atoi(cdr_text(row[0]));
    }
  };
  std::string sql;
  for (int h = 0; h < 24; ++h)
    if (h != hour) sql += (sql.empty() ? "" : " UNION ALL ") + part(h);
  bool whole = mysql_query(conn, sql.c_str()) == 0;
  if (whole) {
    MysqlResPtr res(mysql_store_result(conn));
    if ((whole = res != nullptr)) take(res.get());
  } else if (mysql_errno(conn) == ER_NO_SUCH_TABLE) {
    // A table someone dropped holds no row: the others are asked one by one.
    whole = true;
    for (int h = 0; h < 24 && whole; ++h) {
      if (h == hour) continue;
      sql = part(h);
      if (mysql_query(conn, sql.c_str()) != 0) {
        whole = mysql_errno(conn) == ER_NO_SUCH_TABLE;
        continue;
      }
      MysqlResPtr res(mysql_store_result(conn));
      if ((whole = res != nullptr)) take(res.get());
    }
  }
  if (whole) return found;
  cdr_log_failure(conn, "cdr_process", sql.c_str());
  omcdb_note_lock(mysql_errno(conn));
  kept_conn.reset();
  return std::nullopt;
}

// What became of one record of an answer.
enum class stored {
  queued,   // its statements are queued
  skipped,  // it cannot be stored, and a line names it
  before,   // an earlier run stored it into another hourly table
  held,     // the database cannot take it now: it is asked again later
};

// One record of an answer (at ring index psys->tail): decoded, turned into
// its statements and queued. A record that cannot be stored is logged and
// skipped. `columns` is the source's column list (store_columns);
// `earlier` the records of the answer stored by an earlier run.
stored store_record(cdr_sys* psys, var_list& var, int hour, const char* columns, const stored_rows& earlier) {
  if (var.vartype == SNMP_NO_SUCH_INSTANCE || var.msglen <= 0) {
    ++psys->error;
    cdr_log_sys(psys, "[WARN][cdr_process]:No such instance or zero var, %ld -> %ld", static_cast<long>(psys->tail),
                static_cast<long>(psys->head));
    return stored::skipped;
  }
  uint8_t* value = var.msg;
  const int len = var.msglen;
  static ASN_BUF asnbuf;
  int errpos;
  int serial = 0;
  int at = 0;
  if (!serial_of(value, len, &serial, &at)) {
    cdr_log_sys(psys, "[ERR][cdr_process]:Fail to process snmp msg1");
    cdr_logmsg(value, len);
    skipped(psys);
    return stored::skipped;
  }
  unsigned int tag = 0;
  uint8_t tagtype;
  if (at >= len || gettagcode(value + at, len - at, &tag, &tagtype) < 1) {
    cdr_log_sys(psys, "[ERR][cdr_process]:Get tagcode fail");
    skipped(psys);
    return stored::skipped;
  }
  uint8_t* record = value + at;
  const int record_len = len - at;
  if (AsnDecode(record, record_len, 1, &errpos, &asnbuf) <= 0) {
    cdr_log_sys(psys, "[ERR][cdr_process]:Fail to process snmp msg2");
    cdr_logmsg(record, record_len);
    skipped(psys);
    return stored::skipped;
  }
  const cdr_src& src = cdr_src_set[psys->cdrSrcNo];
  const cdr_def& def = src.define;
  if (tag >= CDR_MAX_TAGS || !def.tags[tag]) {
    cdr_log_sys(psys, "[ERR][cdr_process]:Invalid tagcode=%d", static_cast<int>(tag));
    cdr_logmsg(record, record_len);
    skipped(psys);
    return stored::skipped;
  }
  if (!earlier.empty()) {
    auto it = earlier.find({serial, hex_of(record, record_len)});
    if (it != earlier.end()) {
      cdr_log_sys(psys, "[INFO][cdr_process]:The cdr %ld (instance %ld) is stored already in %s.%s_%02d, not stored again",
                  static_cast<long>(psys->tail), static_cast<long>(serial), CDR_DB_NAME, src.recordTable, it->second);
      return stored::before;
    }
  }
  if (psys->sysTypeNo == kWelcomeSmsType && wsms_enable_flag) {
    // The registration looks the subscriber up: not once a lock held
    // elsewhere refused a statement of this tick, and a record whose
    // look-up met one comes again.
    if (omcdb_lock_met()) return stored::held;
    getVlrCdr(psys, serial, record, static_cast<WORD>(record_len), static_cast<int>(tag));
    if (omcdb_lock_met()) return stored::held;
  }

  isRoamCDR = 0;
  mcc[0] = mnc[0] = '\0';
  const bool msc = psys->sysTypeNo == kMscType;
  const bool roaming_copy = msc && nrtrde_flag;
  const bool mt_sms_copy = msc && mt_sms_charge_flag;
  Statement main(sqlstr), roaming(nrtrdesqlstr), mt_sms(mtsmssqlstr);
  auto each = [&](auto&& write) {
    write(main);
    if (roaming_copy) write(roaming);
    if (mt_sms_copy) write(mt_sms);
  };
  // A row stored again (a record read again) takes the record's columns
  // anew and keeps its export mark: an INSERT that updates the row of its
  // key (insert_batch's update_duplicates) where REPLACE would make the
  // row new. Copies without the mark keep REPLACE.
  main.add("INSERT INTO %s.%s_%02d(%s) VALUES(", CDR_DB_NAME, src.recordTable, hour, columns);
  if (roaming_copy)
    roaming.add("%s INTO %s.cdrFromMSCSend(%s,mcc,mnc) VALUES(", roaming_copy_marked ? "INSERT" : "REPLACE",
                CDR_DB_NAME, columns);
  if (mt_sms_copy)
    mt_sms.add("%s INTO OMC_PUB.%s(%s) VALUES(", mt_sms_copy_marked ? "INSERT" : "REPLACE", "mt_sms_cdr", columns);
  each([&](Statement& s) {
    s.add("'%d','%ld','", psys->sysNo, static_cast<long>(serial));
    s.add_hex(record, record_len);
    s.add("'");
  });
  char text[CDR_SQL_FIELD];
  uint8_t v[ASN_MAX_VALUE];
  for (int i = 0; i < def.fieldCount; ++i) {
    const field_def& f = def.fields[i];
    if (f.tagFlag[tag] && get_tlv(f.tags[tag], v, &asnbuf) >= 0)
      cdr_parse(psys, static_cast<int>(tag), &asnbuf, i, text);
    else
      snprintf(text, sizeof text, ",NULL");
    each([&](Statement& s) { s.add("%s", text); });
  }
  main.add(")");
  const bool roaming_queued = roaming_copy && isRoamCDR;
  if (roaming_queued) {
    char code_mcc[CDR_QUOTED_MAX + 1], code_mnc[CDR_QUOTED_MAX + 1];
    formatSingleQuotation(mcc, static_cast<int>(strlen(mcc)), code_mcc);
    formatSingleQuotation(mnc, static_cast<int>(strlen(mnc)), code_mnc);
    roaming.add(",'%s','%s')", code_mcc, code_mnc);
  }
  if (mt_sms_copy) mt_sms.add(")");
  // A statement cut short would store a wrong row or none: the record is
  // reported instead, and its copies are not made either.
  if (!main.fits() || (roaming_queued && !roaming.fits()) || (mt_sms_copy && !mt_sms.fits())) {
    cdr_log_sys(psys, "[ERR][cdr_process]:The SQL of cdr %ld is longer than %d characters, not stored",
                static_cast<long>(serial), CDR_SQL_TEXT - 1);
    cdr_logmsg(record, record_len);
    skipped(psys);
    return stored::skipped;
  }
  // A record whose statements cannot all be queued comes again; its
  // welcome-SMS registration then finds the subscriber known.
  if (!make_room(1 + roaming_queued + mt_sms_copy)) return stored::held;
  if (roaming_queued) send_sql_comm(nrtrdesqlstr);
  if (mt_sms_copy) send_sql_comm(mtsmssqlstr);
  send_sql_comm(sqlstr);
  return stored::queued;
}

// Whether a binding is the record at ring index `index` of src.
bool is_record(const cdr_src& src, const var_list& var, DWORD index) {
  return var.oidlen == src.dataOidLen + 1 &&
         memcmp(var.oid, src.dataOid, sizeof(DWORD) * static_cast<size_t>(src.dataOidLen)) == 0 &&
         var.oid[src.dataOidLen] == index;
}

// The records of an answer from psys->tail on cannot be stored now: they
// stay on the element and are asked again after a rest, which is no
// failure of the element's answers. `what` has one %ld: psys->tail.
void held(cdr_sys* psys, const char* what) {
  cdr_log_sys(psys, (std::string("[WARN][cdr_process]:") + what).c_str(), static_cast<long>(psys->tail));
  psys->prepareSetTail = 0;
  psys->timeout = CDR_REST;
}

// A request of psys's batch failed (`kind`: the error status, or
// CDR_FAIL_*); true when it is the CDR_FAILS_IN_A_ROW-th of that batch in a
// row failing that way, the count then starting again.
bool count_failure(cdr_sys* psys, int kind) {
  psys->goodNum = 0;
  if (psys->failNum > 0 && psys->failTail == psys->tmptail && psys->failKind == kind) {
    ++psys->failNum;
  } else {
    psys->failTail = psys->tmptail;
    psys->failKind = kind;
    psys->failNum = 1;
  }
  if (psys->failNum < CDR_FAILS_IN_A_ROW) return false;
  psys->failNum = 0;
  return true;
}

// An answer that stores nothing of the batch: the batch is asked again
// after a rest; after three such answers in a row it is asked with one
// record fewer, and a single record that still fails is skipped.
void batch_failed(cdr_sys* psys, int kind, const char* why) {
  if (count_failure(psys, kind) && !cdr_lower_var_num(psys, "[WARN][cdr_process]:The same batch failed three times")) {
    psys->tail = cdr_next_index(psys->tmptail);
    psys->prepareSetTail = psys->tail == psys->head;
    cdr_log_sys(psys, "[ERR][cdr_process]:The cdr %ld %s three times, skip it", static_cast<long>(psys->tmptail), why);
    return;
  }
  psys->tail = psys->tmptail;
  psys->prepareSetTail = 0;
  psys->timeout = CDR_REST;
}

// A batch answered whole: after CDR_GOOD_RUN of them in a row psys asks
// for one record more, up to CDR_MAX_VAR_NUM.
void batch_good(cdr_sys* psys) {
  if (psys->failTail == psys->tmptail) psys->failNum = 0;
  if (++psys->goodNum < CDR_GOOD_RUN) return;
  psys->goodNum = 0;
  if (psys->maxVarNum >= CDR_MAX_VAR_NUM) return;
  cdr_log_sys(psys, "[INFO][cdr_process]:The answers are good again, curr num=%d, change var num=%d", psys->maxVarNum,
              psys->maxVarNum + 1);
  ++psys->maxVarNum;
}

}  // namespace

// ---------------------------------------------------------------- one batch answer

bool cdr_lower_var_num(cdr_sys* psys, const char* line_head) {
  if (psys->maxVarNum <= 1) return false;
  cdr_log_sys(psys, "%s, curr num=%d, change var num=%d", line_head, psys->maxVarNum, psys->maxVarNum - 1);
  --psys->maxVarNum;
  return true;
}

void cdr_batch_timed_out(cdr_sys* psys) {
  // An ordinary outage costs nothing; an answer too big for a datagram
  // never comes, whatever the rest, and the same batch times out again.
  if (count_failure(psys, CDR_FAIL_TIMEOUT)) cdr_lower_var_num(psys, "[WARN][cdr_receive]:GET_CDR_RESPONSE timeout");
}

void cdr_process(cdr_sys* psys, snmp_pdu* pdu) {
  const uint8_t status = pdu->error_status;
  if (status == SNMP_ERR_TOO_BIG || status == SNMP_ERR_ENCODING) {
    psys->goodNum = 0;
    const bool too_big = status == SNMP_ERR_TOO_BIG;
    if (cdr_lower_var_num(psys, too_big ? "[WARN][cdr_process]:The var num is too big"
                                        : "[WARN][cdr_process]:The snmp response can not be parsed")) {
      psys->isVarTooBig = 1;
      return;
    }
    // One record a request and still no answer that can be used: that
    // record can never be read, and the read position has passed it.
    cdr_log_sys(psys, "[ERR][cdr_process]:The cdr %ld %s, skip it", static_cast<long>(psys->tmptail),
                too_big ? "is too big to read" : "can not be parsed");
    return;
  }
  if (status != 0) {
    cdr_log_sys(psys, "[ERR][cdr_process]:Receive error snmp response, error_status=%d", status);
    char why[48];
    snprintf(why, sizeof why, "got error_status=%d", status);
    batch_failed(psys, status, why);
    return;
  }
  // The request asked for tmptail up to (not including) tail. The tail
  // walks over the records as they are handled, and stops at the first
  // one the answer does not hold.
  const cdr_src& src = cdr_src_set[psys->cdrSrcNo];
  const DWORD end = psys->tail;
  int asked = 0;
  for (DWORD i = psys->tmptail; i != end && asked < SNMP_MAX_VARS; i = cdr_next_index(i)) ++asked;
  const bool at_head = psys->prepareSetTail;
  psys->prepareSetTail = 0;
  psys->tail = psys->tmptail;
  const int hour = omc_localtime(omc_time()).tm_hour;
  const std::string columns = store_columns(src.define);
  // The records of the element's first cycle may have been stored by an
  // earlier run, before it could write the tail back, and those of a cycle
  // read again by this run: a row in the table of this hour takes them
  // anew, one in another hourly table keeps them.
  int records = 0;
  for (DWORD i = psys->tail; records < pdu->var_num && records < SNMP_MAX_VARS && i != end; i = cdr_next_index(i)) {
    if (!is_record(src, pdu->var[records], i)) break;
    ++records;
  }
  stored_rows earlier;
  if (psys->newOnly != 1) {
    // What this run queued of them is committed first, so that the
    // look-up sees it.
    std::optional<stored_rows> found;
    if (psys->newOnly == 0 || cdr_flush_sql()) found = stored_elsewhere(psys, pdu, records, hour);
    if (!found) {
      held(psys, "The database can not tell whether the cdr from %ld are stored already, they are asked again after "
                 "a rest");
      return;
    }
    earlier = std::move(*found);
  }
  bool save = false;
  int taken = 0;
  for (; taken < records; ++taken) {
    const stored what = store_record(psys, pdu->var[taken], hour, columns.c_str(), earlier);
    if (what == stored::held) {
      held(psys, omcdb_lock_met() ? "A lock held elsewhere holds the SQL commands of this tick, the cdr from %ld are "
                                    "asked again after a rest"
                                  : "The SQL queue is full and the database does not take it, the cdr from %ld are "
                                    "asked again after a rest");
      psys->prepareSetTail = save;
      return;
    }
    if (what == stored::queued && ++psys->processNum >= CDR_TAIL_SAVE_EVERY) {
      psys->processNum = 0;
      save = true;
    }
    psys->tail = cdr_next_index(psys->tail);
  }
  if (psys->tail != end) {
    cdr_log_sys(psys, "[WARN][cdr_process]:The answer holds %d of the %d cdr asked from %ld, the rest is asked again",
                taken, asked, static_cast<long>(psys->tmptail));
    if (taken == 0) {
      batch_failed(psys, CDR_FAIL_NONE_ASKED, "was not in the answer");
      return;
    }
    psys->goodNum = 0;
  } else {
    psys->prepareSetTail = at_head;
    batch_good(psys);
  }
  if (psys->tail == psys->head) psys->newOnly = 1;
  if (save) {
    cdr_log_sys(psys, "[INFO][cdr_process]:Set the tail to %ld to save", static_cast<long>(psys->tail));
    psys->prepareSetTail = 1;
  }
}

// ---------------------------------------------------------------- field values

void cdr_parse(cdr_sys* psys, int tagcode, ASN_BUF* asnbuf, int fieldIndex, char* fieldstr) {
  memset(fieldstr, 0, CDR_SQL_FIELD);
  const cdr_src& src = cdr_src_set[psys->cdrSrcNo];
  const field_def& f = src.define.fields[fieldIndex];
  uint8_t v[ASN_MAX_VALUE];
  if (f.type == 4 && src.sysTypeNo == kAllDigitsType) {
    int n = get_tlv(f.tags[tagcode], v, asnbuf);
    if (n > 0) snprintf(fieldstr, CDR_SQL_FIELD, ",'%s'", digits2str(v, n * 2));
    else snprintf(fieldstr, CDR_SQL_FIELD, ",NULL");
    return;
  }
  if (f.type == 26 && smlog_decode_flag) {
    sms_text(asnbuf, f.tags[tagcode], fieldstr);
    return;
  }
  char text[CDR_FIELD_TEXT];
  switch (cdr_field_value(f, tagcode, asnbuf, text, true)) {
    case cdr_value::absent:
      snprintf(fieldstr, CDR_SQL_FIELD, ",NULL");
      return;
    case cdr_value::number:
      snprintf(fieldstr, CDR_SQL_FIELD, ",%s", text);
      return;
    case cdr_value::text:
      break;
  }
  // Only types 0 and 5 carry the record's own text; the others are digits
  // and hex that need no escaping.
  if (f.type == 0 || f.type == 5) quoted(fieldstr, text);
  else snprintf(fieldstr, CDR_SQL_FIELD, ",'%s'", text);
  if (f.type == 40 && psys->sysTypeNo == kMscType && nrtrde_flag) roaming_test(text);
}

// ---------------------------------------------------------------- statement queue

int cdr_storage_alarm_code(unsigned err) {
  const int code = mysql_error_alarm_code(static_cast<int>(err));
  return code != 0 ? code : CDR_ALARM_SQL_OTHER;
}

void send_sql_comm(const char* sqlcomm) {
  do_time += time_slot;
  if (sqlcomm) {
    // A full queue that could not be stored waits for the server: no
    // statement is dropped to make room. The records' own statements never
    // come here with a full queue (make_room).
    while (sql_comm_buffer.commNum >= CDR_SQL_SLOTS && !flush(false)) sleep(CDR_SQL_RETRY_AFTER);
    snprintf(sql_comm_buffer.sqlstr[sql_comm_buffer.commNum], CDR_SQL_TEXT, "%s", sqlcomm);
    if (++sql_comm_buffer.commNum >= CDR_SQL_SLOTS && !omcdb_lock_met()) flush();
    return;
  }
  // After a lock held elsewhere refused a statement of this tick, the
  // statements wait for a later one.
  if (omcdb_lock_met()) return;
  if (do_time > CDR_SQL_FLUSH_AFTER && sql_comm_buffer.commNum > 0) flush();
  else store_ahead();
}

bool cdr_flush_sql() { return sql_comm_buffer.commNum == 0 || (!omcdb_lock_met() && flush()); }

bool cdr_sql_outage() { return outage.on; }

void cdr_store_init() {
  outage.on = false;
  outage.alarm = 0;
  alone.sql.clear();
  kept_conn.reset();
  roaming_copy_marked = mt_sms_copy_marked = false;
  MysqlPtr conn(mysql_conn("localhost", CDR_DB_NAME));
  char sql[512];
  snprintf(sql, sizeof sql,
           "SELECT TABLE_SCHEMA, TABLE_NAME FROM information_schema.COLUMNS WHERE COLUMN_NAME='%s' AND "
           "((TABLE_SCHEMA='%s' AND TABLE_NAME='cdrFromMSCSend') OR (TABLE_SCHEMA='OMC_PUB' AND TABLE_NAME='mt_sms_cdr'))",
           CDR_EXPORT_MARK, CDR_DB_NAME);
  MysqlResPtr res = cdr_query(conn.get(), sql, "cdr_init");
  while (MYSQL_ROW row = res ? mysql_fetch_row(res.get()) : nullptr) {
    if (strcmp(cdr_text(row[1]), "cdrFromMSCSend") == 0) roaming_copy_marked = true;
    else mt_sms_copy_marked = true;
  }
}

// ---------------------------------------------------------------- texts

void cdr_logmsg(const BYTE* msgbuf, int len) {
  FilePtr log = open_cdr_log();
  if (!log) return;
  for (int i = 0; i < len; ++i) fprintf(log.get(), "%02X ", msgbuf[i]);
  fputc('\n', log.get());
}

int smsDecodeAll(int code_type, const char* strIn, char* strOut, int length) {
  const auto* in = reinterpret_cast<const uint8_t*>(strIn);
  switch (code_type) {
    case 0:
    case 1: {
      const int octets = std::clamp(length, 0, kSmsOctetsMax);
      const int chars = octets * 8 / 7;
      for (int i = 0; i < chars; ++i) {
        const int bit = i * 7;
        const int at = bit / 8;
        const int shift = bit % 8;
        unsigned septet = in[at] >> shift;
        if (shift > 1 && at + 1 < octets) septet |= static_cast<unsigned>(in[at + 1]) << (8 - shift);
        strOut[i] = static_cast<char>(septet & 0x7F);
      }
      strOut[chars] = '\0';
      return chars;
    }
    case 2:
    case 3: {
      // The text room holds CDR_SMS_TEXT with its end.
      const int count = std::clamp(length, 0, CDR_SMS_TEXT - 1);
      memcpy(strOut, strIn, static_cast<size_t>(count));
      return count;
    }
    default:
      return 0;
  }
}

int formatSingleQuotation(const char* inbuf, int inlen, char* outbuf) {
  int out = 0;
  for (int i = 0; i < inlen; ++i) {
    const char c = inbuf[i];
    const bool pair = c == '\'' || c == '\\';
    // An escape pair goes in whole or not at all.
    if (out + (pair ? 2 : 1) > CDR_QUOTED_MAX) break;
    if (pair) outbuf[out++] = c;
    outbuf[out++] = c;
  }
  outbuf[out] = '\0';
  return out;
}

// ---------------------------------------------------------------- welcome SMS

void getVlrCdr(cdr_sys* psys, int serial, BYTE* pmsg, WORD msglen, int tagcode) {
  (void)serial;
  static ASN_BUF asnbuf;
  int errpos;
  if (AsnDecode(pmsg, msglen, 1, &errpos, &asnbuf) <= 0) {
    cdr_log("[ERR][getVlrCdr]:Wrong encoding of CDR Message.ip=%lX(%s-%d)\n",
            static_cast<unsigned long>(psys->addr.remote_ip), cdr_src_set[psys->cdrSrcNo].recordTable, psys->sysNo);
    return;
  }
  const cdr_def& def = cdr_src_set[psys->cdrSrcNo].define;
  int recordExtensions = -1;
  char imsi[CDR_WSMS_DIGITS + 1] = "";
  char msisdn[CDR_WSMS_DIGITS + 1] = "";
  uint8_t v[ASN_MAX_VALUE];
  for (int i = 0; i < def.fieldCount; ++i) {
    const field_def& f = def.fields[i];
    if (!f.tagFlag[tagcode]) continue;
    const bool is_msisdn = strcmp(f.fieldName, "servedMSISDN") == 0 && (f.type == 2 || f.type == 4);
    const bool is_extensions = strcmp(f.fieldName, "recordExtensions") == 0 && f.type == 2;
    if (!is_msisdn && !is_extensions && f.type != 40) continue;
    const int n = get_tlv(f.tags[tagcode], v, &asnbuf);
    if (is_extensions) {
      if (n >= 0) recordExtensions = atoi(bcd2str(v, n));
    } else if (n <= 0) {
      return;  // the number the notice needs is empty
    } else if (is_msisdn) {
      snprintf(msisdn, sizeof msisdn, "%s", digits2str(v + 1, (n - 1) * 2));
    } else {
      snprintf(imsi, sizeof imsi, "%s", digits2str(v, n * 2));
    }
  }
  if (recordExtensions == 1 && imsi[0] && msisdn[0]) wsms_check_sub(imsi, msisdn);
}

int wsms_check_sub(const char* imsi, const char* msisdn) {
  char imsi_text[CDR_QUOTED_MAX + 1], msisdn_text[CDR_QUOTED_MAX + 1];
  formatSingleQuotation(imsi, static_cast<int>(strlen(imsi)), imsi_text);
  formatSingleQuotation(msisdn, static_cast<int>(strlen(msisdn)), msisdn_text);
  MysqlPtr conn(mysql_conn("localhost", "OMC_PUB"));
  char sql[1024];
  snprintf(sql, sizeof sql, "SELECT imsi,logTime FROM OMC_PUB.wsmsRoamer WHERE imsi='%s'", imsi_text);
  MysqlResPtr res = cdr_query(conn.get(), sql, "wsms_check_sub");
  if (!res) return 1;
  if (mysql_num_rows(res.get()) > 0) return 1;
  // Both numbers go in as quoted texts, so that their digits stay as they
  // are (leading zeros, letters of the TBCD filler).
  snprintf(sql, sizeof sql,
           "REPLACE INTO OMC_PUB.wsmsRoamer (imsi,msisdn,flag,logTime)VALUES('%s','%s',0,FROM_UNIXTIME(%ld))",
           imsi_text, msisdn_text, static_cast<long>(omc_time()));
  if (mysql_getnores(conn.get(), sql) != 0) {
    cdr_log_failure(conn.get(), "wsms_check_sub", sql);
    return 1;
  }
  return 0;
}
