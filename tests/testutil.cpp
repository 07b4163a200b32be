#include "testutil.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace omctest {
namespace {

int decode_status(int wstatus) {
  if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
  return -1;
}

// Feeds `input` and collects both outputs until the child closes them.
void pump(int in_fd, int out_fd, int err_fd, const std::string& input, ProcResult& r) {
  size_t sent = 0;
  if (in_fd >= 0 && input.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  char buf[65536];
  while (out_fd >= 0 || err_fd >= 0 || in_fd >= 0) {
    pollfd fds[3];
    int n = 0;
    if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
    if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
    if (poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < n; ++i) {
      if (!fds[i].revents) continue;
      if (fds[i].fd == in_fd) {
        ssize_t w = write(in_fd, input.data() + sent, input.size() - sent);
        if (w > 0) sent += static_cast<size_t>(w);
        if (w < 0 || sent == input.size()) {
          close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      ssize_t got = read(fds[i].fd, buf, sizeof buf);
      std::string& sink = fds[i].fd == out_fd ? r.out : r.err;
      if (got > 0) {
        sink.append(buf, static_cast<size_t>(got));
      } else {
        close(fds[i].fd);
        (fds[i].fd == out_fd ? out_fd : err_fd) = -1;
      }
    }
  }
}

}  // namespace

ProcResult Run(const std::vector<std::string>& argv, const std::string& input) {
  ProcResult r;
  int in[2], out[2], err[2];
  if (pipe(in) || pipe(out) || pipe(err)) return r;
  // Made before the fork: the child allocates nothing before its exec, so
  // that a lock another thread of the test held then cannot stop it.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  pump(in[1], out[0], err[0], input, r);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  r.status = decode_status(wstatus);
  return r;
}

time_t UtcTime(int year, int mon, int day, int hour, int min, int sec) {
  tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = mon - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = min;
  t.tm_sec = sec;
  return timegm(&t);
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << data;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
  return text;
}

std::map<std::string, std::string> FilesIn(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    files[e.path().filename().string()] = ReadFile(e.path().string());
  return files;
}

std::string FreshDir(const std::string& name) {
  std::filesystem::path dir = std::filesystem::path(OMC_BINARY_DIR) / "testout" / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir.string();
}

bool MakeFullDevice(const std::string& path) {
  struct stat full{};
  if (stat("/dev/full", &full) != 0 || !S_ISCHR(full.st_mode)) return false;
  return mknod(path.c_str(), S_IFCHR | 0644, full.st_rdev) == 0;
}

namespace {
const std::filesystem::path kOrig = "/tmp/csv_orig";
}  // namespace

void FillOrig(const std::string& from) {
  std::filesystem::remove_all(kOrig);
  std::filesystem::create_directories(kOrig);
  if (std::filesystem::exists(from))
    for (const auto& e : std::filesystem::directory_iterator(from))
      std::filesystem::copy(e.path(), kOrig / e.path().filename());
}

std::vector<std::string> OrigOrder() {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(kOrig)) names.push_back(e.path().filename().string());
  return names;
}

std::string DbDir() { return std::string(OMC_BINARY_DIR) + "/omcdb"; }

void UseServerAccount() { setenv("OMC_DB_CNF", (DbDir() + "/omcdb.cnf").c_str(), 1); }

void CdrProgramEnv::SetUp() {
  UseServerAccount();
  std::filesystem::create_directories("/usr/local/omc/log");
}

std::string RootSql(const std::string& sql, bool raw) {
  std::vector<std::string> argv{"mariadb", "--defaults-file=" + DbDir() + "/root.cnf", "-N", "-B"};
  if (raw) argv.push_back("-r");
  ProcResult r = Run(argv, sql);
  EXPECT_EQ(r.status, 0) << "SQL failed: " << r.err << "\n" << sql;
  return r.out;
}

}  // namespace omctest
