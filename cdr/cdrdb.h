// The collector's export scheduler: a wall-clock-aligned quarter-hour clock,
// the export of the hourly record tables every 15, 30 or 60 minutes (a CSV
// file written by the MySQL server, or the version-1 report for version-1
// sources of type 320; the exports themselves are in cdr_export.h), the
// empty-file alarm and short-message notices, and the hourly clearing of
// old records.
//
// cdrdb_init runs once, last in cdr_init; cdrdb_timer on every collector
// tick. Both machines take one small step per call, so one call never runs
// more than one export statement or one delete.
#pragma once

#include <vector>

#include "cdr.h"
#include "cdr_export.h"

inline constexpr int CDR_QUARTERS_A_DAY = 96;
// Table names a clearing batch holds: the hourly tables of every source.
// A pass with more tables takes them in further batches, in name order.
inline constexpr int CDR_MAX_CLEAR_TABLES = CDR_MAX_SRC * 24;
inline constexpr int CDR_CLEAR_TABLE_NAME = 65;  // a MySQL name has up to 64 characters
inline constexpr int CDR_MAX_NOTE_SYS = 32;
inline constexpr int CDR_MAX_MSISDN = 4;
inline constexpr int CDR_MSISDN_TEXT = 32;
inline constexpr int CDR_TIME_CONDITION = 256;  // room of get_time_condition's condition
inline constexpr int CDR_TIME_TABLE = 64;       // room of its file date
inline constexpr int CDR_EXPORT_DELAY = 60;     // seconds after the boundary, exceeded
inline constexpr int CDR_CLEAR_DELAY = 300;     // seconds after the full hour, exceeded
inline constexpr int CDR_ALARM_COMP_EXPORT = 3; // component code of the empty-file alarm

// The columns of the hourly tables that mark a row's export: its state
// (new, claimed by an export under way, exported) and the claim number of
// the export that took it, with an index over both, so that finding the new
// rows of a large table reads only them. They are not the record's columns:
// the collector's statements leave them to their defaults.
inline constexpr const char* CDR_EXPORT_MARK = "exportState";
inline constexpr const char* CDR_EXPORT_MARK_COLUMN = "exportState TINYINT DEFAULT '0' NOT NULL";
inline constexpr const char* CDR_EXPORT_CLAIM = "exportClaim";
inline constexpr const char* CDR_EXPORT_CLAIM_COLUMN = "exportClaim BIGINT UNSIGNED DEFAULT '0' NOT NULL";
inline constexpr const char* CDR_EXPORT_INDEX = "exportMark (exportState,exportClaim)";
inline constexpr int CDR_ROW_NEW = 0;
inline constexpr int CDR_ROW_CLAIMED = 1;
inline constexpr int CDR_ROW_EXPORTED = 2;

struct _cdr_file_mng {
  int time_instance;           // quarter of the day, 0-95
  int cur_generate_timeout;    // quarters counted towards the next export
  int generate_timeout;        // quarters per export: 1, 2 or 4
  char sending_dir[128];       // exported files are copied here
  int backup_flag;             // 1: copy to sending_dir
  int state;                   // export state 0-4
  unsigned prepare_time;
  unsigned start_time;
  int cdr_src_index;           // source being exported
  char last_create_file[256];  // path of the last file written
};

struct _table_mng {
  int state;  // clearing state 0-3
  int table_count;
  int cur_table_index;
  char table_name[CDR_MAX_CLEAR_TABLES][CDR_CLEAR_TABLE_NAME];
  unsigned prepare_time;
  unsigned start_time;
};

// Who hears of an empty export of a network-element type.
struct _sms_note_sys {
  int sysTypeNo;
  char sysTypeName[32];
  int need_alarm;
  int need_sms;
  int msisdn_count;
  char msisdn[CDR_MAX_MSISDN][CDR_MSISDN_TEXT];
};

extern _cdr_file_mng cdr_file_mng;
extern _table_mng table_mng;
extern _sms_note_sys sms_note_sys[CDR_MAX_NOTE_SYS];
extern int sms_note_sys_count;

// Notes `path` as the last file written; a path that does not fit the
// record is not noted.
void cdr_note_created_file(const char* path);

void cdrdb_init();
// Gives the 24 hourly tables of psrc what they lack of the definition's
// columns (a field added to the definition since the table was made) and
// of the collector's own (the key, srcCode), and so the copy tables of an
// MSC source with those copies on (and the roaming copy its mcc and mnc)
// (CDR_DB.cdrFromMSCSend with the roaming copy, OMC_PUB.mt_sms_cdr with
// MTSMSCharge), and the hourly tables the export columns and their index
// (after cdr_clock_init). A table made
// by a build that had no export mark gets it with the rows that build had
// exported marked exported: those whose release time lies in the table's
// hour and in a window whose file (<csvPath>/<recordTable>_<window>.csv,
// named as get_time_condition names it) is there. Ends the process when a
// table cannot be changed, naming the table (and the column).
void prepare_record_tables(const cdr_src* psrc);
// One step of the clock, the export machine and the clearing machine,
// after the alarms a lock kept (cdr_write_kept_alarms). A source whose
// csvPath another collector holds is not exported here (cdr_export_owner).
// The step waits for one lock held elsewhere at most (omcdb_lock_met):
// after a refusal, an export whose recovery met it, or the clearing of a
// table, is made again after CDR_SQL_RETRY_AFTER seconds.
void cdrdb_timer();

void cdr_clock_init();
// Seconds since the previous call (0 when the clock went back).
unsigned cdr_clock_timer();

// The window being exported (after cdr_clock_init, the interval just ended;
// windows are counted on the wall clock's local date and quarter) as
// "<time_field> >= '<start>' and
// <time_field> < '<end>'" (CDR_TIME_CONDITION) and the file date of its
// start (CDR_TIME_TABLE); returns the start's hour.
int get_time_condition(char* time_condition, const char* time_field, char* time_table);
// The hours of the tables whose new rows the export of that window takes
// besides those of its own table (`hour`, get_time_condition's): the hours
// past that no window to come reads (rows committed after their hour's
// last export, an hour repeated after the clock was set back).
std::vector<int> cdr_late_hours(int hour);
// The scheduler's last clock tick: the time of the export.
unsigned cdr_export_time();

// The empty-file check: 0 when no notice entry matches the file, else 1.
// The last export, when it failed, raised its alarm itself (whatever the
// notice entry): the check raises none again, and sends the notices.
int check_csv_file(const char* fileName);
// Queues the notice of an empty file to each receiver of entry `index`.
int insert_sm(int index, const char* fileName);
// The alarm code of an empty export of a network-element type.
int cdr_export_alarm_code(int sysTypeNo);

void get_parameter();
void read_sms_conf();
void get_tables();
void clear_table(const char* table_name);
