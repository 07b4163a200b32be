// OMC database routines: connections that never give up, statement
// wrappers with a daily MySQL error log, serious alarms for the server's
// storage failures, the exit log and the daily CDR log.
//
// The account (user, password, optionally socket) is read from the MySQL
// option file $OMC_DB_CNF (default /usr/local/omc/bin/conf/omcdb.cnf),
// group [omcdb]. Every session runs with sql_mode='' and latin1.
#pragma once

#include <mysql.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

inline constexpr const char* OMC_LOG_DIR = "/usr/local/omc/log";
inline constexpr const char* OMC_EXIT_LOG = "/usr/local/omc/log/exit_code.log";
inline constexpr const char* OMC_CONF_FILE = "/usr/local/omc/bin/conf/omcd.conf";
inline constexpr const char* OMC_DB_CNF_DEFAULT = "/usr/local/omc/bin/conf/omcdb.cnf";
inline constexpr const char* OMC_DB_CNF_GROUP = "omcdb";

// Serious alarms raised for server errors carry this component code.
inline constexpr int OMC_ALARM_COMP_MYSQL = 2;

// Connects to db_name on hostname with the account above. Never returns
// nullptr: while the server is down or refuses the account it retries
// every two seconds (omcdb_set_sleep) and does not return, so a caller
// inside a host's tick stalls that tick until the server is back. Each
// failed attempt goes through CheckError.
MYSQL* mysql_conn(const char* hostname, const char* db_name);
// One attempt as mysql_conn makes it, with nothing logged or alarmed:
// nullptr when the server cannot be reached now.
MYSQL* mysql_try_conn(const char* hostname, const char* db_name);
// Sessions opened from now on (mysql_conn, mysql_try_conn and the alarm's)
// wait at most `seconds` for a lock (lock_wait_timeout for tables, the
// server's global read lock and metadata, innodb_lock_wait_timeout for
// rows); the wait then fails with ER_LOCK_WAIT_TIMEOUT. 0, as at the
// start, leaves the server's settings. A process that bounds its waits so
// also keeps the alarms a lock refused (insertSeriousAlarmLog).
void omcdb_set_lock_wait(unsigned seconds);
// Whether `err` says that a lock held elsewhere refused the statement: the
// wait for it ran out (the server gives ER_LOCK_WAIT_TIMEOUT for a table
// lock, a metadata lock, the global read lock and a row alike) or the
// server broke a deadlock (ER_LOCK_DEADLOCK, the transaction rolled back).
bool omcdb_lock_error(unsigned err);
// Whether a statement has been refused so since omcdb_forget_lock(): one
// that failed through these routines, or one noted by its caller. A caller
// that bounds its time (the collector's tick) leaves what else could wait
// for a lock to a later call.
bool omcdb_lock_met();
// Notes the failure `err` of a statement run by other means, when it is a
// lock's.
void omcdb_note_lock(unsigned err);
void omcdb_forget_lock();
// nullptr when the statement or its result fails; CheckError has then run
// and, for an error with a number, the statement went to the daily MySQL
// log.
MYSQL_RES* mysql_getres(MYSQL* conn, const char* strsql);
// Runs a statement that returns rows and hands each row to `each` as it
// comes from the server, never holding the whole result (mysql_use_result).
// A failure, of the statement or while its rows are read, is logged and
// alarmed as mysql_getres does; the result is then -1, else 0.
int mysql_getrows(MYSQL* conn, const char* strsql,
                  const std::function<void(MYSQL_ROW row, const unsigned long* lengths, unsigned columns)>& each);
int mysql_getnores(MYSQL* conn, const char* strsql);
int mysql_tblCpy(MYSQL* conn, const char* dstName, const char* srcName);
// When *conn no longer answers a ping, closes it and puts in its place a
// new connection to database `mysql` on localhost, whatever database the
// old one had (qualify table names); waits like mysql_conn.
void CheckMysqlConnect(MYSQL** conn);
// The connection's last error number (0: none). For the server's storage
// errors (disk full, write error, table full, crashed or corrupt tables)
// it first inserts an alarm row into OMC_PUB.sysAlarmLog through
// insertSeriousAlarmLog, so it can block as long as the server is down and
// can end the process (getOmcSysNo_pri).
int CheckError(MYSQL* myconn);
// The serious alarm code (component OMC_ALARM_COMP_MYSQL) of a server error
// number: 1 to 6 for the storage errors above, 0 for any other.
int mysql_error_alarm_code(int mysql_errno_value);
// What mysql_getres and mysql_getnores do with a statement that failed on
// conn: CheckError, then, for an error with a number, the statement's error
// block in the daily MySQL log.
void mysql_report_failure(MYSQL* conn, const char* strsql);
// Inserts the alarm over a connection of its own to OMC_PUB on localhost:
// the connection is tried every two seconds until the server answers (it
// never gives up on that); an insert the server refuses (a read-only
// server, for one) is logged and not tried again. Reads omcSysNo from
// omcd.conf first (getOmcSysNo_pri). In a process that bounds its lock
// waits (omcdb_set_lock_wait), an alarm whose insert a lock refused, or
// that comes while omcdb_lock_met() (its insert would wait as long again),
// is kept with the time it was raised, up to OMC_KEPT_ALARMS of them, for
// omcdb_write_kept_alarms.
void insertSeriousAlarmLog(int compCode, int alarmCode);
// The same; false when the server refused the row for another reason than
// a lock, so that a caller can raise it again later.
bool omc_insert_alarm(int compCode, int alarmCode);
inline constexpr int OMC_KEPT_ALARMS = 64;
// The alarms kept, oldest first, inserted over one connection until a lock
// refuses one (the rest wait for the next call; one refused otherwise is
// logged and goes); their rows carry the time they were raised. Returns how
// many are still kept.
int omcdb_write_kept_alarms();
int omcdb_kept_alarms();
// Sets *sysNo from omcSysNo in OMC_CONF_FILE (left as it was when the key
// is missing) and returns 1. When the file cannot be opened it ends the
// process with status 1, after a line in the exit log.
int getOmcSysNo_pri(int* sysNo);

// Reads a configuration file of key=value lines the way the OMC's programs
// do: the first 4096 octets only; a line counts when a line end closes it,
// when it is shorter than 512 characters and neither empty nor a '#'
// comment; up to 32 counted lines. `each` gets the key (the text before the
// first '=') and the value (up to the next '=' or the line end) of every
// counted line that has a '='; blanks are kept. False when the file cannot
// be opened (errno tells why).
bool omc_read_conf(const char* path,
                   const std::function<void(const std::string& key, std::string_view value)>& each);
void print_mysql_err(MYSQL* myconn);

void Print(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void PrintTime();
void PrintEndDash();
void PrintSQL(const char* strsql);
void PrintError(MYSQL* myconn);
void exitLog(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void cdr_log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Owners for the client library's handles.
struct MysqlCloser {
  void operator()(MYSQL* m) const { mysql_close(m); }
};
struct MysqlResFreer {
  void operator()(MYSQL_RES* r) const { mysql_free_result(r); }
};
using MysqlPtr = std::unique_ptr<MYSQL, MysqlCloser>;
using MysqlResPtr = std::unique_ptr<MYSQL_RES, MysqlResFreer>;

// The wait between connection attempts; tests install their own, nullptr
// restores sleep(3). Times of day come from the platform clock
// (plat/common/clock.h).
void omcdb_set_sleep(void (*sleep_seconds)(unsigned seconds));
