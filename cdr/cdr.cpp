#include "cdr.h"

#include <arpa/inet.h>
#include <strings.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "cdr_fields.h"
#include "cdr_poll.h"
#include "cdr_store.h"
#include "cdrdb.h"
#include "clock.h"
#include "omcDbLib.h"

cdr_src cdr_src_set[CDR_MAX_SRC];
int cdr_src_num;
cdr_sys cdr_sys_set[CDR_MAX_SYS];
int cdr_sys_num;

int omcSysNo = -1;
int smlog_decode_flag;
int mt_sms_charge_flag;
int nrtrde_flag;
int wsms_enable_flag;
char local_mcc[8];
char local_mnc[8];
unsigned prev_time;
unsigned curr_time;

namespace {

// Elements refused so far: the list is read again every minute, and each is
// named in the log once.
struct refused_sys {
  int type, no, sub;
};
refused_sys refused[CDR_MAX_SYS];
int refused_num;

// While cdr_init runs: a statement a lock refuses is tried again there
// (cdr_start_statement), where the tick leaves it to a later one.
bool starting;
// The reload of the system list failed, and its alarm was raised.
bool reload_alarmed;

bool refuse_once(int type, int no, int sub) {
  for (int i = 0; i < refused_num; ++i)
    if (refused[i].type == type && refused[i].no == no && refused[i].sub == sub) return false;
  if (refused_num < CDR_MAX_SYS) refused[refused_num++] = {type, no, sub};
  return true;
}

}  // namespace

// ---------------------------------------------------------------- statements

void cdr_log_failure(MYSQL* conn, const char* who, const char* text) {
  cdr_log("[ERR %d][%s]:%s\n", static_cast<int>(mysql_errno(conn)), who, text);
}

void cdr_log_sys(const cdr_sys* psys, const char* fmt, ...) {
  char text[CDR_LOG_TEXT];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  cdr_log("%s, %d-%d-%d", text, psys->sysTypeNo, psys->sysNo, psys->subSysNo);
}

MysqlResPtr cdr_query(MYSQL* conn, const char* sql, const char* who) {
  MysqlResPtr res(mysql_getres(conn, sql));
  if (!res) cdr_log_failure(conn, who, sql);
  return res;
}

bool cdr_start_try::again(MYSQL* conn, const std::string& sql) {
  const unsigned err = mysql_errno(conn);
  if (!omcdb_lock_error(err)) {
    failed_ = true;
    return false;
  }
  // A start bounds no wait as a tick does: its alarm is tried at once,
  // and one a lock kept is tried again while the start waits.
  omcdb_forget_lock();
  if (refused_++ == 0 || sql != sql_) {
    sql_ = sql;
    cdr_log("[ERR %u][%s]:%s, tried again until the lock is let go: %s\n", err, who_, mysql_error(conn), sql.c_str());
    insertSeriousAlarmLog(OMC_ALARM_COMP_MYSQL, cdr_storage_alarm_code(err));
  } else {
    cdr_write_kept_alarms();
  }
  return true;
}

cdr_start_try::~cdr_start_try() {
  if (refused_ == 0) return;
  if (!failed_) cdr_log("[INFO][%s]:the lock is let go after %d refusals: %s\n", who_, refused_, sql_.c_str());
  // What follows in the start may wait for a lock of its own.
  omcdb_forget_lock();
}

void cdr_write_kept_alarms() {
  static std::optional<time_t> refused_at;  // of the last try, while some are left
  if (omcdb_kept_alarms() == 0) return;
  const time_t now = omc_monotonic();
  if (refused_at && now - *refused_at < CDR_SQL_RETRY_AFTER) return;
  refused_at.reset();
  if (omcdb_write_kept_alarms() > 0) refused_at = now;
}

MysqlResPtr cdr_start_query(MYSQL* conn, const std::string& sql, const char* who) {
  MysqlResPtr res;
  cdr_start_try t(who);
  while (!(res = MysqlResPtr(mysql_getres(conn, sql.c_str()))) && t.again(conn, sql)) {
  }
  if (!res) cdr_log_failure(conn, who, sql.c_str());
  return res;
}

bool cdr_start_exec(MYSQL* conn, const std::string& sql, const char* who) {
  cdr_start_try t(who);
  while (mysql_getnores(conn, sql.c_str()) != 0)
    if (!t.again(conn, sql)) return false;
  return true;
}

// ---------------------------------------------------------------- checks

