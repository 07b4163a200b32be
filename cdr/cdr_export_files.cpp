#include "cdr_export_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cdrdb.h"
#include "omcDbLib.h"
#include "report_qmt1.h"

namespace cdr_export {

bool make_dirs(const std::string& dir) {
  for (size_t at = 1;;) {
    size_t slash = dir.find('/', at);
    std::string part = dir.substr(0, slash);
    bool last = slash == std::string::npos || dir.find_first_not_of('/', slash) == std::string::npos;
    if (mkdir(part.c_str(), 0755) == 0) {
      if (last && chmod(part.c_str(), 0755) != 0) return false;
    } else if (errno != EEXIST) {
      return false;
    }
    if (last) return true;
    at = slash + 1;
  }
}

bool is_dir(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

kind kind_of(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return kind::none;
  return S_ISREG(st.st_mode) ? kind::regular : kind::other;
}

UniqueFd open_regular(const std::string& path, struct stat* st) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) return fd;
  if (fstat(fd.get(), st) != 0) return UniqueFd();
  if (!S_ISREG(st->st_mode)) {
    errno = EINVAL;
    return UniqueFd();
  }
  return fd;
}

namespace {
bool write_all(int fd, const char* data, size_t len) {
  while (len > 0) {
    ssize_t n = write(fd, data, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

// A write into `temp` that failed leaves nothing behind; errno is kept.
bool remove_unless(bool ok, std::string& temp) {
  if (!ok) {
    int err = errno;
    unlink(temp.c_str());
    temp.clear();
    errno = err;
  }
  return ok;
}

// With `gone_named`, a name found free counts as given: what took it was
// taken away since.
naming looked_at(const std::string& from, const std::string& to, const struct stat& was, bool gone_named = false);
}  // namespace

std::string folder_of(const std::string& file) {
  const size_t slash = file.rfind('/');
  return slash == 0 ? "/" : file.substr(0, slash);
}

std::string name_of(const std::string& file) { return file.substr(file.rfind('/') + 1); }

std::string beside(const std::string& file, const std::string& tag) {
  size_t slash = file.rfind('/');
  return file.substr(0, slash + 1) + "." + file.substr(slash + 1) + "." + tag;
}

bool on_disk(const std::string& folder) {
  UniqueFd fd(open(folder.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY));
  return fd && fsync(fd.get()) == 0;
}

bool same_inode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool same_file(const std::string& path, const struct stat& was) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && same_inode(st, was);
}

std::optional<folder_id> folder_at(const std::string& path) {
  struct stat st {};
  if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return folder_id{st.st_dev, st.st_ino};
}

namespace {
// A rename gives the name to whatever has the old one by then: a link (or
// any other file) swapped in after the check. So the name is looked at
// after the rename, and anything but the checked file is taken off it
// again, back to where it was (or removed, when that name is taken
// meanwhile: it is none of ours). The checked file is held open until
// then, so that its inode cannot be given to what takes its place. A link
// made from the fd itself (linkat of /proc/self/fd/N) would need no look,
// but fs.protected_hardlinks refuses it for a file the collector does not
// own, such as the server's CSV, unless the collector runs as root.
naming looked_at(const std::string& from, const std::string& to, const struct stat& was, bool gone_named) {
  struct stat st {};
  if (lstat(to.c_str(), &st) != 0 ? gone_named : same_inode(st, was)) return naming::named;
  if (renameat2(AT_FDCWD, to.c_str(), AT_FDCWD, from.c_str(), RENAME_NOREPLACE) != 0) unlink(to.c_str());
  return naming::swapped;
}
}  // namespace

naming take_name(const std::string& temp, const std::string& file, const struct stat& was) {
  // A stop between the link and the unlink below left both names to it.
  struct stat st {};
  if (lstat(temp.c_str(), &st) == 0 && same_inode(st, was) && same_file(file, st))
    return unlink(temp.c_str()) == 0 ? naming::named : naming::failed;
  if (renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, file.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno != EINVAL) return naming::failed;
    // A file system without the flag: a link, which refuses a name as well.
    if (link(temp.c_str(), file.c_str()) != 0) return naming::failed;
    unlink(temp.c_str());
  }
  return looked_at(temp, file, was);
}

naming give_copy_name(const std::string& temp, const std::string& to, const struct stat& was) {
  if (rename(temp.c_str(), to.c_str()) != 0) return naming::failed;
  return looked_at(temp, to, was, true);
}

int make_temp(std::string& temp) {
  int fd = mkstemp(temp.data());
  if (fd < 0) temp.clear();
  return fd;
}

std::string tag_of(const std::string& copy) { return copy.substr(copy.rfind('.') + 1); }

bool copy_beside(int in, const std::string& dir, const std::string& base, std::string& temp, held_copy* made) {
  temp = dir + "/." + base + ".XXXXXX";
  UniqueFd out(make_temp(temp));
  if (!out) return false;
  bool ok = true;
  char buf[65536];
  for (off_t at = 0;;) {
    ssize_t n = pread(in, buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0 || !(ok = write_all(out.get(), buf, static_cast<size_t>(n)))) break;
    at += n;
  }
  ok = ok && fchmod(out.get(), 0644) == 0 && fsync(out.get()) == 0;
  if (ok && made) {
    made->fd.reset(fcntl(out.get(), F_DUPFD_CLOEXEC, 0));
    ok = made->fd && fstat(made->fd.get(), &made->st) == 0;
  }
  ok = close(out.release()) == 0 && ok;
  return remove_unless(ok, temp);
}

bool same_bytes(int a, int b) {
  struct stat sa {}, sb {};
  if (fstat(a, &sa) != 0 || fstat(b, &sb) != 0 || sa.st_size != sb.st_size) return false;
  char x[65536], y[65536];
  for (off_t at = 0; at < sa.st_size;) {
    const ssize_t n = pread(a, x, sizeof x, at);
    if (n <= 0 || pread(b, y, static_cast<size_t>(n), at) != n || memcmp(x, y, static_cast<size_t>(n)) != 0)
      return false;
    at += n;
  }
  return true;
}

bool write_report_beside(const std::string& file, const std::string& tag, MYSQL_RES* res, const tm& when,
                         std::string& temp) {
  temp = beside(file, tag);
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    temp.clear();
    return false;
  }
  FilePtr out(fdopen(fd, "w"));
  if (!out) close(fd);
  bool ok = out && fchmod(fd, 0644) == 0 && qmt1_write_report_to(out, file, res, when) == 0;
  return remove_unless(ok, temp);
}

