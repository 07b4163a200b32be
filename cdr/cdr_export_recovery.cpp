#include "cdr_export_recovery.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <set>
#include <vector>

#include "cdr_export.h"
#include "cdr_export_files.h"
#include "cdr_export_lock.h"
#include "cdrdb.h"
#include "clock.h"
#include "omcDbLib.h"

namespace cdr_export {

namespace {

// ---------------------------------------------------------------- folders away

// A sending folder that copies are owed in while it is away from its path
// (missing, or another folder there: the empty mount point of a share
// unmounted): no export copies into that path, nor makes a folder there,
// until it is back, since the next recovery would take what is there for
// it. `id` is none for a claim an earlier build told: any folder will do.
struct away_folder {
  std::string path;
  std::optional<folder_id> id;
};
std::vector<away_folder> awaited;

bool is_back(const away_folder& a) {
  const std::optional<folder_id> now = folder_at(a.path);
  return now && (!a.id || *a.id == *now);
}

void await(const std::string& path, const std::optional<folder_id>& id) {
  for (const away_folder& a : awaited)
    if (a.path == path && a.id == id) return;
  awaited.push_back({path, id});
}

// The sending folder as set, where copies go; an earlier build's claims
// owe theirs there.
std::string sending_setting() { return cdr_file_mng.sending_dir; }
bool copying() { return cdr_file_mng.backup_flag && !sending_setting().empty(); }

// ---------------------------------------------------------------- what a claim shows

enum class claim_state {
  // The claim's life (cdr_export.h).
  claimed,     // no row and no rows marked under it: its export never committed
  committed,   // its row; its file beside its name
  file_named,  // its row; the copy owed whole beside its name, the file no longer beside its own
  copy_owed,   // its row; a copy owed and none whole beside its name
  copy_named,  // its row; nothing owed beside a name any more
  forgotten,   // no row: nothing is owed
  // Beside its life.
  unread,      // neither its row nor its rows can be read
  unrecorded,  // rows marked under it and no row, or a row an earlier build wrote
  folder_away, // the copy is owed in a folder that is not at its path
  file_gone,   // a copy to be made, and its file gone from both its names
  left_alone,  // a name of the claim held by something that is no regular file
};

// What a step of a claim sees, under its fence.
struct claim_view {
  claim_read read = claim_read::by_row;  // how the claim was read
  std::optional<claim_row> row;          // its row, as the fence read it
  std::string file;                      // csvPath/<name>
  std::optional<hidden_file> beside;     // the file beside its name (regular)
  std::string odd;                       // a name of the claim held by no regular file
  std::optional<folder_id> folder;       // the folder at the row's sendingDir now
  kind copy = kind::none;                // the row's copy beside its name
  struct stat copy_st {};
  kind named = kind::none;               // the file under its name
  struct stat named_st {};
};

std::string copy_path(const claim_row& row) {
  return row.sending + "/." + name_of(row.file) + "." + row.copy_tag;
}

// Looks at the names of `claim` on disk.
claim_view look(claim_read read, std::optional<claim_row> row, const std::string& file, const std::string& claim) {
  claim_view v;
  v.read = read;
  v.row = std::move(row);
  v.file = file;
  for (const std::string& tag : {claim, claim + "." + kStateUnknown}) {
    const std::string path = beside(file, tag);
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) continue;
    if (!S_ISREG(st.st_mode)) {
      v.odd = path;
    } else if (!v.beside) {
      v.beside = hidden_file{path, name_of(file), tag, true, st};
    }
  }
  if (lstat(file.c_str(), &v.named_st) == 0) v.named = S_ISREG(v.named_st.st_mode) ? kind::regular : kind::other;
  if (v.row && !v.row->legacy && !v.row->sending.empty()) {
    v.folder = folder_at(v.row->sending);
    if (v.folder && (!v.row->sending_id || *v.folder == *v.row->sending_id) && !v.row->copy_tag.empty() &&
        lstat(copy_path(*v.row).c_str(), &v.copy_st) == 0) {
      v.copy = S_ISREG(v.copy_st.st_mode) ? kind::regular : kind::other;
      if (v.copy == kind::other) v.odd = copy_path(*v.row);
    }
  }
  return v;
}

// The claim's state, as what it shows tells it.
claim_state classify(const claim_view& v) {
  if (v.read == claim_read::unknown) return claim_state::unread;
  if (!v.odd.empty()) return claim_state::left_alone;
  const bool earlier = v.row ? v.row->legacy : v.read == claim_read::by_rows;
  if (!v.row && !earlier) return v.read == claim_read::open ? claim_state::claimed : claim_state::forgotten;
  if (earlier) return copying() && !folder_at(sending_setting()) ? claim_state::folder_away : claim_state::unrecorded;
  const claim_row& r = *v.row;
  const bool owes_copy = !r.sending.empty();
  if (owes_copy && (!v.folder || (r.sending_id && *v.folder != *r.sending_id))) return claim_state::folder_away;
  const bool copy_whole = v.copy == kind::regular && v.copy_st.st_size == r.size;
  // While the file is beside its name no copy of it had a name yet (a
  // copy is named after its file): one gone from beside its name is owed.
  if (owes_copy && !copy_whole && (v.beside || r.copy_tag.empty() || v.copy == kind::regular))
    return v.beside || (v.named == kind::regular && v.named_st.st_size == r.size) ? claim_state::copy_owed
                                                                                  : claim_state::file_gone;
  if (v.beside) return claim_state::committed;
  if (owes_copy && copy_whole) return claim_state::file_named;
  return claim_state::copy_named;
}

// ---------------------------------------------------------------- the steps

// What an earlier build's claim owes, told from the disk: the file's size,
// and the copy owed in the sending folder as set (a whole copy of the file
// beside its name, put on disk; none while the file is beside its name or
// only a copy cut short is there). `row` none: nothing is owed any more (the
// file named and nothing beside its copy's name); `told` false: what is
// owed cannot be told (the file gone and copies left of no known size).
struct recorded {
  std::optional<claim_row> row;
  bool told = true;
  bool unseen = false;  // the copy owed neither beside its name nor under it (told false)
};
recorded record(const cdr_src* psrc, const claim_view& v, const std::string& claim) {
  recorded out;
  struct stat st {};
  UniqueFd source = v.beside ? open_found(*v.beside)
                    : v.named == kind::regular ? open_regular(v.file, &st)
                                               : UniqueFd();
  if (v.beside) st = v.beside->st;
  const std::string sending = sending_setting();
  const std::optional<folder_id> there = folder_at(sending);
  std::vector<hidden_file> copies;
  if (there)
    for (hidden_file& h : hidden_files(sending, psrc, is_copy_tag))
      if (h.base == name_of(v.file) && h.regular) copies.push_back(std::move(h));
  claim_row row;
  row.claim = claim;
  row.file = v.file;
  row.size = source ? st.st_size : 0;
  // The copy of the same bytes: a copy of another claim of that name may
  // be beside it with as many.
  for (const hidden_file& c : copies) {
    UniqueFd fd = source && c.st.st_size == row.size ? open_found(c) : UniqueFd();
    if (fd && same_bytes(fd.get(), source.get()) && fsync(fd.get()) == 0) {
      row.copy_tag = c.tag;
      break;
    }
  }
  if (!row.copy_tag.empty() || (copying() && source && (v.beside || !copies.empty()))) {
    // Gone since the look: what is owed there is told by a later recovery.
    if (!there) {
      out.told = false;
      return out;
    }
    row.sending = sending;
    row.sending_id = there;
  } else if (!v.beside) {
    // The file named and no copy beside its copy's name. The row names no
    // folder, so the one at the path may be another (a share unmounted,
    // its empty mount point left): the copy has its name only when it is
    // there under it; else, as the sending side may have taken it, that is
    // the operator's to tell. Nor is anything left to tell of a file gone
    // with its copy.
    if (source && copying()) {
      struct stat at {};
      UniqueFd named = open_regular(sending + "/" + name_of(v.file), &at);
      if (!named || at.st_size != row.size || !same_bytes(named.get(), source.get())) {
        out.told = false;
        out.unseen = true;
      }
      return out;
    }
    out.told = source || copies.empty();
    return out;
  }
  out.row = row;
  return out;
}

bool run(MYSQL* conn, const std::string& sql, const char* who) {
  if (mysql_getnores(conn, sql.c_str()) == 0) return true;
  cdr_log_failure(conn, who, sql.c_str());
  return false;
}

void rollback(MYSQL* conn) { mysql_query(conn, "ROLLBACK"); }

// A file that may hold rows no other file holds is kept as `to`, with the
// alarm of a failed export; false when it could not be given that name.
bool keep(const cdr_src* psrc, const hidden_file& h, const std::string& to, const std::string& why) {
  UniqueFd held;
  if (h.path != to && !(held = open_found(h))) {
    if (errno != ENOENT) leave_alone(psrc, h.path, kRecover);
    return false;
  }
  const naming n = h.path == to ? naming::named : take_name(h.path, to, h.st);
  if (n == naming::swapped) {
    leave_alone(psrc, h.path, kRecover);
    return false;
  }
  const bool named = n == naming::named;
  if (!named) {
    cdr_log("[ERR][%s]:keep %s, %s; rename %s fail, %s\n", kRecover, h.path.c_str(), why.c_str(), to.c_str(),
            strerror(errno));
  } else {
    cdr_log("[ERR][%s]:keep %s as %s, %s\n", kRecover, h.path.c_str(), to.c_str(), why.c_str());
  }
  alarm_export(psrc);
  return named;
}

constexpr int kMostSteps = 8;  // unrecorded, copy owed, committed, file named, and a copy made again

}  // namespace