bool cdr_is_table_name(const char* name) {
  return cdr_is_sql_name(name) && strlen(name) < static_cast<size_t>(CDR_TABLE_NAME);
}

bool cdr_is_plain_path(const char* path, size_t room) {
  std::string_view p(path);
  if (p.empty() || p[0] != '/' || p.size() >= room) return false;
  if (p.find_first_of("'\"`") != std::string_view::npos) return false;
  for (size_t from = 0; from <= p.size();) {
    size_t slash = p.find('/', from);
    if (slash == std::string_view::npos) slash = p.size();
    if (p.substr(from, slash - from) == "..") return false;
    from = slash + 1;
  }
  return true;
}

const char* cdr_path_refusal(const char* path, size_t room) {
  if (cdr_is_plain_path(path, room)) return nullptr;
  // Told apart, since a long path is a setting to shorten, not a fault in it.
  static char too_long[48];
  if (path[0] == '/' && strlen(path) >= room) {
    snprintf(too_long, sizeof too_long, "longer than %zu characters", room - 1);
    return too_long;
  }
  return "not an absolute path without quotes or '..'";
}

namespace {

constexpr const char* kStarting = "cdrGatherer is starting ......";
constexpr int kStatusTextMax = 255;  // detailStat text kept
constexpr int kStatusAt = 52;        // the two status digits are at 52 and 53

// Copies at most room - 1 characters.
void copy_text(char* to, size_t room, std::string_view from) {
  snprintf(to, room, "%.*s", static_cast<int>(from.size() < room ? from.size() : room - 1), from.data());
}

// The connection of the definition being loaded, and the statement of it
// that a lock refused (the load is then made again).
MYSQL* definition_conn;
std::string definition_locked;

void collector_definition_failed(cdr_def_failure what, const std::string& text) {
  if (what == cdr_def_failure::query && omcdb_lock_error(mysql_errno(definition_conn))) {
    definition_locked = text.substr(text.find(':') + 1);
    definition_locked.erase(definition_locked.find_last_not_of('\n') + 1);
    return;
  }
  cdr_log("%s", text.c_str());
  exit(-1);
}

// The names of a cdrSource row that go into SQL and paths.
struct source_name {
  int column;
  const char* name;
  bool path;
};
constexpr source_name kSourceNames[] = {{5, "recordTable", false}, {6, "defineTable", false}, {7, "csvPath", true}};

// The first name of a source row that may not be used, or nullptr when all
// may, with why in `why`. `lengths` tells a value holding NUL from a
// shorter one.
const source_name* unusable_name(MYSQL_ROW row, const unsigned long* lengths, const char** why) {
  for (const source_name& n : kSourceNames) {
    const char* v = row[n.column];
    const bool whole = v && strlen(v) == lengths[n.column];
    if (n.path) {
      *why = !whole ? "not an absolute path without quotes or '..'" : cdr_path_refusal(v, CDR_PATH);
    } else {
      *why = whole && cdr_is_table_name(v) ? nullptr : "not a table name";
    }
    if (*why != nullptr) return &n;
  }
  return nullptr;
}

// Parses an OID text into sub-identifiers without cutting the text.
BYTE parse_oid(const char* text, DWORD* oid) {
  char scratch[CDR_OID_TEXT];
  copy_text(scratch, sizeof scratch, text);
  return str2oid(scratch, oid, CDR_OID_PARSE_MAX);
}

int number_of(std::string_view value) { return atoi(std::string(value).c_str()); }

}  // namespace

// ---------------------------------------------------------------- start-up

void cdr_init() {
  omcdb_set_lock_wait(CDR_LOCK_WAIT);
  omcdb_forget_lock();
  starting = true;
  reload_alarmed = false;
  puts(kStarting);
  cdr_log("%s", kStarting);
  load_cdr_info();
  load_sys_info();
  prev_time = curr_time = static_cast<unsigned>(omc_time());
  initNRConf();
  initWSMSConf();
  getConfFromDB();
  getOmcSysNo(&omcSysNo);
  if (omcSysNo != 0 && omcSysNo != 1) {
    cdr_log("[ERR][cdr_init]:Fail to get the omcSysNo\n");
    fflush(stdout);
    exit(-1);
  }
  cdr_store_init();
  cdrdb_init();
  starting = false;
}