namespace {
unsigned raised;
}  // namespace

void alarm_export(const cdr_src* psrc) {
  ++raised;
  insertSeriousAlarmLog(CDR_ALARM_COMP_EXPORT, cdr_export_alarm_code(psrc->sysTypeNo));
}

unsigned export_alarms() { return raised; }

void leave_alone(const cdr_src* psrc, const std::string& path, const char* who) {
  cdr_log("[ERR][%s]:leave %s alone, it is no regular file\n", who, path.c_str());
  alarm_export(psrc);
}

namespace {
// Whether `date` is the window part of an export's name: YYYY_MM_DD_HH, or
// YYYY_MM_DD_HH_MM for windows shorter than an hour.
bool is_window_date(std::string_view date) {
  constexpr std::string_view kForm = "9999_99_99_99_99";
  if (date.size() != kForm.size() && date.size() != kForm.size() - 3) return false;
  for (size_t i = 0; i < date.size(); ++i)
    if (kForm[i] == '9' ? !isdigit(static_cast<unsigned char>(date[i])) : date[i] != kForm[i]) return false;
  return true;
}
}  // namespace

bool is_claim_tag(std::string_view tag) {
  const size_t dot = tag.find('.');
  const std::string_view claim = tag.substr(0, dot);
  return !claim.empty() && claim != "0" && claim.find_first_not_of("0123456789") == std::string_view::npos &&
         (dot == std::string_view::npos || tag.substr(dot + 1) == kStateUnknown);
}

bool is_copy_tag(std::string_view tag) {
  return tag.size() == 6 &&
         std::all_of(tag.begin(), tag.end(), [](char c) { return isalnum(static_cast<unsigned char>(c)) != 0; });
}

bool is_export_name(const cdr_src* psrc, std::string_view name) {
  const std::string head = std::string(psrc->recordTable) + "_";
  constexpr std::string_view kCsv = ".csv";
  return name.size() > head.size() + kCsv.size() && name.starts_with(head) && name.ends_with(kCsv) &&
         is_window_date(name.substr(head.size(), name.size() - head.size() - kCsv.size()));
}

std::vector<hidden_file> hidden_files(const std::string& dir, const cdr_src* psrc,
                                      bool (*tag_ok)(std::string_view)) {
  std::vector<hidden_file> out;
  DirPtr d(opendir(dir.c_str()));
  if (!d) return out;
  constexpr std::string_view kCsv = ".csv.";
  while (const dirent* e = readdir(d.get())) {
    const std::string_view name = e->d_name;
    const size_t csv = name.find(kCsv);
    if (!name.starts_with(".") || csv == std::string_view::npos || !is_export_name(psrc, name.substr(1, csv + 3)) ||
        !tag_ok(name.substr(csv + kCsv.size())))
      continue;
    struct stat st {};
    const bool regular = fstatat(dirfd(d.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
    out.push_back({dir + "/" + std::string(name), std::string(name.substr(1, csv + 3)),
                   std::string(name.substr(csv + kCsv.size())), regular, st});
  }
  return out;
}

UniqueFd open_found(const hidden_file& h) {
  struct stat st {};
  UniqueFd fd = open_regular(h.path, &st);
  if (fd && !same_inode(st, h.st)) {
    errno = EINVAL;
    fd.reset();
  }
  return fd;
}

}  // namespace cdr_export