settled settle(MYSQL* conn, const cdr_src* psrc, const std::string& claim, const std::string& file, claim_read read,
               const char* who) {
  const std::string base = name_of(file);
  bool named_here = false;  // the file took its name in this settling
  bool hold = false;        // a copy made again waits for the next recovery
  // The last step: the row goes, once the names it tells of are on disk
  // (a step before may have given them), and a recovery says so of a file
  // it found named.
  const auto forget = [&](const claim_view& v, bool say = true) {
    for (const std::string& folder : {v.named == kind::regular ? folder_of(file) : std::string(),
                                      v.row && folder_at(v.row->sending) ? v.row->sending : std::string()})
      if (!folder.empty() && !on_disk(folder)) {
        cdr_log("[ERR][%s]:fsync %s fail, %s; the row of claim %s stays\n", who, folder.c_str(), strerror(errno),
                claim.c_str());
        rollback(conn);
        return settled::owed;
      }
    if (say && who == kRecover && !named_here)
      cdr_log("[INFO][%s]:%s has its name, the row of claim %s goes\n", who, file.c_str(), claim.c_str());
    if (v.row && !forget_claim(conn, claim, who)) {
      rollback(conn);
      return settled::owed;
    }
    run(conn, "COMMIT", who);
    return settled::delivered;
  };
  for (int step = 0; step < kMostSteps; ++step) {
    const std::optional<fenced> fence = fence_claim(conn, psrc, claim, who);
    if (!fence) return settled::left;
    const claim_view v = look(read, fence->row, file, claim);
    switch (classify(v)) {
      case claim_state::claimed:
      case claim_state::unread:
      case claim_state::forgotten:
        // The row went meanwhile (or never was): nothing is owed here.
        rollback(conn);
        return settled::delivered;

      case claim_state::left_alone:
        leave_alone(psrc, v.odd, who);
        rollback(conn);
        return settled::owed;

      case claim_state::unrecorded: {
        // Written down, and committed, before any name is given: a stop at
        // any step after it leaves a row that says what is owed.
        const recorded r = record(psrc, v, claim);
        if (r.unseen) {
          cdr_log("[ERR][%s]:the copy of %s, owed by claim %s of an earlier build, is neither beside its name nor "
                  "under it in %s (a share away, or taken by the sending side): claim %s is left for the "
                  "operator\n", who, file.c_str(), claim.c_str(), sending_setting().c_str(), claim.c_str());
          alarm_export(psrc);
          rollback(conn);
          return settled::owed;
        }
        if (!r.told) {
          cdr_log("[ERR][%s]:%s is gone and copies of it of no known size are beside its name in %s: claim %s is "
                  "left for the operator\n", who, file.c_str(), sending_setting().c_str(), claim.c_str());
          alarm_export(psrc);
          rollback(conn);
          return settled::owed;
        }
        if (!r.row) return forget(v);
        const std::string sql = v.row ? update_claim_sql(conn, *r.row) : insert_claim_sql(conn, *r.row, omc_time());
        if (!run(conn, sql, who) || !run(conn, "COMMIT", who)) {
          rollback(conn);
          return settled::owed;
        }
        read = claim_read::by_row;
        break;
      }

      case claim_state::folder_away: {
        const std::string folder = v.row && !v.row->legacy ? v.row->sending : sending_setting();
        if (!folder_at(folder))
          cdr_log("[ERR][%s]:the sending folder %s is missing, the copy of %s may be owed there: claim %s is left "
                  "for a later recovery\n", who, folder.c_str(), file.c_str(), claim.c_str());
        else
          cdr_log("[ERR][%s]:the sending folder %s is another folder than the one the copy of %s is owed in: claim "
                  "%s is left for a later recovery\n", who, folder.c_str(), file.c_str(), claim.c_str());
        alarm_export(psrc);
        await(folder, v.row && !v.row->legacy ? v.row->sending_id : std::nullopt);
        rollback(conn);
        return settled::owed;
      }

      case claim_state::file_gone:
        cdr_log("[ERR][%s]:the copy of %s is owed in %s and the file is gone from %s: claim %s is left for the "
                "operator\n", who, file.c_str(), v.row->sending.c_str(), folder_of(file).c_str(), claim.c_str());
        alarm_export(psrc);
        rollback(conn);
        return settled::owed;

      case claim_state::copy_owed: {
        // Made from the file, by its fd: the copy is of it. Recorded, and
        // committed, before it is named.
        struct stat st {};
        UniqueFd in = v.beside ? open_found(*v.beside) : open_regular(file, &st);
        if (v.beside) st = v.beside->st;
        if (!in) {
          if (errno != ENOENT) leave_alone(psrc, v.beside ? v.beside->path : file, who);
          rollback(conn);
          return settled::owed;
        }
        claim_row row = *v.row;
        std::string copy;
        if (!copy_beside(in.get(), row.sending, base, copy, nullptr)) {
          cdr_log("[ERR][%s]:cp -f %s %s/ fail, %s\n", who, file.c_str(), row.sending.c_str(), strerror(errno));
          alarm_export(psrc);
          rollback(conn);
          return settled::owed;
        }
        // Its name on disk before the row owes it: a power cut after the
        // commit would otherwise leave a row naming a copy no longer there,
        // which the next recovery takes for named.
        if (!on_disk(row.sending)) {
          cdr_log("[ERR][%s]:fsync %s fail, %s; the copy of %s is made again later\n", who, row.sending.c_str(),
                  strerror(errno), file.c_str());
          unlink(copy.c_str());
          alarm_export(psrc);
          rollback(conn);
          return settled::owed;
        }
        row.copy_tag = tag_of(copy);
        row.size = st.st_size;
        if (!run(conn, update_claim_sql(conn, row), who) || !run(conn, "COMMIT", who)) {
          rollback(conn);
          unlink(copy.c_str());
          return settled::owed;
        }
        if (hold) return settled::owed;
        break;
      }

      case claim_state::committed: {
        UniqueFd in = open_found(*v.beside);
        if (!in) {
          if (errno != ENOENT) leave_alone(psrc, v.beside->path, who);
          rollback(conn);
          return settled::owed;
        }
        const naming n = take_name(v.beside->path, file, v.beside->st);
        if (n == naming::swapped) {
          leave_alone(psrc, v.beside->path, who);
          rollback(conn);
          return settled::owed;
        }
        if (n == naming::failed) {
          const int err = errno;
          if (err != EEXIST) {
            cdr_log("[ERR][%s]:rename %s %s fail, %s\n", who, v.beside->path.c_str(), file.c_str(), strerror(err));
            alarm_export(psrc);
          } else if (still_fenced(conn, psrc, claim, who) &&
                     keep(psrc, *v.beside, folder_of(file) + "/" + base + "." + claim + "." + kNameTaken,
                          "the rows of claim " + claim + " were marked exported and " + file +
                              " has that name already") &&
                     on_disk(folder_of(file)) && forget_claim(conn, claim, who)) {
            run(conn, "COMMIT", who);
            return settled::owed;
          }
          rollback(conn);
          return settled::owed;
        }
        if (who == kRecover)
          cdr_log("[WARN][%s]:%s takes its name: the rows of claim %s were marked exported before the collector "
                  "stopped\n", who, file.c_str(), claim.c_str());
        named_here = true;
        // The row tells what the file is until its name is on disk.
        const bool synced = on_disk(folder_of(file));
        run(conn, "COMMIT", who);
        if (!synced) return settled::owed;
        break;
      }

      case claim_state::file_named: {
        const claim_row& row = *v.row;
        const std::string copy = copy_path(row), to = row.sending + "/" + base;
        if (kind_of(to) == kind::other) {
          leave_alone(psrc, to, who);
          rollback(conn);
          return settled::owed;
        }
        // The copy found, held open until it has its name. One gone since
        // the look went as one gone at its rename.
        struct stat st {};
        UniqueFd held = open_regular(copy, &st);
        if (held ? !same_inode(st, v.copy_st) : errno != ENOENT) {
          leave_alone(psrc, copy, who);
          rollback(conn);
          return settled::owed;
        }
        const naming n = held ? give_copy_name(copy, to, st) : naming::failed;
        const int err = held ? errno : ENOENT;
        if (n == naming::named) {
          // Archived meanwhile, say: its copy was whole all the same.
          const bool gone = v.named != kind::regular && !named_here;
          if (gone) cdr_log("[WARN][%s]:%s is gone from its name, its whole copy takes its own\n", who, file.c_str());
          return forget(v, !gone);
        }
        if (n == naming::failed && err == ENOENT && kind_of(to) == kind::regular) {
          // The start of another collector that held the folder meanwhile
          // named it from the same file.
          cdr_log("[WARN][%s]:%s has its name already, its copy is delivered\n", who, to.c_str());
          forget_claim(conn, claim, who);
          run(conn, "COMMIT", who);
          return settled::delivered;
        }
        if (n == naming::failed && err != ENOENT) {
          cdr_log("[ERR][%s]:rename %s %s fail, %s; the copy stays owed beside its name\n", who, copy.c_str(),
                  to.c_str(), strerror(err));
          alarm_export(psrc);
          rollback(conn);
          return settled::owed;
        }
        // Swapped away, or gone from beside its name with nothing under
        // its name: only the holder of the lock and the row names or
        // removes copies there, so another hand took it, unless the fence
        // fell since the look (a restart of the server, a KILL), and the
        // collector that holds the folder now named it.
        if (n == naming::swapped) leave_alone(psrc, copy, who);
        if (!still_fenced(conn, psrc, claim, who)) {
          if (n == naming::failed)
            cdr_log("[ERR][%s]:rename %s %s fail, %s\n", who, copy.c_str(), to.c_str(), strerror(err));
          rollback(conn);
          return settled::left;
        }
        if (n == naming::failed) {
          cdr_log("[ERR][%s]:rename %s %s fail, %s; the copy is made again beside its name\n", who, copy.c_str(),
                  to.c_str(), strerror(err));
          alarm_export(psrc);
        }
        claim_row owed = row;
        owed.copy_tag.clear();
        if (!run(conn, update_claim_sql(conn, owed), who) || !run(conn, "COMMIT", who)) {
          rollback(conn);
          return settled::owed;
        }
        hold = true;
        break;
      }

      case claim_state::copy_named:
        return forget(v);
    }
  }
  return settled::owed;
}

