#include "pub_inet.h"

#include <arpa/inet.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

uint32_t qmt2_bind_ip = QDVK_UNREAD;
uint32_t qmt2_shm_shift = 0;

namespace {

struct FileCloser {
  void operator()(FILE* f) const { fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

constexpr char kBindKey[] = "bind ip=";
constexpr char kShiftKey[] = "shm key shift=";

bool HasKey(const char* line, const char* key, size_t keylen) {
  return strncasecmp(line, key, keylen) == 0;
}

void EnsureRead() {
  if (qmt2_bind_ip == QDVK_UNREAD) ReadQDVKParam();
}

}  // namespace

void ReadQDVKParam() {
  qmt2_bind_ip = 0;
  qmt2_shm_shift = 0;
  FilePtr f(fopen(QDVK_CONF_FILE, "r"));
  if (!f) return;

  // Room for a full line, its line end and the terminator; the tail of a
  // longer line is skipped so that it never counts as a line of its own.
  char line[QDVK_LINE_MAX + 3];
  int lineno = 0;
  bool continuation = false;
  while (fgets(line, sizeof line, f.get())) {
    size_t n = strlen(line);
    bool complete = n > 0 && line[n - 1] == '\n';
    bool skip = continuation;
    continuation = !complete;
    if (skip) continue;
    ++lineno;
    if (line[0] == '#' || line[0] == '\n' || line[0] == '\r' || line[0] == '\0') continue;
    if (n > QDVK_LINE_MAX) line[QDVK_LINE_MAX] = '\0';

    if (HasKey(line, kBindKey, sizeof kBindKey - 1)) {
      in_addr a{};
      // The all-ones address marks the file as unread, and binding to the
      // limited broadcast address makes no sense: both count as bad values.
      if (inet_aton(line + sizeof kBindKey - 1, &a) == 0 || a.s_addr == QDVK_UNREAD) {
        fprintf(stderr, "[ReadQDVKParam] bad bind ip value in %s line %d, ignored\n",
                QDVK_CONF_FILE, lineno);
        continue;
      }
      qmt2_bind_ip = a.s_addr;
    } else if (HasKey(line, kShiftKey, sizeof kShiftKey - 1)) {
      qmt2_shm_shift = static_cast<uint32_t>(
          static_cast<int32_t>(strtol(line + sizeof kShiftKey - 1, nullptr, 10)));
    }
  }
}

uint32_t GetLocalIP() {
  EnsureRead();
  if (qmt2_bind_ip != 0) return qmt2_bind_ip;

  char name[LOCAL_HOSTNAME_MAX] = {};
  // A longer name comes back truncated and possibly unterminated.
  if (gethostname(name, sizeof name) != 0 && name[0] == '\0') return htonl(INADDR_LOOPBACK);
  name[sizeof name - 1] = '\0';
  const hostent* h = gethostbyname(name);
  if (h == nullptr || h->h_addrtype != AF_INET || h->h_length != 4 || h->h_addr_list[0] == nullptr)
    return htonl(INADDR_LOOPBACK);
  uint32_t ip;
  memcpy(&ip, h->h_addr_list[0], sizeof ip);
  return ip;
}

uint32_t GetLocalIP1() {
  EnsureRead();
  return qmt2_bind_ip;
}

uint32_t qmt2_get_shm_offset() {
  EnsureRead();
  return qmt2_shm_shift;
}
