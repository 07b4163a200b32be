#include "cdr_store.h"

#include <sys/time.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "cdr_fields.h"
#include "cdr_poll.h"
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
    static const char digits[] = "0123456789ABCDEF";
    if (over_ || len_ + 2 * static_cast<size_t>(n) >= CDR_SQL_TEXT) {
      over_ = true;
      return;
    }
    for (int i = 0; i < n; ++i) {
      buf_[len_++] = digits[p[i] >> 4];
      buf_[len_++] = digits[p[i] & 15];
    }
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
  return opts;
}

// Runs the queued statements from `stored` on over `conn` as few
// statements in one transaction and counts the ones dealt with for good.
// False after a lost connection.
bool store_queued(MYSQL* conn) {
  insert_batch batch(conn, "", batch_options());
  for (int i = sql_comm_buffer.stored; i < sql_comm_buffer.commNum; ++i) batch.statement(sql_comm_buffer.sqlstr[i]);
  const bool whole = batch.finish();
  sql_comm_buffer.stored += static_cast<int>(batch.committed());
  return whole;
}

void log_kept(int kept) {
  cdr_log("[WARN][send_sql_comm]:Lost the connection to the database, keep %d SQL commands for the next flush", kept);
}

// Between flushes a tick commits what was queued since the last such
// commit once kAheadRows have gathered, over a connection kept open for
// it: the inserts of a full queue (tens of milliseconds on the server) are
// spread over the ticks that read the records, and its flush has a few
// rows left to run. A server that cannot be reached is not waited for
// here; the flush does that.
MysqlPtr ahead;

constexpr int kAheadRows = 64;  // a COMMIT (a log flush) per this many statements at most

void store_ahead() {
  if (sql_comm_buffer.commNum - sql_comm_buffer.stored < kAheadRows) return;
  if (!ahead) ahead.reset(mysql_try_conn("localhost", CDR_DB_NAME));
  if (!ahead) return;
  if (!store_queued(ahead.get())) {
    ahead.reset();
    log_kept(sql_comm_buffer.commNum - sql_comm_buffer.stored);
  }
}

// Runs the rest of the queue as few statements in one transaction. A
// statement the server took, or refused for good, leaves the queue; after
// a lost connection the rest stays, in order, for the next flush. True
// when the queue is empty again.
bool flush() {
  do_time = 0;
  tv1 = omc_clock().now();
  const int count = sql_comm_buffer.commNum;
  bool whole = true;
  if (sql_comm_buffer.stored < count) {
    MysqlPtr conn(mysql_conn("localhost", CDR_DB_NAME));
    whole = store_queued(conn.get());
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
  if (!whole) log_kept(kept);
  return whole;
}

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

// One record of an answer (at ring index psys->tail): decoded, turned into
// its statements and queued; true when queued. A record that cannot be
// stored is logged and skipped. `columns` is the source's column list
// (store_columns).
bool store_record(cdr_sys* psys, var_list& var, int hour, const char* columns) {
  if (var.vartype == SNMP_NO_SUCH_INSTANCE || var.msglen <= 0) {
    ++psys->error;
    cdr_log_sys(psys, "[WARN][cdr_process]:No such instance or zero var, %ld -> %ld", static_cast<long>(psys->tail),
                static_cast<long>(psys->head));
    return false;
  }
  uint8_t* value = var.msg;
  const int len = var.msglen;
  static ASN_BUF asnbuf;
  int errpos;
  int serial = 0;
  const int serial_len = AsnDecode(value, len, 1, &errpos, &asnbuf) < 0 ? -1 : get_int_v2("2", &serial, &asnbuf);
  if (serial_len < 0) {
    cdr_log_sys(psys, "[ERR][cdr_process]:Fail to process snmp msg1");
    cdr_logmsg(value, len);
    skipped(psys);
    return false;
  }
  // The record follows the serial's two header octets and its value.
  const int at = serial_len + 2;
  unsigned int tag = 0;
  uint8_t tagtype;
  if (at >= len || gettagcode(value + at, len - at, &tag, &tagtype) < 1) {
    cdr_log_sys(psys, "[ERR][cdr_process]:Get tagcode fail");
    skipped(psys);
    return false;
  }
  uint8_t* record = value + at;
  const int record_len = len - at;
  if (AsnDecode(record, record_len, 1, &errpos, &asnbuf) <= 0) {
    cdr_log_sys(psys, "[ERR][cdr_process]:Fail to process snmp msg2");
    cdr_logmsg(record, record_len);
    skipped(psys);
    return false;
  }
  const cdr_src& src = cdr_src_set[psys->cdrSrcNo];
  const cdr_def& def = src.define;
  if (tag >= CDR_MAX_TAGS || !def.tags[tag]) {
    cdr_log_sys(psys, "[ERR][cdr_process]:Invalid tagcode=%d", static_cast<int>(tag));
    cdr_logmsg(record, record_len);
    skipped(psys);
    return false;
  }
  serial &= kSerialMask;
  if (psys->sysTypeNo == kWelcomeSmsType && wsms_enable_flag)
    getVlrCdr(psys, serial, record, static_cast<WORD>(record_len), static_cast<int>(tag));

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
  main.add("REPLACE INTO %s.%s_%02d(%s) VALUES(", CDR_DB_NAME, src.recordTable, hour, columns);
  if (roaming_copy) roaming.add("REPLACE INTO %s.cdrFromMSCSend(%s,mcc,mnc) VALUES(", CDR_DB_NAME, columns);
  if (mt_sms_copy) mt_sms.add("REPLACE INTO OMC_PUB.%s(%s) VALUES(", "mt_sms_cdr", columns);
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
    return false;
  }
  if (roaming_queued) send_sql_comm(nrtrdesqlstr);
  if (mt_sms_copy) send_sql_comm(mtsmssqlstr);
  send_sql_comm(sqlstr);
  return true;
}

// Whether a binding is the record at ring index `index` of src.
bool is_record(const cdr_src& src, const var_list& var, DWORD index) {
  return var.oidlen == src.dataOidLen + 1 &&
         memcmp(var.oid, src.dataOid, sizeof(DWORD) * static_cast<size_t>(src.dataOidLen)) == 0 &&
         var.oid[src.dataOidLen] == index;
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
  bool save = false;
  int taken = 0;
  for (; taken < pdu->var_num && taken < SNMP_MAX_VARS && psys->tail != end; ++taken) {
    var_list& var = pdu->var[taken];
    if (!is_record(src, var, psys->tail)) break;
    if (store_record(psys, var, hour, columns.c_str()) && ++psys->processNum >= CDR_TAIL_SAVE_EVERY) {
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

void send_sql_comm(const char* sqlcomm) {
  do_time += time_slot;
  if (sqlcomm) {
    // A full queue that could not be stored waits for the server (the
    // connection waits for it): no statement is dropped to make room.
    while (sql_comm_buffer.commNum >= CDR_SQL_SLOTS) flush();
    snprintf(sql_comm_buffer.sqlstr[sql_comm_buffer.commNum], CDR_SQL_TEXT, "%s", sqlcomm);
    if (++sql_comm_buffer.commNum >= CDR_SQL_SLOTS) flush();
    return;
  }
  if (do_time > CDR_SQL_FLUSH_AFTER && sql_comm_buffer.commNum > 0) flush();
  else store_ahead();
}

bool cdr_flush_sql() { return sql_comm_buffer.commNum == 0 || flush(); }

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
