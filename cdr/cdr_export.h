// The collector's exports and their recovery: the new rows of a source's
// hourly tables into one file of csvPath (the server's CSV, or the
// version-1 report), its copy in the sending folder, and those rows marked
// exported. The scheduler (cdrdb.h) says which window and when. The code
// lies by concern: the exports (cdr_export.cpp), the file steps
// (cdr_export_files.h), the claims' rows and the fence
// (cdr_export_claims.h), the folder's lock (cdr_export_lock.h) and the
// recovery with the steps after a commit (cdr_export_recovery.h).
//
// What holds whatever happens between two steps (a kill, a power cut, a
// restart of the server, a second collector on the same database):
// - Every row is in exactly one file, and every file has exactly one copy
//   (with copying on). An export claims the new rows of its tables under a
//   claim number C drawn from the server, writes exactly those, and marks
//   exactly those exported in the transaction that claimed them, which also
//   writes C's row into CDR_EXPORT_CLAIMS.
// - A name never shows half a file, nor a file whose rows are not marked,
//   and an existing name (file or link) is never replaced.
// - Only regular files are taken in csvPath and the sending folder, which
//   others write, never through a link (lstat, O_NOFOLLOW); anything else
//   under a name the collector reads or gives is left alone, logged and
//   alarmed. A name given by rename is looked at after it, and anything
//   else that took the checked file's place goes back.
// - One collector at a time exports into a csvPath, recovers what was left
//   there and polls the elements of its sources: the one that holds the
//   folder's lock, a named lock of the database ("cdrExport.<MD5 of
//   csvPath>") held by one session of its own that never reconnects by
//   itself. Another collector on the database stands by for those sources
//   and takes over, recovering first, once the lock is free.
//
// The claim's life, written once. N is the file's name
// (<recordTable>_<window>.csv), S the sending folder. "Beside its name" is
// ".N.C" in csvPath for the file (".N.C.state-unknown" after a recovery
// could not read C) and ".N.T" in S for the copy (T: mkstemp's six
// characters). C's row says: fileName (csvPath/N), claimTime, fileSize (as
// written), sendingDir (S, "" when no copy is made) with sendingDev and
// sendingIno (which folder S was: another one mounted or made at its path
// is not it), copyTag (T of the copy owed, "" while none is beside its
// name).
//
//   state       what shows it                       the step that moves it on
//   claimed     rows 1 under C, no row; .N.C and    the export's COMMIT of the marks and the row,
//               .N.T being written, put on disk     the lock seen ours in its transaction
//                                                   -> committed; any failure rolls back
//                                                   (rows new) and removes them -> gone
//   committed   the row, rows 2 under C; .N.C,      .N.C renamed N, csvPath synced -> file
//               and .N.T whole beside its name      named
//   copy owed   the row; no whole .N.T beside its   a copy of the file (.N.C, or N of the
//               name (copyTag "", or .N.T gone      row's size) as .N.T', synced, its tag
//               while .N.C is there)                written and committed -> committed or
//                                                   file named
//   file named  the row; no .N.C; .N.T whole        .N.T renamed S/N (N itself may be gone:
//                                                   the copy is whole by its size), S synced,
//                                                   the row deleted -> forgotten
//   copy named  the row; no .N.C; .N.T gone (or     the row deleted -> forgotten
//               no copy owed)
//   forgotten   no row; rows 2 under C              -
//
// Every step after the commit runs in the fence: a transaction that holds
// C's row (SELECT ... FOR UPDATE, so that the recovery of a collector that
// takes the folder meanwhile waits for it) and sees the folder's lock held
// by this collector's live lock session. A collector without it touches no
// file of the folder. A step is committed before the next is taken, so a
// stop at any instant leaves a state of the table, and the row says what
// is owed before any name is given. After a file step fails (a rename
// that finds its file gone, a swap), the fence is checked again in the
// same transaction before a copy is made again or a file given another
// name. .N.T gone at its rename, under the fence, was taken by another
// hand (only the holder of the lock and the row names or removes copies):
// copyTag "" is committed and a copy made again beside its name, for the
// next recovery; gone at the look, it had its name (the sending side takes
// copies away, also the instant they have their names: a missing name
// proves nothing).
//
// Beside its life, a recovery finds:
//   unread      C's row (or its rows) cannot be read: .N.C is kept as
//               .N.C.state-unknown, its copies stay, looked at again later
//   unrecorded  rows 2 under C without a row, or a row of an earlier build
//               (no fileSize): the row is written from the disk (the copy
//               of the same bytes as the file beside S's name, or "" while
//               .N.C is there or only a copy cut short is) and committed,
//               before any name; the file named and its copy neither
//               beside nor under its name (that row names no folder): left
//               for the operator, alarmed
//   folder away S missing, or another folder at its path: left, alarmed;
//               no export copies into that path meanwhile
//   file gone   a copy to be made, and the file gone from both its names:
//               left for the operator, alarmed
//   left alone  a name of C held by no regular file: logged, alarmed
// and a claim whose file lies in another folder than csvPath (set anew
// since) is left as it is, alarmed. The sweep of S keeps every copy a row
// owes (by name and tag), and names a whole copy of a file named in
// csvPath (a build before the claims' table named its file first). What an export that never committed
// left beside a name goes, unless claim 0 says it may be an earlier
// build's (kept visible), and a copy goes only when no row owes it.
#pragma once

#include <sys/types.h>

#include <string>

#include "cdr.h"

// The claims whose rows are marked exported while their file, or its copy,
// may not have its name yet: the claim's life above.
inline constexpr const char* CDR_EXPORT_CLAIMS = "CDR_DB.cdrExportClaim";

// Creates CDR_EXPORT_CLAIMS when the database has none yet, with its claim
// 0 that says since when it tells the claims, and gives one an earlier
// build made the columns it lacks; ends the process, naming the table,
// when it cannot.
void prepare_export_claims();

// Export one source's window (get_time_condition); 0 when the file took
// its name (and its copy, when copying is on), -1 otherwise, with the
// alarm of a failed export, whatever the notice settings of its source.
int create_csv(cdr_src* psrc);
int create_dat_for_qmt1(cdr_src* psrc);
// Whether the last of them committed its file (its rows marked exported:
// the file is delivered, now or by a later recovery), and that file's size
// as written.
bool cdr_export_written();
off_t cdr_export_size();
// Whether the last of them failed and raised its alarm.
bool cdr_export_alarmed();

// What exports of psrc that did not end left in csvPath and the sending
// folder, as above; nothing while another collector holds the folder.
void recover_exports(const cdr_src* psrc);

// Whether this collector exports psrc: it holds the lock of the folder, or
// takes it now. Either way what exports left there is recovered first: of
// psrc, or of every source of the folder when the lock is taken now. A
// source another collector exports is said once in the CDR log, and again
// when this one takes over.
bool cdr_export_owner(const cdr_src* psrc);
// Tries, once a second, to take the folders of the sources another
// collector exported so far: a standby takes over soon after the first
// stops, not only at its next export.
void cdr_export_watch();
// Whether psrc's folder was another collector's at the last look (or its
// lock could not be taken): this one then neither polls psrc's elements
// nor exports psrc.
bool cdr_export_standing_by(const cdr_src* psrc);

// Whether a regular file has that name (a link is none, whatever it
// points at).
bool cdr_file_exists(const std::string& path);
