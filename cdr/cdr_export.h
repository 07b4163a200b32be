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
//   transaction that claimed them; any failure before that commit rolls
//   the claim back and removes what the export wrote, so that the rows go
//   whole into the next export.
// - A name never shows half a file, nor a file whose rows are not marked:
//   the file is written beside its name as ".<name>.<claim>", its copy as
//   ".<name>.XXXXXX" in the sending folder, and both take their names only
//   after the commit. A name already there (file or link) is never
//   replaced.
// - Power cut: the file, its copy and their folders are on disk before the
//   commit; the folders again after the renames.
// - One collector at a time exports into a csvPath and recovers what was
//   left there: the one that holds the lock of the folder (flock on the
//   folder itself; collectors sharing a csvPath share the host that
//   writes it). A collector takes it at start-up and holds it while it
//   runs; another one on the same database polls and stores beside it,
//   exports nothing into that folder, and takes the lock (recovering
//   first) once the first has stopped. A folder that cannot be opened is
//   nobody's: its exports fail there as they always did.
// - Recovery, before the first export of a folder's new owner: a file
//   beside its name whose claim is committed takes its name and gets its
//   copy (the copy is made beside its name first, so that a stop in
//   between leaves it owed); a copy beside its name goes only once the
//   copy it was for is in place. A file whose claim is not committed is
//   what an export that never committed left, and goes. A file whose claim
//   is committed but whose name another file has, or whose claim cannot
//   be read (a query that fails tells nothing), is never removed: it is
//   kept under a name that says why (".<claim>.name-taken", visible, for
//   the operator; ".<claim>.state-unknown", beside its name, looked at
//   again by the next recovery), with the alarm of a failed export.
// - After a rename that fails, the export looks before it makes its rows
//   new again: a file in place under its name is its own, delivered. Rows
//   that cannot be made new again keep their file beside its name, for the
//   next recovery.
#pragma once

#include "cdr.h"

// Export one source's window (get_time_condition); 0 when the file took
// its name (and its copy, when copying is on), -1 otherwise.
int create_csv(cdr_src* psrc);
int create_dat_for_qmt1(cdr_src* psrc);
// Whether the last of them wrote its file.
bool cdr_export_written();

// What exports of psrc that did not end left in csvPath and the sending
// folder, as above; nothing while another collector holds the folder.
void recover_exports(const cdr_src* psrc);

// Whether this collector exports psrc: it holds the lock of the folder, or
// takes it now (and then first recovers every source of the folder). A
// source another collector exports is said once in the CDR log, and again
// when this one takes over.
bool cdr_export_owner(const cdr_src* psrc);
// Tries, once a second, to take the folders of the sources another
// collector exported so far: a standby takes over soon after the first
// stops, not only at its next export.
void cdr_export_watch();
