// Helpers of the tests: child processes, files, and SQL through the
// mariadb client as the private server's root.
#pragma once

#include <string>
#include <vector>

namespace omctest {

struct ProcResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// Runs argv[0] (looked up on PATH) with `input` on its standard input.
ProcResult Run(const std::vector<std::string>& argv, const std::string& input = "");

bool Exists(const std::string& path);
std::string ReadFile(const std::string& path);  // "" when missing
void WriteFile(const std::string& path, const std::string& data);

// The private server of scripts/omcdb.sh for this build tree.
std::string DbDir();
// Points the database routines at the server's option file ($OMC_DB_CNF).
void UseServerAccount();
// Runs SQL as root; the rows come back as "-N -B" text. A failure fails
// the current test.
std::string RootSql(const std::string& sql);

}  // namespace omctest
