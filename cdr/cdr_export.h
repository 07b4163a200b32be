// The collector's exports and their recovery: the new rows of a source's
// hourly tables into one file of csvPath (the server's CSV, or the
// version-1 report), its copy in the sending folder, and those rows marked
// exported. The scheduler (cdrdb.h) says which window and when.
//
// What holds whatever happens between two steps (a kill, a power cut, a
// second collector on the same database), and what each step relies on:
// - Every row is in exactly one file. An export claims the new rows of its
//   tables under a claim number drawn from the server (exportClaim),
//   writes exactly those, and marks exactly those exported in the
//   transaction that claimed them, which also writes the claim's row into
//   CDR_EXPORT_CLAIMS; any failure before that commit rolls the claim back
//   and removes what the export wrote, so that the rows go whole into the
//   next export.
// - A name never shows half a file, nor a file whose rows are not marked:
//   the file is written beside its name as ".<name>.<claim>", its copy as
//   ".<name>.XXXXXX" in the sending folder, and both take their names only
//   after the commit. A name already there (file or link) is never
//   replaced. The claim's row goes once the file and its copy have their
//   names: until then it says, whatever the clearing has deleted
//   meanwhile, that the file beside its name holds rows marked exported,
//   and that the copy beside its name is owed.
// - Power cut: the file, its copy and their folders are on disk before the
//   commit; the folders again after the renames.
// - Links: csvPath and the sending folder are written by others (the
//   database server, the sending side). Only regular files are taken there,
//   never through a link (lstat, O_NOFOLLOW): the export's own file, a file
//   or copy beside its name, a named file copied. Anything else under such a
//   name, or where a file or copy is to take its name, is left alone, logged
//   and alarmed whenever an export or a recovery meets it; a copy kept from
//   its name so stays beside it, owed. A name given by rename is looked at
//   after it (the file checked is held open meanwhile): anything else that
//   took the checked file's place goes back there, left alone, logged and
//   alarmed; the export fails (its rows new again), a copy is owed again.
// - One collector at a time exports into a csvPath, recovers what was left
//   there and polls the elements of the sources exported there: the one
//   that holds the folder's lock, a named lock of the database
//   ("cdrExport.<MD5 of csvPath>"), which every collector on the database
//   sees whatever file system the folder lies on. A collector takes it at
//   start-up and holds it while it runs, in one session of its own that
//   never reconnects by itself (the server lets the lock go when the
//   session ends); another one on the same database stands by for those
//   sources (no polling, no export, no recovery) and takes the lock,
//   recovering first, once the first has stopped; it then reads the
//   elements on from their tails, which the first wrote only after its
//   commits, or from the read positions the first left. A session the
//   server ended is seen within a second: its locks are taken again, or
//   left to the collector that took one meanwhile. A lock that cannot be
//   taken for another reason is said once, alarmed, and counts as
//   another's. The commit that marks an export's rows is fenced on the
//   lock: it runs only when the transaction still sees the lock held by
//   this collector's lock session, so that a collector whose lock session
//   the server ended (an administrator's KILL) never commits what the
//   recovery of the one that took the folder may have removed. So are the
//   steps after it (the names, the claim's row going, rows made new
//   again): each runs in a transaction that holds the claim's row and sees
//   the lock this collector's, and a collector that lost the lock touches
//   nothing of the folder, for the recovery of the one that holds it.
// - Recovery, before the first export of a folder's new owner and again
//   before each export of a source (so that a file kept meanwhile is looked
//   at while the collector runs), takes only the names of psrc's own
//   exports: ".<recordTable>_YYYY_MM_DD_HH[_MM].csv.<claim>" (with
//   ".state-unknown" after a claim it could not read) in csvPath and
//   ".<recordTable>_YYYY_MM_DD_HH[_MM].csv.XXXXXX" in the sending folder. A
//   claim is committed when its row is in CDR_EXPORT_CLAIMS (a file left by
//   a build before that table: when rows are marked exported under it; one
//   older than the table's claim 0 without such rows is kept, visible, for
//   the operator, since the clearing may have deleted them; claim 0's time
//   is on the clock of csvPath's file system, as the files' are). The row
//   names its file: a file beside another name is not that claim's.
//   The row is read with a lock, so that a commit still on its way from a
//   collector that has just stopped is waited for; a read that fails (a
//   lock wait that times out included) tells nothing. Once a lock held
//   elsewhere refused a statement, the files after it wait, untouched, for
//   a later recovery (omcdb_lock_met). A file beside its
//   name whose claim is committed takes its name, then its copy beside its
//   name its own (while the file is beside its name no copy of it had a
//   name: one is made beside it when none is there). A copy beside its name
//   goes only when no claim's row names its file and its file's claim could
//   be read. A copy named, its claim's row gone, is never made again, as
//   the sending side takes copies away (also the instant one has its name)
//   and a missing name proves nothing. Only the lock holder names or
//   removes copies, holding the claim's row: a copy gone from beside its
//   name with nothing under its name was taken by another hand, and is
//   made again beside its name, owed; one made again that fails is left
//   there cut short, still owed, and one that cannot be begun there gives
//   the file a second name beside its own, as a file whose copy never had
//   a name. A sending folder that is missing leaves the claims whose
//   copies may be owed there as they are, and no export makes it anew
//   meanwhile. A recovery whose lock session is gone touches no more
//   files. A file whose claim is not committed is what an export that
//   never committed left, and goes. A file whose claim is committed but
//   whose name another file has, or whose claim cannot be read, is never
//   removed: it is kept under a name that says why
//   (".<claim>.name-taken", visible, for the operator;
//   ".<claim>.state-unknown", beside its name, looked at again by the next
//   recovery), with the alarm of a failed export.
// - A claim's row goes only once its file's name and its copy's are on
//   disk (the folders synced after the renames), in an export as in a
//   recovery; a row whose file a recovery finds named, and none beside its
//   name, gets its copy still beside its name named and goes then (a stop,
//   or a copy that could not take its name, left it). A copy that cannot
//   take its name stays owed, alarmed, with the row.
// - A COMMIT whose answer is lost is read back as a recovery reads a claim:
//   committed is delivered, open is rolled back, and unknown keeps the file
//   and its copy beside their names for the next recovery.
// - After a rename that fails, the export looks before it makes its rows
//   new again: a file in place under its name is its own, delivered. Its
//   rows are made new again in one transaction with the removal of the
//   claim's row, fenced on the lock; when that fails, or the lock is
//   another's, they all stay marked and the file stays beside its name, for
//   the next recovery.
#pragma once

#include <sys/types.h>

#include <string>

#include "cdr.h"

// The claims whose rows are marked exported while their file may not have
// its name yet: the claim number, the file's path and the time of the
// export.
inline constexpr const char* CDR_EXPORT_CLAIMS = "CDR_DB.cdrExportClaim";

// Creates CDR_EXPORT_CLAIMS when the database has none yet (one made by an
// earlier build), with its claim 0 that says since when it tells the
// claims; ends the process, naming the table, when it cannot create it.
void prepare_export_claims();

// Export one source's window (get_time_condition); 0 when the file took
// its name (and its copy, when copying is on), -1 otherwise. One that
// committed its file but left its name or its copy's to a later recovery
// raises the alarm of a failed export itself.
int create_csv(cdr_src* psrc);
int create_dat_for_qmt1(cdr_src* psrc);
// Whether the last of them committed its file (its rows marked exported:
// the file is delivered, now or by a later recovery), and that file's size
// as written.
bool cdr_export_written();
off_t cdr_export_size();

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