BYTE str2oid(char* str, DWORD* array, BYTE max) {
  BYTE count = 0;
  char* piece = str;
  for (char* p = str; *p && count < max; ++p) {
    if (*p != '.') continue;
    *p = '\0';
    // An empty piece is not stored and the piece does not move on, so the
    // rest of the text is lost with it.
    if (*piece) {
      array[count++] = static_cast<DWORD>(atoi(piece));
      piece = p + 1;
    }
  }
  if (*piece) array[count++] = static_cast<DWORD>(atoi(piece));
  return count;
}

void load_cdr_info() {
  MysqlPtr conn(mysql_conn("localhost", CDR_DB_NAME));
  char sql[512];
  snprintf(sql, sizeof sql,
           "SELECT oid,bufSize,headOid,tailOid,port,recordTable,defineTable,csvPath,backupMax,version,"
           "sysTypeNo FROM %s.cdrSource where isEnable > 0 group by defineTable",
           CDR_DB_NAME);
  MysqlResPtr res = cdr_start_query(conn.get(), sql, "load_cdr_info");
  if (!res) exit(-1);
  conn.reset();
  cdr_src_num = 0;
  cdr_sys_num = 0;
  refused_num = 0;
  memset(cdr_src_set, 0, sizeof cdr_src_set);
  memset(cdr_sys_set, 0, sizeof cdr_sys_set);
  cdr_clear_msg_set();
  memset(&sql_comm_buffer, 0, sizeof sql_comm_buffer);

  while (MYSQL_ROW row = mysql_fetch_row(res.get())) {
    int sysTypeNo = atoi(cdr_text(row[10]));
    const char* why = nullptr;
    if (const source_name* bad = unusable_name(row, mysql_fetch_lengths(res.get()), &why)) {
      cdr_log("[ERR][load_cdr_info]:Skip the CDR SOURCE of sysTypeNo=%d, %s=%s is %s", sysTypeNo, bad->name,
              cdr_text(row[bad->column]), why);
      continue;
    }
    cdr_src& src = cdr_src_set[cdr_src_num];
    copy_text(src.dataPotOid, sizeof src.dataPotOid, cdr_text(row[0]));
    copy_text(src.headPotOid, sizeof src.headPotOid, cdr_text(row[2]));
    copy_text(src.tailPotOid, sizeof src.tailPotOid, cdr_text(row[3]));
    src.headOidLen = parse_oid(src.headPotOid, src.headOid);
    src.tailOidLen = parse_oid(src.tailPotOid, src.tailOid);
    src.dataOidLen = parse_oid(src.dataPotOid, src.dataOid);
    src.bufferSize = atoi(cdr_text(row[1]));
    src.port = atoi(cdr_text(row[4]));
    src.version = atoi(cdr_text(row[9]));
    src.sysTypeNo = sysTypeNo;
    copy_text(src.recordTable, sizeof src.recordTable, row[5]);
    copy_text(src.defineTable, sizeof src.defineTable, row[6]);
    copy_text(src.csvPath, sizeof src.csvPath, row[7]);
    load_cdr_def(&src);
    cdr_log("[INFO][load_cdr_info]:CDR SOURCE[%d], sysTypeNo=%d, dataOid[%d]=%s, headOid[%d]=%s, tailOid[%d]=%s, "
            "recordTable=%s, defineTable=%s, csvPath=%s, version=%d",
            cdr_src_num, src.sysTypeNo, src.dataOidLen, src.dataPotOid, src.headOidLen, src.headPotOid,
            src.tailOidLen, src.tailPotOid, src.recordTable, src.defineTable, src.csvPath, src.version);
    if (++cdr_src_num >= CDR_MAX_SRC) {
      cdr_log("[ERR][load_cdr_info]:There are too mang CDR SOURCE");
      break;
    }
  }
}

void load_cdr_def(cdr_src* psrc) {
  MysqlPtr conn(mysql_conn("localhost", CDR_DB_NAME));
  definition_conn = conn.get();
  // A query of the definition that a lock refused loads it again whole.
  for (cdr_start_try t("load_cdr_def");;) {
    definition_locked.clear();
    memset(&psrc->define, 0, sizeof psrc->define);
    cdr_load_definition(conn.get(), psrc->defineTable, false, &psrc->define, collector_definition_failed);
    if (definition_locked.empty()) break;
    t.again(conn.get(), definition_locked);
  }
  definition_conn = nullptr;
  create_record_table(psrc, conn.get());
}

