// IP transport: the port table ./conf/rizedad.conf, read at start-up and
// rewritten whole when the monitor changes a port.
#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "file_replace.h"
#include "raii.h"
#include "rizedad.h"

namespace {

constexpr char kConfFile[] = "./conf/rizedad.conf";
constexpr int kLineMax = 1023;
constexpr char kTransferSection[] = "[port transfer]";
constexpr char kFlagSection[] = "[port flag]";
constexpr int kDefaultCapability = 2;
constexpr int kFirstPortCapability = 6;
constexpr int kConsoleCapability = 2;
constexpr long kRealPortMax = 65535;

// Columns of a port line: "4965=tcp,2,buffer".
constexpr size_t kTypeAt = 5;
constexpr size_t kCapabilityAt = 9;
constexpr size_t kAccessAt = 11;
constexpr size_t kLineChars = 17;

// The next line with its line end, at most kLineMax characters; the rest
// of a longer line is passed over so that it never reads as a line.
bool read_line(FILE* f, char (&line)[kLineMax + 1]) {
  if (fgets(line, sizeof line, f) == nullptr) return false;
  const size_t n = strlen(line);
  if (n > 0 && line[n - 1] != '\n' && !feof(f)) {
    int c;
    while ((c = fgetc(f)) != EOF && c != '\n') {
    }
  }
  return true;
}

bool blank_line(const char* line) { return line[strspn(line, "\r\n")] == '\0'; }

// Port number of columns 0-3, or -1 when they are not four digits.
int port_of(const char* line) {
  int port = 0;
  for (int i = 0; i < 4; ++i) {
    if (!isdigit(static_cast<unsigned char>(line[i]))) return -1;
    port = port * 10 + (line[i] - '0');
  }
  return port;
}

bool transport_port(int port) { return port >= IPTR_PORT_BASE && port < IPTR_PORT_BASE + IPTR_PORT_NUM; }

// The 17 characters and LF, or CR LF.
bool port_line_length(const char* line, size_t len) {
  if (len == kLineChars + 1) return line[kLineChars] == '\n';
  return len == kLineChars + 2 && line[kLineChars] == '\r' && line[kLineChars + 1] == '\n';
}

// Which of two words (any case) stands at the column: 0 or 1, -1 neither.
int word_at(const char* line, size_t at, const char* word0, const char* word1) {
  if (strncasecmp(line + at, word0, strlen(word0)) == 0) return 0;
  if (strncasecmp(line + at, word1, strlen(word1)) == 0) return 1;
  return -1;
}

// A refused line, with the reason the reader gives.
void refuse(const char* line, const char* why) { printf("Error line: %s (%s)!\n", line, why); }

void port_line(const char* line) {
  const size_t len = strlen(line);
  if (!port_line_length(line, len)) {
    printf("Error line: %s len=%d\n", line, static_cast<int>(len));
    return;
  }
  const int port = port_of(line);
  const int type = word_at(line, kTypeAt, "udp", "tcp");
  const char digit = line[kCapabilityAt];
  const int access = word_at(line, kAccessAt, "buffer", "direct");
  if (!transport_port(port)) return refuse(line, "error port");
  if (type < 0) return refuse(line, "error socket type");
  if (!isdigit(static_cast<unsigned char>(digit))) return refuse(line, "error capability");
  if (access < 0) return refuse(line, "error access type");
  const int index = port - IPTR_PORT_BASE;
  PORT_STATUS& ps = port_status[index];
  ps.type = static_cast<uint8_t>(type);  // IPTR_UDP, IPTR_TCP
  ps.capability = static_cast<uint8_t>((digit - '0') % (IPTR_CAPABILITY_MAX + 1));
  ps.buffered = static_cast<uint8_t>(access);  // IPTR_BUFFER, IPTR_DIRECT
  rizedadInfo.debug_msg.port_onoff[index] = ps.capability;
}

// "4951=5100" inside the real-port section. False when the line is to be
// read as a port line instead (no '=' in column 4, or the number 0).
bool real_port_line(const char* line) {
  if (strlen(line) <= 5 || line[4] != '=') return false;
  errno = 0;
  const long real = strtol(line + 5, nullptr, 10);
  if (real == 0 && errno == 0) return false;
  const int port = port_of(line);
  if (!transport_port(port) || real < 1 || real > kRealPortMax || errno != 0) {
    refuse(line, "error port");
    return true;
  }
  PORT_STATUS& ps = port_status[port - IPTR_PORT_BASE];
  ps.convert_flag = 1;
  ps.real_portno = static_cast<uint16_t>(real);
  port_convert_flag = 1;
  return true;
}

// The table without a file, and what a port keeps when its line is refused.
void default_table() {
  port_convert_flag = 0;
  for (int i = 0; i < IPTR_PORT_NUM; ++i) {
    PORT_STATUS& ps = port_status[i];
    ps.type = IPTR_UDP;
    ps.capability = kDefaultCapability;
    ps.buffered = IPTR_BUFFER;
    ps.convert_flag = 0;
    ps.real_portno = 0;
    rizedadInfo.debug_msg.port_onoff[i] = 1;
  }
  port_status[0].capability = kFirstPortCapability;
}

}  // namespace

int ConfigurePort() {
  default_table();
  FilePtr f = open_file(kConfFile, "r");
  if (!f) {
    printf("%s not found!\n", kConfFile);
    fflush(stdout);
    return 1;
  }
  bool in_transfer = false;
  char line[kLineMax + 1];
  while (read_line(f.get(), line)) {
    if (strchr(line, '#') != nullptr || blank_line(line)) continue;
    if (strncasecmp(line, kTransferSection, sizeof kTransferSection - 1) == 0) {
      in_transfer = true;
    } else if (strncasecmp(line, kFlagSection, sizeof kFlagSection - 1) == 0) {
      in_transfer = false;
    } else if (!in_transfer || !real_port_line(line)) {
      port_line(line);
    }
  }
  // The console port is never left switched off.
  PORT_STATUS& console = port_status[IPTR_CONSOLE_INDEX];
  if (console.capability == 0) {
    console.capability = kConsoleCapability;
    rizedadInfo.debug_msg.port_onoff[IPTR_CONSOLE_INDEX] = kConsoleCapability;
  }
  fflush(stdout);
  return 1;
}

int iptrSaveParameter() {
  // Only a table written whole replaces the one in use; it is written to a
  // temporary file beside it, never through a link.
  const ReplaceResult r = ReplaceFile(kConfFile, [](FILE* f) {
    bool ok = fputs("#ipconfig\n#port=type,num,interface\n#type=UDP/TCP\n#num=0-6\n#interface=BUFFER/DIRECT\n\n", f) >= 0;
    for (int i = 0; i < IPTR_PORT_NUM; ++i) {
      const PORT_STATUS& ps = port_status[i];
      ok = ok && fprintf(f, "%d=%s,%d,%s\n", IPTR_PORT_BASE + i, ps.type == IPTR_TCP ? "TCP" : "UDP", ps.capability,
                         ps.buffered == IPTR_DIRECT ? "DIRECT" : "BUFFER") > 0;
    }
    ok = ok && fputs("[port transfer]\n", f) >= 0;
    for (int i = 0; i < IPTR_PORT_NUM; ++i)
      if (port_status[i].convert_flag) ok = ok && fprintf(f, "%d=%d\n", IPTR_PORT_BASE + i, port_status[i].real_portno) > 0;
    return ok;
  });
  // A table that could not even be started is not saved either.
  return r == ReplaceResult::Done ? 0 : -1;
}