namespace {

// A row of CDR_EXPORT_CLAIMS as the sweep of the sending folder reads it.
struct owing_row {
  std::string claim, file, sending, tag;
  bool legacy;
};

// Every claim's row; none when the table cannot be read.
std::optional<std::vector<owing_row>> owing_rows(MYSQL* conn) {
  const std::string sql = std::string("SELECT exportClaim,fileName,sendingDir,copyTag,fileSize FROM ") +
                          CDR_EXPORT_CLAIMS + " WHERE exportClaim<>0";
  MysqlResPtr res(mysql_getres(conn, sql.c_str()));
  if (!res) {
    cdr_log_failure(conn, kRecover, sql.c_str());
    return std::nullopt;
  }
  std::vector<owing_row> rows;
  while (MYSQL_ROW r = mysql_fetch_row(res.get()))
    rows.push_back({cdr_text(r[0]), cdr_text(r[1]), cdr_text(r[2]), cdr_text(r[3]), !r[4]});
  return rows;
}

// Whether the copy `h` in the sending folder is a claim's owed copy: the
// one its row names (an earlier build's row names none, and owns every
// copy of its file's name), whatever folder its file is in and however the
// setting spells the sending folder (a trailing '/', a link): tags are
// drawn at random, so name and tag tell it.
bool owed_copy(const std::vector<owing_row>& rows, const hidden_file& h) {
  return std::any_of(rows.begin(), rows.end(), [&](const owing_row& r) {
    return name_of(r.file) == h.base && (r.legacy || r.tag == h.tag);
  });
}

// Whether `h` is a whole copy of the file `file` under its name in csvPath:
// a file is named only once its rows are marked exported, so that is the
// copy of a committed export (a build before the claims' table named its
// file before its copy), never named.
bool whole_copy_of_named(const hidden_file& h, const std::string& file) {
  struct stat st {};
  UniqueFd named = open_regular(file, &st);
  UniqueFd copy = named && st.st_size == h.st.st_size ? open_found(h) : UniqueFd();
  return copy && same_bytes(copy.get(), named.get());
}

// Whether another source of this collector exports `file` from its folder.
bool exported_elsewhere(const cdr_src* psrc, const std::string& file) {
  for (int i = 0; i < cdr_src_num; ++i) {
    const cdr_src* other = &cdr_src_set[i];
    if (other != psrc && folder_of(file) == other->csvPath && is_export_name(other, name_of(file))) return true;
  }
  return false;
}

}  // namespace