void create_record_table(cdr_src* psrc, MYSQL* pCdrConn) {
  // The decoder's columns and the export columns with their index; tables
  // that exist are given what they lack by prepare_record_tables, once the
  // export schedule is known.
  std::string columns = cdr_temp_columns(psrc->define, false);
  columns.insert(columns.rfind("PRIMARY KEY"),
                 std::string(CDR_EXPORT_MARK_COLUMN) + "," + CDR_EXPORT_CLAIM_COLUMN + ",");
  columns.insert(columns.rfind(");"), std::string(",KEY ") + CDR_EXPORT_INDEX);
  for (int hour = 0; hour < 24; ++hour) {
    char head[128];
    snprintf(head, sizeof head, "CREATE TABLE IF NOT EXISTS %s.%s_%02d (", CDR_DB_NAME, psrc->recordTable, hour);
    std::string sql = head + columns;
    if (!cdr_start_exec(pCdrConn, sql, "create_record_table")) {
      cdr_log("[ERR][create_record_table]:Fail to create table '%s.%s_%02d'\n%s", CDR_DB_NAME, psrc->recordTable,
              hour, sql.c_str());
      exit(-1);
    }
  }
}

namespace {

// The elements of OMC_PUB.sysInfo not yet known, each with the position an
// earlier run kept for it. A list that cannot be read ends the start; in a
// running collector it keeps the elements known (alarmed once until a
// reload reads it again) and is read again at the next reload. False then.
bool add_new_systems() {
  MysqlPtr conn(mysql_conn("localhost", CDR_DB_NAME));
  const char* sql = "SELECT sysTypeNo,sysNo,subSysNo,ip FROM OMC_PUB.sysInfo";
  constexpr const char* kWho = "load_sys_info";
  MysqlResPtr res = starting ? cdr_start_query(conn.get(), sql, kWho) : cdr_query(conn.get(), sql, kWho);
  if (!res && starting) exit(-1);
  if (!res) {
    cdr_log("[ERR][load_sys_info]:Keep the %d systems known, the list is read again in %u seconds\n", cdr_sys_num,
            CDR_RELOAD_SYS_EVERY);
    if (!std::exchange(reload_alarmed, true))
      insertSeriousAlarmLog(OMC_ALARM_COMP_MYSQL, cdr_storage_alarm_code(mysql_errno(conn.get())));
    return false;
  }
  reload_alarmed = false;
  conn.reset();
  while (MYSQL_ROW row = mysql_fetch_row(res.get())) {
    int type = atoi(cdr_text(row[0]));
    int no = atoi(cdr_text(row[1]));
    int sub = atoi(cdr_text(row[2]));
    // A known element is never changed, even when its address did.
    bool known = false;
    for (int i = 0; i < cdr_sys_num && !known; ++i)
      known = cdr_sys_set[i].sysTypeNo == type && cdr_sys_set[i].sysNo == no && cdr_sys_set[i].subSysNo == sub;
    if (known) continue;
    // Records are keyed by key_sys_id, a TINYINT: a number outside it would
    // be stored as its nearest bound and share the keys of another element.
    if (no < CDR_KEY_SYS_ID_MIN || no > CDR_KEY_SYS_ID_MAX) {
      if (refuse_once(type, no, sub))
        cdr_log("[ERR][load_sys_info]:Refuse the system, sysTypeNo=%d, sysNo=%d, subSysNo=%d, ip=%s: sysNo is "
                "out of the range of key_sys_id (%d to %d)",
                type, no, sub, cdr_text(row[3]), CDR_KEY_SYS_ID_MIN, CDR_KEY_SYS_ID_MAX);
      continue;
    }
    for (int s = 0; s < cdr_src_num; ++s) {
      if (cdr_src_set[s].sysTypeNo != type) continue;
      if (cdr_sys_num >= CDR_MAX_SYS) {
        cdr_log("[ERR][load_sys_info]: There are too many system");
        return true;
      }
      cdr_sys& sys = cdr_sys_set[cdr_sys_num++];
      memset(&sys, 0, sizeof sys);
      sys.cdrSrcNo = s;
      sys.sysTypeNo = type;
      sys.sysNo = no;
      sys.subSysNo = sub;
      copy_text(sys.ip, sizeof sys.ip, cdr_text(row[3]));
      sys.addr.remote_ip = inet_addr(sys.ip);
      sys.addr.remote_port = static_cast<uint16_t>(cdr_src_set[s].port);
      sys.addr.local_port = CDR_LOCAL_PORT;
      sys.maxVarNum = CDR_MAX_VAR_NUM;
      cdr_log("[INFO][load_sys_info]:Connect to system, sysTypeNo=%d, sysNo=%d, subSysNo=%d, ip=%s", type, no, sub,
              sys.ip);
      cdr_restore_read_position(&sys);
    }
  }
  return true;
}

}  // namespace

