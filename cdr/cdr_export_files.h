// The file steps of the collector's exports and their recovery (the claim's
// life: cdr_export.h): folders made, names looked at and given, copies made
// and put on disk, in csvPath and the sending folder, which others write
// (the database server, the sending side). Only regular files are taken
// there, never through a link.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <mysql.h>

#include "cdr.h"
#include "raii.h"

namespace cdr_export {

// mkdir -p -m755: the parents as needed, the last folder with mode 755
// whatever the umask.
bool make_dirs(const std::string& dir);
bool is_dir(const std::string& path);

// What has a name in csvPath or the sending folder: only a regular file is
// taken, never what a link points at.
enum class kind { none, regular, other };
kind kind_of(const std::string& path);

// The regular file `path` opened for reading, never through a link (nor
// waiting on a FIFO put in its place), with its stat; none with errno set.
UniqueFd open_regular(const std::string& path, struct stat* st);

std::string folder_of(const std::string& file);
std::string name_of(const std::string& file);
// The name ".<name>.<tag>" beside `file` in its folder.
std::string beside(const std::string& file, const std::string& tag);

// Puts what a folder (its names) holds on disk. False with errno set.
bool on_disk(const std::string& folder);

bool same_inode(const struct stat& a, const struct stat& b);
// Whether `path` is the file `was` describes (the same one, whoever gave
// it that name).
bool same_file(const std::string& path, const struct stat& was);

// Which folder has a path: a folder made anew at that path, or another one
// mounted there, is another.
struct folder_id {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const folder_id&) const = default;
};
// The folder at `path` now, following a link as stat does (the operator's
// setting may be one); none when no folder has that path.
std::optional<folder_id> folder_at(const std::string& path);

// How a rename of a file the collector checked by its fd went.
enum class naming {
  named,
  failed,   // errno says why
  swapped,  // something else had taken the checked file's place
};
// Gives `temp`, the file `was`, the name `file` unless something has it
// already (file or link).
naming take_name(const std::string& temp, const std::string& file, const struct stat& was);
// A copy, the file `was`, renamed over its name `to`, as cp -f replaces it.
// The sending side may take it away the instant it has its name: only
// another file found under the name is a swap.
naming give_copy_name(const std::string& temp, const std::string& to, const struct stat& was);

// A new file of the name template `temp` (mkstemp); the name is cleared
// when there is none.
int make_temp(std::string& temp);

// A copy the collector made, held open until it has its name.
struct held_copy {
  UniqueFd fd;
  struct stat st {};
};
// The mkstemp tag of a copy beside its name: what follows its last dot.
std::string tag_of(const std::string& copy);

// The first half of cp -f file dir/: the copy of the open file `in` is
// written beside its name `base` in dir, into `temp` (held in `made`, when
// given), and put on disk; it takes the name by rename, so that the sending
// side never picks up half a file. False with errno set, and nothing left
// behind.
bool copy_beside(int in, const std::string& dir, const std::string& base, std::string& temp, held_copy* made);

// Whether the open regular files a and b hold the same bytes.
bool same_bytes(int a, int b);

// The version-1 report into a new file beside `file` tagged `tag` (named
// in `temp`); false with errno set, and nothing left behind.
bool write_report_beside(const std::string& file, const std::string& tag, MYSQL_RES* res, const tm& when,
                         std::string& temp);

// The serious alarm of a failed export of psrc's element type.
void alarm_export(const cdr_src* psrc);
// How many alarm_export has raised in this process: an export raises its
// own only when none was raised while it ran.
unsigned export_alarms();
// A name an export's file or copy has, or would take, held by something
// that is no regular file (a link, say): it is neither followed, nor named,
// nor replaced, nor removed, and is said with the alarm of a failed export
// whenever an export or a recovery meets it.
void leave_alone(const cdr_src* psrc, const std::string& path, const char* who);

// The names ".<base>.<tag>" in `dir` whose base is one of psrc's files
// ("<recordTable>_<window>.csv") and whose tag `tag_ok` takes; each with
// its base and tag, and whether it is a regular file. A source whose
// recordTable begins with psrc's has names of its own.
struct hidden_file {
  std::string path, base, tag;
  bool regular;
  struct stat st;  // as found
};
std::vector<hidden_file> hidden_files(const std::string& dir, const cdr_src* psrc,
                                      bool (*tag_ok)(std::string_view));
// Whether `name` is the name of one of psrc's files.
bool is_export_name(const cdr_src* psrc, std::string_view name);
// The tag of an export's file beside its name: its claim number, or that
// of a file kept by an earlier recovery whose claim could not be read.
bool is_claim_tag(std::string_view tag);
// The tag of a copy beside its name: mkstemp's six characters.
bool is_copy_tag(std::string_view tag);
// The file `h` as found, open (and so held until it has its name); none,
// with errno set, when something else has taken its place since.
UniqueFd open_found(const hidden_file& h);

// Why a file beside its name is kept (the end of the name it is kept as).
inline constexpr const char* kNameTaken = "name-taken";
inline constexpr const char* kStateUnknown = "state-unknown";

}  // namespace cdr_export