void recover(const cdr_src* psrc) {
  const std::string folder = psrc->csvPath;
  const std::string sending = sending_setting();
  std::erase_if(awaited, is_back);
  MysqlPtr conn = fence_conn();
  // A collector whose lock session the server has ended since the lock was
  // looked at (an administrator's KILL, or a restart while this one waited
  // for the server) may already have been followed by another, whose
  // export writes beside its names now: each removal and each file kept
  // below is looked at against the lock just before (settle fences its own
  // steps). The lock session itself is asked, as this recovery's own
  // session may be the one the server lost.
  bool lost = false;
  const auto ours = [&] {
    std::string holder;
    if (!lost && !lock_session_holds(folder, &holder)) {
      holds_lock(conn.get(), folder, &holder);  // who holds it, as the server tells
      lost = true;
      cdr_log("[ERR][%s]:the lock of %s is not this collector's (%s), its files are left to the one that holds "
              "it\n", kRecover, folder.c_str(), holder.c_str());
    }
    return !lost;
  };
  // The names whose claim could not be read: a copy beside them may be
  // owed. The claims met beside their names.
  std::set<std::string> unknown, tried;
  for (const hidden_file& h : hidden_files(folder, psrc, is_claim_tag)) {
    // Once a lock held elsewhere refused a statement, the files left are
    // looked at by a later recovery (each would wait as long again).
    if (omcdb_lock_met() || lost) break;
    // ".<claim>" of an export, or ".<claim>.state-unknown" of a file kept
    // by an earlier recovery.
    const std::string claim = h.tag.substr(0, h.tag.find('.'));
    tried.insert(claim);
    if (!h.regular) {
      leave_alone(psrc, h.path, kRecover);
      continue;
    }
    const claim_read read = state_of(conn.get(), psrc, claim, h.base);
    claim_view seen;
    seen.read = read;
    seen.beside = h;
    switch (read == claim_read::by_row || read == claim_read::by_rows ? claim_state::committed : classify(seen)) {
      case claim_state::unread:
        unknown.insert(h.base);
        if (ours())
          keep(psrc, h, folder + "/." + h.base + "." + claim + "." + kStateUnknown,
               "the state of claim " + claim + " can not be read");
        break;
      case claim_state::claimed: {
        // What an export that never committed left, unless it may be an
        // earlier build's committed export whose rows were cleared.
        const std::optional<bool> older = before_claims(conn.get(), h.path);
        if (!ours()) break;
        if (!older) {
          unknown.insert(h.base);
          keep(psrc, h, folder + "/." + h.base + "." + claim + "." + kStateUnknown,
               "the time of claim 0 can not be read");
          break;
        }
        if (*older) {
          keep(psrc, h, folder + "/" + h.base + "." + claim + "." + kStateUnknown,
               "it is older than " + std::string(CDR_EXPORT_CLAIMS) + " and no row tells the state of claim " +
                   claim);
          break;
        }
        cdr_log("[INFO][%s]:remove %s, left by an export that did not end\n", kRecover, h.path.c_str());
        unlink(h.path.c_str());
        break;
      }
      default:
        settle(conn.get(), psrc, claim, folder + "/" + h.base, read, kRecover);
        break;
    }
  }
  // What follows asks the database too: after a lock held elsewhere
  // refused a statement it waits for a later recovery, copies beside their
  // names included.
  if (omcdb_lock_met() || lost || !on_disk(folder)) return;
  // The claims whose file is named, or gone since: their copies.
  const std::string sql = std::string("SELECT exportClaim,fileName FROM ") + CDR_EXPORT_CLAIMS + " WHERE exportClaim<>0";
  MysqlResPtr res(mysql_getres(conn.get(), sql.c_str()));
  if (!res) {
    cdr_log_failure(conn.get(), kRecover, sql.c_str());
    return;
  }
  while (MYSQL_ROW row = mysql_fetch_row(res.get())) {
    const std::string claim = cdr_text(row[0]), file = cdr_text(row[1]);
    if (!is_export_name(psrc, name_of(file)) || tried.count(claim) != 0) continue;
    if (omcdb_lock_met()) return;
    if (folder_of(file) == folder) {
      settle(conn.get(), psrc, claim, file, claim_read::by_row, kRecover);
    } else if (!exported_elsewhere(psrc, file)) {
      // csvPath was set to another folder since: no lock of this collector
      // covers the file's, and its copy may be owed still.
      cdr_log("[ERR][%s]:claim %s of %s lies outside %s, which the source exports into now: its file and its copy "
              "are left as they are\n", kRecover, claim.c_str(), file.c_str(), folder.c_str());
      alarm_export(psrc);
    }
  }
  if (!copying() || omcdb_lock_met()) return;
  // A copy left beside its name in the sending folder goes only when it is
  // no claim's owed copy, and no claim that could not be read may owe it.
  // Nothing goes from a folder away: what is there is not what the claims
  // were told of.
  if (std::any_of(awaited.begin(), awaited.end(), [&](const away_folder& a) { return a.path == sending; })) return;
  const std::optional<std::vector<owing_row>> owing = owing_rows(conn.get());
  if (!owing) return;
  for (const hidden_file& h : hidden_files(sending, psrc, is_copy_tag)) {
    if (omcdb_lock_met()) break;
    const std::string file = folder + "/" + h.base, to = sending + "/" + h.base;
    if (h.regular && (unknown.count(h.base) != 0 || owed_copy(*owing, h))) continue;
    const kind file_kind = kind_of(file), copy_kind = kind_of(to);
    if (!h.regular || file_kind == kind::other || copy_kind == kind::other) {
      leave_alone(psrc, !h.regular ? h.path : file_kind == kind::other ? file : to, kRecover);
      continue;
    }
    if (!ours()) break;
    if (file_kind == kind::regular && copy_kind == kind::none && whole_copy_of_named(h, file)) {
      cdr_log("[WARN][%s]:%s is a whole copy of %s, whose rows were marked exported, and takes its name\n", kRecover,
              h.path.c_str(), file.c_str());
      if (give_copy_name(h.path, to, h.st) != naming::named) {
        cdr_log("[ERR][%s]:rename %s %s fail, %s; the copy stays owed beside its name\n", kRecover, h.path.c_str(),
                to.c_str(), strerror(errno));
        alarm_export(psrc);
      }
      continue;
    }
    cdr_log("[INFO][%s]:remove %s, left by an export that did not end\n", kRecover, h.path.c_str());
    unlink(h.path.c_str());
  }
  on_disk(sending);
}

const char* sending_folder_waits(const std::string& dir) {
  for (const away_folder& a : awaited)
    if (a.path == dir && !is_back(a))
      return folder_at(dir) ? "is another folder than the one copies are owed in"
                            : "is missing and copies may be owed there";
  return nullptr;
}

}  // namespace cdr_export

void recover_exports(const cdr_src* psrc) {
  // Each source's recovery at start-up may wait for one lock; what it
  // leaves is recovered before the source's next export.
  omcdb_forget_lock();
  bool taken = false;
  // A collector that has just stopped may still hold the lock for a
  // moment: its session ends a little after it.
  if (cdr_export::may_export(psrc, &taken, 1)) cdr_export::recover(psrc);
}
