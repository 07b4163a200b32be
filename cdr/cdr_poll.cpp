#include "cdr_poll.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cdr_store.h"
#include "cdrdb.h"
#include "clock.h"
#include "omcDbLib.h"
#include "pub_inet.h"
#include "raii.h"
#include "rizedad.h"
#include "snmp.h"

msg snmp_msg_set[CDR_MSG_SLOTS];
int snmp_msg_num;
unsigned snmp_msg_foreign;
unsigned snmp_msg_stranger;
unsigned snmp_msg_unread;
unsigned snmp_msg_not_response;

unsigned time_slot;
unsigned heartbeat_timeout;
unsigned update_sys_timeout;
int sys_index;
cdr_sys* psys;

namespace {

constexpr int kPollingStatus[] = {5, 7};  // OMC host states that allow polling
constexpr const char* kProcessName = "cdrGatherer";

// Requests and answers are built and taken in these, not on the stack.
snmp_pdu request;
snmp_pdu received;

void clear_request(uint8_t type) {
  memset(&request, 0, sizeof request);
  request.pdu_type = type;
}

var_list& add_var(const DWORD* oid, int oidlen) {
  var_list& v = request.var[request.var_num++];
  memcpy(v.oid, oid, sizeof(DWORD) * static_cast<size_t>(oidlen));
  v.oidlen = static_cast<uint8_t>(oidlen);
  v.vartype = SNMP_NULL;
  return v;
}

// An INTEGER of four octets, big-endian.
void set_integer(var_list& v, DWORD value) {
  v.vartype = SNMP_INTEGER;
  v.msglen = 4;
  for (int i = 0; i < 4; ++i) v.msg[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

void send_request(cdr_sys* e, const char* failure) {
  e->requestId = static_cast<DWORD>(snmp_send(&request, &e->addr));
  if (e->requestId == 0) cdr_log_sys(e, "%s", failure);
}

void free_slot(int index) {
  snmp_msg_set[index].use = 0;
  --snmp_msg_num;
}

bool from_element(const snmp_addr& a, const cdr_sys* e) {
  return a.remote_ip == e->addr.remote_ip && a.remote_port == e->addr.remote_port;
}

// The element whose request carries `id`, or none.
const cdr_sys* asker(DWORD id) {
  if (id == 0) return nullptr;
  for (int i = 0; i < cdr_sys_num; ++i)
    if (cdr_sys_set[i].requestId == id) return &cdr_sys_set[i];
  return nullptr;
}

// Whether the input ring of the collector's port holds a message.
bool messages_waiting() {
  if (rizedad_shm_ptr == nullptr) return false;
  const in_buffer& ring = rizedad_shm_ptr->msgPortIn[CDR_LOCAL_PORT - IPTR_PORT_BASE];
  return ring.msgReadSub != ring.msgWriteSub;
}

std::string address_text(DWORD ip, int port) {
  char text[INET_ADDRSTRLEN] = "";
  in_addr a{ip};
  inet_ntop(AF_INET, &a, text, sizeof text);
  return std::string(text) + ":" + std::to_string(port);
}

// The line of an answer dropped before it took a slot; `e` is the element
// whose request id it carries, when that is why it is dropped.
void drop_answer(const snmp_addr& from, const char* why, const cdr_sys* e) {
  const std::string sender = address_text(from.remote_ip, from.remote_port);
  if (e) {
    cdr_log_sys(e, "[WARN][cdr_receive]:Drop the answer from %s, request id=%ld, %s %s", sender.c_str(),
                static_cast<long>(received.request_id), why, address_text(e->addr.remote_ip, e->addr.remote_port).c_str());
  } else {
    cdr_log("[WARN][cdr_receive]:Drop the answer from %s, request id=%ld, %s", sender.c_str(),
            static_cast<long>(received.request_id), why);
  }
}

// "Send": the next state, then the request.
void send_step(cdr_sys* e, int next, void (*build)(cdr_sys*)) {
  e->state = next;
  e->retry = 0;
  build(e);
}

// "Wait": the slot of the answer, or -1 after counting a miss; the eighth
// miss in a row logs `timeout_what` and sends the element to rest.
int wait_step(cdr_sys* e, const char* timeout_what) {
  int slot = get_msg(e);
  if (slot >= 0) {
    free_slot(slot);
    return slot;
  }
  if (e->retry > CDR_WAIT_RETRY) {
    cdr_log_sys(e, "[ERR][cdr_receive]:%s timeout, request id=%ld", timeout_what, static_cast<long>(e->requestId));
    e->state = CDR_STATE_IDLE;
    e->timeout = CDR_REST;
  }
  ++e->retry;
  return -1;
}

// What follows a stored batch answer.
void after_batch(cdr_sys* e) {
  if (e->error > CDR_MAX_ERROR) {
    e->error = 0;
    e->retry = 0;
    e->state = CDR_STATE_RESET;
    return;
  }
  if (e->isVarTooBig) {
    e->isVarTooBig = 0;
    e->tail = e->tmptail;
    e->prepareSetTail = 0;
  }
  if (e->prepareSetTail) {
    e->prepareSetTail = 0;
    e->retry = 0;
    e->state = CDR_STATE_SET_TAIL;
  } else {
    e->state = CDR_STATE_GET_CDR;
  }
}

// Writing the tail back gives up the element's copies of the records
// before it, so everything read is committed first; while the database
// cannot take them the element rests and the flush is tried again.
void store_then_set_tail(cdr_sys* e) {
  if (!cdr_flush_sql()) {
    e->state = CDR_STATE_SET_TAIL;
    e->timeout = CDR_REST;
    return;
  }
  set_cdr_tail(e);
}

// ---------------------------------------------------------------- the own position

// A position could not be read, and its alarm was raised.
bool positions_alarmed;

// One line of CDR_READ_POSITION_FILE.
struct read_position_line {
  int type, no, sub;
  char table[CDR_TABLE_NAME];
  DWORD own, elem;
};

// The file's lines; `whole` when it was there and every line of it was
// read, `unreadable` when it was there and was not: it cannot be read, or
// a line is cut short (its writer stopped in it) or is no read position.
// Taken in part, the lines left out would have their elements read again
// from their tails. Why it cannot be taken is said in the log; a blank
// line holds no position and is passed over.
struct read_positions {
  std::vector<read_position_line> lines;
  bool whole = false;
  bool unreadable = false;
};
read_positions read_position_file(const char* who) {
  read_positions out;
  FilePtr f = open_file(CDR_READ_POSITION_FILE, "r");
  if (!f) {
    out.unreadable = errno != ENOENT;
    if (out.unreadable) cdr_log("[ERR][%s]:Fail to read %s, %s", who, CDR_READ_POSITION_FILE, strerror(errno));
    return out;
  }
  std::string text;
  char chunk[4096];
  for (size_t n; (n = fread(chunk, 1, sizeof chunk, f.get())) > 0;) text.append(chunk, n);
  out.unreadable = true;
  if (ferror(f.get())) {
    cdr_log("[ERR][%s]:Fail to read %s, %s", who, CDR_READ_POSITION_FILE, strerror(errno));
    return out;
  }
  const auto refuse = [&](const std::string& line, const char* why) {
    cdr_log("[ERR][%s]:Fail to read %s, the line \"%s\" %s", who, CDR_READ_POSITION_FILE, line.c_str(), why);
    return out;
  };
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    if (end == std::string::npos) return refuse(line, "is cut short");
    read_position_line l{};
    unsigned long own = 0, elem = 0;
    int used = 0;
    if (sscanf(line.c_str(), "%d %d %d %63s %lu %lu %n", &l.type, &l.no, &l.sub, l.table, &own, &elem, &used) != 6 ||
        static_cast<size_t>(used) != line.size())
      return refuse(line, "is no read position");
    l.own = static_cast<DWORD>(own);
    l.elem = static_cast<DWORD>(elem);
    out.lines.push_back(l);
  }
  out.whole = true;
  out.unreadable = false;
  return out;
}

constexpr const char* kPositionColumns = " (sysTypeNo,sysNo,subSysNo,recordTable,ownTail,elemTail) VALUES ";

std::string position_values(MYSQL* conn, int type, int no, int sub, const char* table, DWORD own, DWORD elem) {
  char key[48], tails[32];
  snprintf(key, sizeof key, "(%d,%d,%d,", type, no, sub);
  snprintf(tails, sizeof tails, ",%lu,%lu)", static_cast<unsigned long>(own), static_cast<unsigned long>(elem));
  return key + cdr_sql_literal(conn, table) + tails;
}

// The condition of e's row: the element and its source's recordTable.
std::string position_of(MYSQL* conn, const cdr_sys& e) {
  char key[96];
  snprintf(key, sizeof key, " WHERE sysTypeNo=%d AND sysNo=%d AND subSysNo=%d AND recordTable=", e.sysTypeNo,
           e.sysNo, e.subSysNo);
  return key + cdr_sql_literal(conn, cdr_src_set[e.cdrSrcNo].recordTable);
}

// Whether this collector polls the elements of `src` and keeps their rows.
bool keeps_positions(const cdr_src& src) { return src.positionsRead && !cdr_export_standing_by(&src); }

// The marker row of CDR_READ_POSITIONS.
const std::string kMarker =
    std::string("INSERT IGNORE INTO ") + CDR_READ_POSITIONS + kPositionColumns + "(0,0,0,'',0,0)";

// One try of the marker and, on the first start of this build, the lines
// of the file the build before CDR_READ_POSITIONS kept on its host (read
// once, into `file`), committed together: never the marker without every
// line, so that a start that stops before its commit, or whose insert of a
// line fails, or that cannot read the file whole, leaves the file to the
// next one. False with `failed` naming the statement that failed (or the
// file); the transaction is then to be rolled back.
bool mark_the_start(MYSQL* conn, std::optional<read_positions>& file, bool* first_start, std::string* failed) {
  *failed = "START TRANSACTION";
  if (mysql_getnores(conn, failed->c_str()) != 0) return false;
  *failed = kMarker;
  if (mysql_getnores(conn, failed->c_str()) != 0) return false;
  *first_start = mysql_affected_rows(conn) == 1;
  if (*first_start) {
    if (!file) file = read_position_file("load_sys_info");
    *failed = CDR_READ_POSITION_FILE;
    if (file->unreadable) return false;
    for (const read_position_line& l : file->lines) {
      *failed = std::string("INSERT IGNORE INTO ") + CDR_READ_POSITIONS + kPositionColumns +
                position_values(conn, l.type, l.no, l.sub, l.table, l.own, l.elem);
      if (mysql_getnores(conn, failed->c_str()) != 0) return false;
    }
  }
  *failed = "COMMIT";
  return mysql_getnores(conn, failed->c_str()) == 0;
}

void remove_read_position_file() {
  constexpr const char* kWho = "load_sys_info";
  if (unlink(CDR_READ_POSITION_FILE) != 0)
    cdr_log("[ERR][%s]:Fail to remove %s, %s", kWho, CDR_READ_POSITION_FILE, strerror(errno));
  else
    cdr_log("[INFO][%s]:Remove %s, the read positions are kept in %s", kWho, CDR_READ_POSITION_FILE,
            CDR_READ_POSITIONS);
}

// Reads e's own position from its row: a row says that the element's tail
// stays behind, no row that it does not. The row is read with a lock, so
// that a write still on its way from a collector that has just stopped is
// waited for. A read that fails leaves e unread.
bool load_read_position(MYSQL* conn, cdr_sys* e) {
  const std::string sql = std::string("SELECT ownTail,elemTail FROM ") + CDR_READ_POSITIONS + position_of(conn, *e) +
                          " LOCK IN SHARE MODE";
  MysqlResPtr res(mysql_getres(conn, sql.c_str()));
  e->positionUnread = !res;
  if (!res) {
    cdr_log_sys(e, "[ERR %d][load_sys_info]:Fail to read the read position, %s, SQL=%s",
                static_cast<int>(mysql_errno(conn)), mysql_error(conn), sql.c_str());
    // Elements held from polling: alarmed once until every position is read.
    if (!std::exchange(positions_alarmed, true))
      insertSeriousAlarmLog(OMC_ALARM_COMP_MYSQL, cdr_storage_alarm_code(mysql_errno(conn)));
    return false;
  }
  if (positions_alarmed)
    positions_alarmed =
        std::any_of(cdr_sys_set, cdr_sys_set + cdr_sys_num, [](const cdr_sys& x) { return x.positionUnread != 0; });
  MYSQL_ROW row = mysql_fetch_row(res.get());
  e->tailBehind = row ? 1 : 0;
  if (!row) return true;
  // Its alarm was raised by the run that met the refusal.
  e->tailAlarmed = 1;
  e->ownTail = static_cast<DWORD>(strtoul(cdr_text(row[0]), nullptr, 10));
  e->elemTail = static_cast<DWORD>(strtoul(cdr_text(row[1]), nullptr, 10));
  cdr_log_sys(e, "[INFO][load_sys_info]:Read on from %ld, where the collector got before it stopped, while the "
              "tail of the element stays at %ld",
              static_cast<long>(e->ownTail), static_cast<long>(e->elemTail));
  return true;
}

// Reads e's own position over *conn (made when there is none), unless a
// lock held elsewhere refused a statement since the tick began: each would
// wait as long, so the element stays unread and the tick reads it later.
// False while it is unread.
bool restore_read_position(MysqlPtr* conn, cdr_sys* e) {
  if (omcdb_lock_met()) {
    e->positionUnread = 1;
    return false;
  }
  MysqlPtr own;
  if (!conn) conn = &own;
  if (!*conn) conn->reset(mysql_conn("localhost", CDR_DB_NAME));
  return load_read_position(conn->get(), e);
}

// Keeps e's own position while its tail stays behind, and removes it once
// it does not. A write that fails is said and made again at the next
// change or cycle: a restart or a takeover must not meet an older position.
void save_read_position(cdr_sys* e) {
  // After a lock held elsewhere refused a statement of this tick, it would
  // wait as long: it is written at the next change or cycle.
  if (omcdb_lock_met()) {
    e->positionUnsaved = 1;
    return;
  }
  MysqlPtr conn(mysql_conn("localhost", CDR_DB_NAME));
  const std::string sql =
      e->tailBehind ? std::string("REPLACE INTO ") + CDR_READ_POSITIONS + kPositionColumns +
                          position_values(conn.get(), e->sysTypeNo, e->sysNo, e->subSysNo,
                                          cdr_src_set[e->cdrSrcNo].recordTable, e->ownTail, e->elemTail)
                    : std::string("DELETE FROM ") + CDR_READ_POSITIONS + position_of(conn.get(), *e);
  e->positionUnsaved = mysql_getnores(conn.get(), sql.c_str()) != 0;
  if (e->positionUnsaved)
    cdr_log_sys(e, "[ERR %d][set_cdr_tail]:Fail to write the read position, %s, SQL=%s",
                static_cast<int>(mysql_errno(conn.get())), mysql_error(conn.get()), sql.c_str());
}

// The element's tail is no longer behind the collector's own position.
void tail_caught_up(cdr_sys* e) {
  const bool was = e->tailBehind;
  e->tailBehind = 0;
  e->tailAlarmed = 0;
  if (was) save_read_position(e);
}

// A tail write that did not take: the element keeps its tail, and the
// collector goes on from its own position instead of reading again what
// it has stored. Alarmed once until a write takes again.
void tail_not_written(cdr_sys* e, const char* why) {
  const bool kept = e->tailBehind && e->ownTail == e->tail && !e->positionUnsaved;
  e->tailBehind = 1;
  e->ownTail = e->tail;
  if (!kept) save_read_position(e);
  cdr_log_sys(e, "[ERR][set_cdr_tail]:%s, go on from %ld while the tail of the element stays at %ld", why,
              static_cast<long>(e->ownTail), static_cast<long>(e->elemTail));
  e->timeout = CDR_REST;
  if (e->tailAlarmed) return;
  e->tailAlarmed = 1;
  insertSeriousAlarmLog(CDR_ALARM_COMP_EXPORT, cdr_export_alarm_code(e->sysTypeNo));
}

void tail_answered(cdr_sys* e, const snmp_pdu& answer) {
  e->timeout = -1;
  e->state = CDR_STATE_IDLE;
  if (answer.error_status != 0) {
    char why[96];
    snprintf(why, sizeof why, "The element refused the tail %ld, error_status=%d", static_cast<long>(e->tail),
             answer.error_status);
    tail_not_written(e, why);
    return;
  }
  if (e->tailBehind || e->tailAlarmed)
    cdr_log_sys(e, "[INFO][set_cdr_tail]:The element takes the tail %ld again", static_cast<long>(e->tail));
  e->elemTail = e->tail;
  tail_caught_up(e);
}

// The number of indexes from `from` on up to `to` (after 0x7fffffff
// comes 0).
DWORD ring_distance(DWORD from, DWORD to) { return (to - from) & CDR_INDEX_MAX; }

// Where reading goes on after a pointer answer of head h and tail t: the
// element's tail, or the collector's own position while the element's tail
// stays behind it. Pointers that moved otherwise (the element restarted,
// or someone else set them) are taken as they are.
DWORD read_position(cdr_sys* e, DWORD h, DWORD t) {
  const DWORD reported = t;
  if (e->positionUnsaved) save_read_position(e);
  if (e->tailBehind) {
    if (t == e->ownTail) {
      // The write took after all (its answer was lost, or a later one).
      tail_caught_up(e);
    } else if (t == e->elemTail && ring_distance(t, e->ownTail) <= ring_distance(t, h)) {
      t = e->ownTail;
    } else {
      cdr_log_sys(e, "[WARN][check_pointer]:The pointers of the element moved, head=%ld, tail=%ld, read from its tail "
                  "and no longer from %ld",
                  static_cast<long>(h), static_cast<long>(t), static_cast<long>(e->ownTail));
      e->tailBehind = 0;
      save_read_position(e);
    }
  }
  e->elemTail = reported;
  return t;
}

// While another collector reads the element, the cycle this one had under
// way is given up: that one moves the element on, so a takeover starts from
// what the element reports then, never writes back a tail of the cycle
// before.
void rest_for_the_other(cdr_sys* e) {
  e->state = CDR_STATE_IDLE;
  e->timeout = 0;
  e->retry = 0;
  e->prepareSetTail = 0;
  e->newOnly = 0;
}

void step(cdr_sys* e) {
  int slot;
  switch (e->state) {
    case CDR_STATE_IDLE:
      e->state = CDR_STATE_GET_INFO;
      break;
    case CDR_STATE_GET_INFO:
      send_step(e, CDR_STATE_INFO_WAIT, get_info);
      break;
    case CDR_STATE_INFO_WAIT:
      if ((slot = wait_step(e, "GET_INFO_RESPONSE")) >= 0) check_pointer(e, &snmp_msg_set[slot].pdu);
      break;
    case CDR_STATE_GET_CDR:
      send_step(e, CDR_STATE_CDR_WAIT, get_cdr);
      break;
    case CDR_STATE_CDR_WAIT:
      if ((slot = wait_step(e, "GET_CDR_RESPONSE")) >= 0) {
        cdr_process(e, &snmp_msg_set[slot].pdu);
        after_batch(e);
      } else if (e->state == CDR_STATE_IDLE) {
        cdr_batch_timed_out(e);
      }
      break;
    case CDR_STATE_SET_TAIL:
      send_step(e, CDR_STATE_TAIL_WAIT, store_then_set_tail);
      break;
    case CDR_STATE_TAIL_WAIT:
      if ((slot = wait_step(e, "STATE_TAIL_RESPONSE")) >= 0) {
        tail_answered(e, snmp_msg_set[slot].pdu);
      } else if (e->state == CDR_STATE_IDLE) {
        char why[96];
        snprintf(why, sizeof why, "No answer to the tail %ld", static_cast<long>(e->tail));
        tail_not_written(e, why);
      }
      break;
    case CDR_STATE_RESET_WAIT:
      if (wait_step(e, "STATE_RESET_RESPONSE") >= 0) {
        e->timeout = -1;
        e->state = CDR_STATE_IDLE;
      }
      break;
    case CDR_STATE_RESET:
      send_step(e, CDR_STATE_RESET_WAIT, reset_cdr_pointer);
      break;
    default:
      e->state = CDR_STATE_IDLE;
      break;
  }
}

bool polling_allowed(int status) {
  for (int s : kPollingStatus)
    if (status == s) return true;
  return false;
}

}  // namespace

// ---------------------------------------------------------------- the tick

void cdr_timer() {
  const unsigned now = static_cast<unsigned>(omc_time());
  curr_time = now;
  if (now < prev_time) {
    cdr_log("[ERR][cdr_timer]: The system time may be changed");
    prev_time = curr_time;
    return;
  }
  time_slot = curr_time - prev_time;
  if (time_slot > CDR_SLOW_TICK)
    cdr_log("[ERR][cdr_timer]: The previous timer consume too much time or the system my be changed");
  if (now - heartbeat_timeout > CDR_HEARTBEAT_EVERY) {
    heartbeat_timeout = now;
    sendHeartbeat();
  }
  cdrdb_timer();
  send_sql_comm(nullptr);

  // As while the status holds the polling, the elements keep their state.
  if (!omcdb_lock_met() && polling_allowed(getOmcStatus(omcSysNo))) {
    update_sys_timeout += time_slot;
    if (update_sys_timeout > CDR_RELOAD_SYS_EVERY) {
      update_sys_timeout = 0;
      load_sys_info();
    }
    for (int i = 0; i < CDR_MSG_SLOTS; ++i) {
      msg& m = snmp_msg_set[i];
      m.timeout -= static_cast<int>(time_slot);
      if (m.use && m.timeout <= 0) {
        free_slot(i);
        cdr_log("[WARN][get_msg]:SNMP msg[%d] has been discarded because timeout, request id=%ld", i,
                static_cast<long>(m.pdu.request_id));
      }
    }
    if (snmp_msg_num <= CDR_MSG_SLOTS - 1) cdr_receive();
    for (sys_index = 0; sys_index < cdr_sys_num; ++sys_index) {
      psys = &cdr_sys_set[sys_index];
      // The collector that exports a source reads its elements: one reader
      // an element, one writer of its tail.
      if (cdr_export_standing_by(&cdr_src_set[psys->cdrSrcNo])) {
        rest_for_the_other(psys);
        continue;
      }
      if (psys->timeout > 0) {
        psys->timeout -= static_cast<int>(time_slot);
        if (psys->timeout > 0) continue;
      }
      // Not from the element's tail while its own position is unknown:
      // that could store again records exported and cleared since. After a
      // lock held elsewhere refused a statement of this tick, it is read at
      // a later one.
      if (psys->positionUnread && !restore_read_position(nullptr, psys)) {
        psys->timeout = CDR_REST;
        continue;
      }
      step(psys);
    }
  }
  prev_time = curr_time;
}

// ---------------------------------------------------------------- requests

void get_info(cdr_sys* psys) {
  const cdr_src& src = cdr_src_set[psys->cdrSrcNo];
  clear_request(PDU_GET);
  add_var(src.headOid, src.headOidLen);
  add_var(src.tailOid, src.tailOidLen);
  send_request(psys, "[ERR][get_info]:Send snmp request to get info fail");
}

void get_cdr(cdr_sys* psys) {
  const cdr_src& src = cdr_src_set[psys->cdrSrcNo];
  clear_request(PDU_GET);
  psys->tmptail = psys->tail;
  while (request.var_num < psys->maxVarNum && request.var_num < SNMP_MAX_VARS && psys->tail != psys->head) {
    var_list& v = add_var(src.dataOid, src.dataOidLen);
    if (v.oidlen < SNMP_MAX_OID) v.oid[v.oidlen++] = psys->tail;
    psys->tail = cdr_next_index(psys->tail);
  }
  send_request(psys, "[ERR][get_cdr]:Send snmp request to get cdr fail");
  if (psys->tail == psys->head) psys->prepareSetTail = 1;
}

void set_cdr_tail(cdr_sys* psys) {
  const cdr_src& src = cdr_src_set[psys->cdrSrcNo];
  clear_request(PDU_SET);
  set_integer(add_var(src.tailOid, src.tailOidLen), psys->tail);
  send_request(psys, "[ERR][set_cdr_tail]:Send snmp request to set cdr tail pointer fail");
}

void reset_cdr_pointer(cdr_sys* psys) {
  const cdr_src& src = cdr_src_set[psys->cdrSrcNo];
  clear_request(PDU_SET);
  set_integer(add_var(src.headOid, src.headOidLen), 0);
  set_integer(add_var(src.tailOid, src.tailOidLen), 0);
  send_request(psys, "[ERR][reset_cdr_pointer]:Send snmp request to reset cdr pointer fail");
}

int sendHeartbeat() {
  clear_request(PDU_TRAP_V2);
  var_list& v = add_var(PROC_HEARTBEAT_OID, PROC_HEARTBEAT_OIDLEN);
  v.vartype = SNMP_OCTET_STRING;
  v.msglen = CDR_HEARTBEAT_NAME;
  snprintf(reinterpret_cast<char*>(v.msg), CDR_HEARTBEAT_NAME, "%s", kProcessName);
  snmp_addr to{};
  to.remote_ip = GetLocalIP();
  to.remote_port = CDR_HEARTBEAT_PORT;
  to.local_port = CDR_HEARTBEAT_PORT;
  if (snmp_send(&request, &to) == 0) {
    cdr_log("[ERR][sendHeart]:Send heartbeat fail");
    return 0;
  }
  return 1;
}

// ---------------------------------------------------------------- answers

void cdr_receive() {
  int from = 0;  // where the previous search of this call stopped
  // At most one ring's worth a call, so that a flood cannot hold the tick.
  for (int n = 0; n < IPTR_IN_SLOTS && snmp_msg_num <= CDR_MSG_SLOTS - 1 && messages_waiting(); ++n) {
    memset(&received, 0, sizeof received);
    snmp_addr addr{};
    addr.local_port = CDR_LOCAL_PORT;
    if (snmp_receive(&received, &addr) == 0) {
      // The engine took a message it could not use (no bindings, not
      // readable, refused); the next one may be an answer.
      ++snmp_msg_unread;
      cdr_log("[WARN][cdr_receive]:Drop a message without bindings or that can not be read, %u in all",
              snmp_msg_unread);
      continue;
    }
    if (received.pdu_type != PDU_RESPONSE) {
      ++snmp_msg_not_response;
      drop_answer(addr, "it is not a response", nullptr);
      continue;
    }
    const cdr_sys* asked = asker(received.request_id);
    if (asked == nullptr) {
      ++snmp_msg_stranger;
      drop_answer(addr, "no request of that id is waiting", nullptr);
      continue;
    }
    if (!from_element(addr, asked)) {
      ++snmp_msg_foreign;
      drop_answer(addr, "it is not from", asked);
      continue;
    }
    int slot = from;
    while (slot < CDR_MSG_SLOTS && snmp_msg_set[slot].use) ++slot;
    if (slot == CDR_MSG_SLOTS) {
      cdr_log("[WARN][cdr_receive]:The receive buffer is full");
      return;
    }
    msg& m = snmp_msg_set[slot];
    memcpy(&m.pdu, &received, sizeof received);
    m.addr = addr;
    m.use = 1;
    m.timeout = CDR_MSG_TIMEOUT;
    ++snmp_msg_num;
    from = slot;
  }
}

int get_msg(cdr_sys* psys) {
  const int used = snmp_msg_num;
  int seen = 0;
  for (int i = 0; i < CDR_MSG_SLOTS && seen < used; ++i) {
    msg& m = snmp_msg_set[i];
    if (!m.use) continue;
    ++seen;
    if (m.pdu.request_id != psys->requestId) continue;
    if (from_element(m.addr, psys)) return i;
    // Anyone may send an answer with a guessed id; only the element's
    // own is taken.
    cdr_log_sys(psys, "[WARN][get_msg]:Drop the answer from %s, request id=%ld, it is not from %s",
                address_text(m.addr.remote_ip, m.addr.remote_port).c_str(), static_cast<long>(m.pdu.request_id),
                address_text(psys->addr.remote_ip, psys->addr.remote_port).c_str());
    free_slot(i);
    ++snmp_msg_foreign;
  }
  if (psys->retry > CDR_GET_MSG_LOG_AFTER) {
    cdr_log("[Err][get_msg]:Get msg fail,request_id=%ld,retry=%d\n", static_cast<long>(psys->requestId), psys->retry);
    cdr_log("Current msg set\n");
    std::string line;
    char item[64];
    for (int i = 0; i < CDR_MSG_SLOTS; ++i) {
      const msg& m = snmp_msg_set[i];
      if (!m.use) continue;
      snprintf(item, sizeof item, "[%d-%ld-%d] ", i, static_cast<long>(m.pdu.request_id), m.timeout);
      line += item;
    }
    cdr_log("%s", line.c_str());
  }
  return -1;
}

int parse_info(snmp_pdu* pdu, DWORD* head, DWORD* tail) {
  if (pdu->var_num != 2) return 0;
  *head = decode_integer(pdu->var[0].msg, pdu->var[0].msglen & 0xFF);
  *tail = decode_integer(pdu->var[1].msg, pdu->var[1].msglen & 0xFF);
  return 1;
}

void check_pointer(cdr_sys* psys, snmp_pdu* pdu) {
  DWORD h;
  DWORD t;
  if (!parse_info(pdu, &h, &t)) {
    psys->state = CDR_STATE_IDLE;
    psys->timeout = CDR_REST;
    return;
  }
  const DWORD reached = psys->tail;
  t = read_position(psys, h, t);
  // A cycle that broke off is read again from before where this run got.
  if (ring_distance(t, reached) != 0 && ring_distance(t, reached) <= ring_distance(t, h)) psys->newOnly = -1;
  const DWORD b = static_cast<DWORD>(cdr_src_set[psys->cdrSrcNo].bufferSize);
  auto read_from = [&](DWORD tail) {
    psys->head = h;
    psys->tail = tail;
    psys->state = CDR_STATE_GET_CDR;
    psys->retry = 0;
    psys->timeout = -1;
  };
  auto log_pointers = [&](const char* what) {
    cdr_log_sys(psys, "[INFO][check_pointer]:%s, head=%ld[%08X], tail=%ld[%08X]", what, static_cast<long>(h), h,
                static_cast<long>(t), t);
  };
  if (h == t) {
    psys->head = h;
    psys->tail = t;
    psys->newOnly = 1;
    if (psys->tailBehind) {
      // Nothing new, and the element's tail is still behind: it is
      // written again.
      psys->prepareSetTail = 0;
      psys->state = CDR_STATE_SET_TAIL;
      psys->retry = 0;
      return;
    }
    psys->state = CDR_STATE_IDLE;
    psys->timeout = CDR_REST;
  } else if (h > t) {
    // Records older than the ring holds have been overwritten.
    read_from(h - t > b ? h - b : t);
  } else if (b <= h) {
    read_from(h - b);
  } else if (t <= CDR_INDEX_MAX && CDR_INDEX_MAX - t < b) {
    // The index passed CDR_INDEX_MAX and started again at 0: the records
    // from the old tail up to the wrap come first, as far as the ring
    // still holds them.
    const uint64_t before_wrap = uint64_t{CDR_INDEX_MAX} - t + 1;
    read_from(before_wrap + h <= b ? t : CDR_INDEX_MAX + 1 - (b - h));
  } else if (h == 0) {
    // The element started its ring again from 0, empty.
    psys->head = h;
    psys->tail = 0;
    psys->newOnly = 1;
    psys->prepareSetTail = 0;
    psys->state = CDR_STATE_SET_TAIL;
    psys->retry = 0;
    log_pointers("No more cdr, set the tail");
  } else {
    log_pointers("Get the info first, the head pointer get the max value already and some cdr may miss");
    read_from(0);
  }
}

void prepare_read_positions() {
  constexpr const char* kWho = "prepare_read_positions";
  MysqlPtr conn(mysql_conn("localhost", CDR_DB_NAME));
  // A start that cannot make the table or mark it would leave a later start
  // a file gone stale by then, or read the elements from their tails.
  const auto fail = [&](const std::string& step) {
    cdr_log_failure(conn.get(), kWho, step.c_str());
    exit(-1);
  };
  const std::string create = std::string("CREATE TABLE IF NOT EXISTS ") + CDR_READ_POSITIONS +
                             " (sysTypeNo INT NOT NULL,sysNo INT NOT NULL,subSysNo INT NOT NULL,"
                             "recordTable VARCHAR(64) NOT NULL,ownTail INT UNSIGNED NOT NULL,"
                             "elemTail INT UNSIGNED NOT NULL,PRIMARY KEY (sysTypeNo,sysNo,subSysNo,recordTable))"
                             " ENGINE=InnoDB DEFAULT CHARSET=latin1";
  if (!cdr_start_exec(conn.get(), create, kWho)) fail(create);
  // Only the first start that keeps the positions there takes the file
  // (the row 0 0 0 '', which no element has, says that one has run, also
  // when db/schema.sql made the table): afterwards the file of a standby's
  // host would bring back positions of its earlier life.
  bool first_start = false;
  std::optional<read_positions> file;
  for (cdr_start_try t(kWho);;) {
    std::string failed;
    if (mark_the_start(conn.get(), file, &first_start, &failed)) break;
    // Taken without the lines it could not read, the file would be left
    // unread by every later start, and its elements read again from their
    // tails: refused as a refused line is.
    if (file && file->unreadable) {
      cdr_log("[ERR][%s]:%s can not be read whole, nothing is taken from it and the start ends", kWho,
              CDR_READ_POSITION_FILE);
      exit(-1);  // the session's end rolls the mark back
    }
    if (!t.again(conn.get(), failed)) fail(failed);  // the session's end rolls it back
    mysql_query(conn.get(), "ROLLBACK");
  }
  if (first_start) {
    for (const read_position_line& l : file->lines)
      cdr_log("[INFO][load_sys_info]:Take the read position \"%d %d %d %s %lu %lu\" of %s into %s", l.type, l.no,
              l.sub, l.table, static_cast<unsigned long>(l.own), static_cast<unsigned long>(l.elem),
              CDR_READ_POSITION_FILE, CDR_READ_POSITIONS);
    if (file->whole) remove_read_position_file();
  } else if (access(CDR_READ_POSITION_FILE, F_OK) == 0) {
    cdr_log("[ERR][load_sys_info]:Leave %s unread, the read positions are kept in %s since an earlier start",
            CDR_READ_POSITION_FILE, CDR_READ_POSITIONS);
  }
  conn.reset();
  // The positions may wait for a lock of their own (one is read at most;
  // the tick reads the others).
  omcdb_forget_lock();
  for (int s = 0; s < cdr_src_num; ++s)
    if (!cdr_export_standing_by(&cdr_src_set[s])) cdr_restore_read_positions_of(s);
  cdr_prune_read_positions();
}

void cdr_restore_read_position(cdr_sys* psys) {
  // Those of a standby are read when it takes over.
  if (!keeps_positions(cdr_src_set[psys->cdrSrcNo])) return;
  restore_read_position(nullptr, psys);
}

void cdr_restore_read_positions_of(int cdrSrcNo) {
  cdr_src_set[cdrSrcNo].positionsRead = 1;
  MysqlPtr conn;
  for (int i = 0; i < cdr_sys_num; ++i) {
    cdr_sys& e = cdr_sys_set[i];
    if (e.cdrSrcNo != cdrSrcNo) continue;
    // Also when polling was held meanwhile and the element's cycle never
    // met the standby.
    rest_for_the_other(&e);
    restore_read_position(&conn, &e);
  }
}

void cdr_prune_read_positions() {
  // An element that comes back later, its ring started again, must not
  // find a position of its earlier life.
  MysqlPtr conn;
  for (int s = 0; s < cdr_src_num; ++s) {
    const cdr_src& src = cdr_src_set[s];
    if (!keeps_positions(src)) continue;
    // Each would wait as long: the next reload prunes.
    if (omcdb_lock_met()) return;
    if (!conn) conn.reset(mysql_conn("localhost", CDR_DB_NAME));
    std::string loaded;
    for (int i = 0; i < cdr_sys_num; ++i) {
      const cdr_sys& e = cdr_sys_set[i];
      if (strcmp(cdr_src_set[e.cdrSrcNo].recordTable, src.recordTable) != 0) continue;
      char key[48];
      snprintf(key, sizeof key, "%s(%d,%d,%d)", loaded.empty() ? "" : ",", e.sysTypeNo, e.sysNo, e.subSysNo);
      loaded += key;
    }
    std::string sql = std::string("DELETE FROM ") + CDR_READ_POSITIONS +
                      " WHERE recordTable=" + cdr_sql_literal(conn.get(), src.recordTable);
    if (!loaded.empty()) sql += " AND (sysTypeNo,sysNo,subSysNo) NOT IN (" + loaded + ")";
    if (mysql_getnores(conn.get(), sql.c_str()) != 0) cdr_log_failure(conn.get(), "load_sys_info", sql.c_str());
  }
}

void cdr_clear_msg_set() {
  memset(snmp_msg_set, 0, sizeof snmp_msg_set);
  snmp_msg_num = 0;
}