void load_sys_info() {
  if (add_new_systems()) cdr_prune_read_positions();
}

int getOmcStatus(int sysNo) {
  MysqlPtr conn(mysql_conn("localhost", "OMC_PUB"));
  char sql[128];
  snprintf(sql, sizeof sql, "SELECT detailStat FROM OMC_PUB.sysStat WHERE sysTypeNo=0 and sysNo=%d ", sysNo);
  MysqlResPtr res = cdr_query(conn.get(), sql, "getOmcStatus");
  if (!res) return -1;
  MYSQL_ROW row = mysql_fetch_row(res.get());
  if (!row) {
    cdr_log_failure(conn.get(), "getOmcStatus", (std::string("Find no row, ") + sql).c_str());
    return -1;
  }
  char stat[kStatusTextMax + 1];
  copy_text(stat, sizeof stat, cdr_text(row[0]));
  // A status text too short to hold the two digits allows no polling.
  if (strlen(stat) < kStatusAt + 2) {
    cdr_log("[ERR][getOmcStatus]:detailStat is shorter than %d characters, %s\n", kStatusAt + 2, sql);
    return -1;
  }
  return (stat[kStatusAt] - '0') * 16 + (stat[kStatusAt + 1] - '0');
}

// ---------------------------------------------------------------- configuration files

int getOmcSysNo(int* sysNo) {
  bool opened = omc_read_conf(CDR_OMCD_CONF, [&](const std::string& key, std::string_view value) {
    if (strcasecmp(key.c_str(), "omcSysNo") == 0) *sysNo = number_of(value);
  });
  if (!opened) {
    exitLog("cdrGatherer:getOmcSysNo, Can not open the omcd.conf");
    fflush(stdout);
    exit(1);
  }
  return 1;
}

int initNRConf() {
  bool opened = omc_read_conf(CDR_NR_CONF, [](const std::string& key, std::string_view value) {
    if (strcasecmp(key.c_str(), "MCC") == 0) copy_text(local_mcc, sizeof local_mcc, value);
    if (strcasecmp(key.c_str(), "MNC") == 0) copy_text(local_mnc, sizeof local_mnc, value);
    if (strcasecmp(key.c_str(), "Flag") == 0) nrtrde_flag = number_of(value);
  });
  if (!opened) {
    cdr_log("Fatal Error: The NR.conf does not exist!");
    exitLog("cdrGatherer:initNRConf,The NR.conf does not exist");
    fflush(stdout);
    exit(1);
  }
  return 1;
}

int initWSMSConf() {
  bool opened = omc_read_conf(CDR_WSMS_CONF, [](const std::string& key, std::string_view value) {
    if (strcasecmp(key.c_str(), "flag") == 0) wsms_enable_flag = number_of(value);
  });
  if (!opened) {
    cdr_log("Fatal Error: The welcomeSMS.conf does not exist!");
    wsms_enable_flag = 0;
  }
  return 1;
}

// ---------------------------------------------------------------- OMC-wide settings

void getConfFromDB() {
  MysqlPtr conn(mysql_conn("localhost", "OMC_PUB"));
  const char* sql = "SELECT pubVarValue FROM OMC_PUB.omcPubVarConf WHERE pubVarName='SMLOG_CONTENT_DECODE_FLAG'";
  MysqlResPtr res = cdr_start_query(conn.get(), sql, "getConfFromDB");
  if (!res) return;
  if (MYSQL_ROW row = mysql_fetch_row(res.get())) smlog_decode_flag = strcmp(cdr_text(row[0]), "Yes") == 0 ? 1 : 0;

  sql = "SELECT pubVarValue FROM OMC_PUB.omcPubVarConf WHERE pubVarName='MTSMSCharge'";
  res = cdr_start_query(conn.get(), sql, "cdr_init");
  if (!res) return;
  if (MYSQL_ROW row = mysql_fetch_row(res.get())) {
    const char* v = cdr_text(row[0]);
    mt_sms_charge_flag = *v && atol(v) > 0 ? 1 : 0;
  }
}
