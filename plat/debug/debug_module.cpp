// Debug console: module table, registration of module items, the text
// channel to and from modules, and the console's SNMP answers about them.
#include "debug_module.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#include "debug_output.h"
#include "debug_pages.h"
#include "pub_fmt.h"
#include "snmp.h"

debug_shm_struct debug_shared_memory;
debug_shm_struct* debug_shm_ptr;

int debug_counter;
BYTE debug_heartbeat[8];
BYTE debug_ascii_in_array[DEBUG_ASCII_IN];
BYTE test_array[DEBUG_LINE_BYTES];

namespace {

// Positions of the registration OID the console reads.
constexpr int kTableMark = 12;  // always 2
constexpr int kSlotAt = 13;     // slot + 2
constexpr int kItemAt = 14;
constexpr int kPartAt = 15;     // of a page: 1 title, 2-24 line
constexpr int kLinePartAt = 16; // of a line: 1 type byte, 2 data

enum : DWORD { ITEM_STATUS = 1, ITEM_VERSION = 2, ITEM_ASCII_IN = 3, ITEM_ASCII_OUT = 4, ITEM_FIRST_PAGE = 6 };
enum : DWORD { PART_TITLE = 1, PART_FIRST_LINE = 2 };
enum : DWORD { LINE_TYPE = 1, LINE_DATA = 2 };
enum : DWORD { OUT_TAIL = 1, OUT_HEAD = 2, OUT_BLOCK = 3 };

bool slot_in_table(DWORD named) { return named >= 2 && named < 2 + DEBUG_MODULES; }

std::string_view text_of(const BYTE* data, size_t len) {
  const char* text = reinterpret_cast<const char*>(data);
  return {text, strnlen(text, len)};
}

int store_status(debug_module_struct& m, int slot, const BYTE* data, WORD len) {
  if (len != 1) return -1;
  m.status[0] = static_cast<char>(data[0]);
  ++debug_counter;
  if (slot < 8)
    debug_heartbeat[5] |= static_cast<BYTE>(0x80 >> slot);
  else if (slot < 16)
    debug_heartbeat[6] |= static_cast<BYTE>(0x80 >> (slot - 8));
  return 1;
}

// The field keeps its NUL: a text of 20 characters is kept as its first 19.
int store_version(debug_module_struct& m, const BYTE* data, WORD len) {
  if (len > DEBUG_VERSION_LEN) return -1;
  std::string_view text = text_of(data, std::min<size_t>(len, DEBUG_VERSION_LEN - 1));
  std::memcpy(m.version, text.data(), text.size());
  m.version[text.size()] = '\0';
  return static_cast<int>(text.size());
}

// The module's text stays NUL-ended inside the size it registered.
int store_ascii_out(debug_module_struct& m, BYTE* data, WORD len) {
  size_t n = text_of(data, len).size();
  if (len > 0) {
    if (n == len) n = len - 1;
    data[n] = '\0';
  }
  m.ascii_out = data;
  m.ascii_out_len = len;
  m.ascii_out_set_flag = 1;
  return static_cast<int>(n);
}

// The title is copied, never cut in the caller's text; a title of 2040
// characters is kept as its first 2039 so that the field keeps its NUL.
int store_title(debug_page& page, const BYTE* data, WORD len) {
  std::string_view text = text_of(data, len);
  if (text.size() > DEBUG_TITLE_TEXT_MAX) return -1;
  text = text.substr(0, DEBUG_TITLE_LEN - TITLE_TOP_LEN - 1);
  size_t pos = 0;
  std::memcpy(page.title, title_top, TITLE_TOP_LEN);
  pos += TITLE_TOP_LEN;
  std::memcpy(page.title + pos, text.data(), text.size());
  pos += text.size();
  if (pos + sizeof title_end - 1 <= DEBUG_TITLE_LEN - 1) {
    std::memcpy(page.title + pos, title_end, sizeof title_end - 1);
    pos += sizeof title_end - 1;
  }
  page.title[pos] = '\0';
  return static_cast<int>(text.size());
}

int store_line(debug_module_struct& m, int pageno, int lineno, DWORD part, BYTE* data, WORD len) {
  debug_page& page = m.page_d[pageno];
  debug_line& line = page.line_d[lineno];
  if (part == LINE_TYPE) {
    line.pt_vartype = data[0];
    return -1;
  }
  if (part != LINE_DATA) return -1;
  line.length = std::min<WORD>(len, DEBUG_LINE_BYTES);
  line.pointer = data;
  page.pointer_set_flag = 1;
  m.maxpage = std::max<BYTE>(m.maxpage, static_cast<BYTE>(pageno));
  return len;
}

int store_page_item(debug_module_struct& m, const DWORD* oid, BYTE* data, WORD len) {
  const int pageno = static_cast<int>(oid[kItemAt] - ITEM_FIRST_PAGE) + 1;
  const DWORD part = oid[kPartAt];
  if (part == PART_TITLE) return store_title(m.page_d[pageno], data, len);
  if (part < PART_FIRST_LINE || part >= PART_FIRST_LINE + DEBUG_PAGE_LINES) return -1;
  return store_line(m, pageno, static_cast<int>(part - PART_FIRST_LINE), oid[kLinePartAt], data, len);
}

// The module an SNMP request names below the console's subtree, or null.
debug_module_struct* addressed_module(BYTE oidlen, const DWORD* oid) {
  if (debug_shm_ptr == nullptr || oidlen <= kItemAt) return nullptr;
  if (oid[kTableMark] != 2 || !slot_in_table(oid[kSlotAt])) return nullptr;
  return &debug_shm_ptr->module_d[oid[kSlotAt] - 2];
}

// Output blocks from the tail up to, not including, the head; the head
// may have wrapped past 2^31 - 2 back to small numbers.
bool offered(const debug_module_struct& m, DWORD n) {
  if (m.seqid_h >= m.seqid_t) return static_cast<int64_t>(m.seqid_t) <= n && n < static_cast<int64_t>(m.seqid_h);
  const uint32_t tail = static_cast<uint32_t>(m.seqid_t);
  const uint32_t head = static_cast<uint32_t>(m.seqid_h) + static_cast<uint32_t>(DEBUG_SEQ_MOD);
  return tail <= n && n < head;
}

int answer_output(const debug_module_struct& m, BYTE oidlen, const DWORD* oid, BYTE* data) {
  if (oidlen <= kPartAt) return -1;
  switch (oid[kPartAt]) {
    case OUT_TAIL:
      return u32tobcd(data, static_cast<uint32_t>(m.seqid_t));
    case OUT_HEAD:
      return u32tobcd(data, static_cast<uint32_t>(m.seqid_h));
    case OUT_BLOCK: {
      if (oidlen <= kLinePartAt || !offered(m, oid[kLinePartAt])) return -1;
      std::string_view text = text_of(m.omc_outbuf[oid[kLinePartAt] % DEBUG_OUT_BLOCKS], DEBUG_OUT_BLOCK);
      std::memcpy(data, text.data(), text.size());
      return static_cast<int>(text.size());
    }
    default:
      return -1;
  }
}

// ---- the console's own slot ----

// 1.3.6.1.4.1.32473.1.3.2.3.1, then 2 and slot 13 + 2.
constexpr DWORD kConsolePrefix[] = {1, 3, 6, 1, 4, 1, 32473, 1, 3, 2, 3, 1, 2, DEBUG_CONSOLE_SLOT + 2};
constexpr char kConsoleVersion[] = "V1.0.01";
constexpr int kAgentSlots = 16;   // slots of the agent mailbox
constexpr int kAgentRows = 15;    // the mailbox fields page 4 shows
// Page 4 shows the mailbox fields as copied when the console registered
// itself, which is before anything used the mailbox.
BYTE agent_page_copy[kAgentRows][kAgentSlots];

int register_console_item(std::initializer_list<DWORD> item, const void* data, size_t len) {
  DWORD oid[std::size(kConsolePrefix) + 3] = {};
  std::copy(std::begin(kConsolePrefix), std::end(kConsolePrefix), oid);
  std::copy(item.begin(), item.end(), oid + std::size(kConsolePrefix));
  return debug_set_response(static_cast<BYTE>(std::size(kConsolePrefix) + item.size()), oid,
                            static_cast<BYTE*>(const_cast<void*>(data)), static_cast<WORD>(len));
}

void register_console_title(int pageno, const std::string& title) {
  register_console_item({ITEM_FIRST_PAGE + pageno - 1, PART_TITLE}, title.c_str(), title.size());
}

void register_console_line(int pageno, int lineno, BYTE* data, size_t len) {
  register_console_item({ITEM_FIRST_PAGE + pageno - 1, PART_FIRST_LINE + lineno, LINE_DATA}, data, len);
}

// head, then one row label per module slot 0-15, joined by CR.
std::string slot_rows_title(const char* head, const char* row_format) {
  std::string title = head;
  char row[64];
  for (int m = 0; m < 16; ++m) {
    snprintf(row, sizeof row, row_format, m);
    title += row;
    if (m < 15) title += '\r';
  }
  return title;
}

}  // namespace

int debug_set_response(BYTE, const DWORD* oid, BYTE* data_ptr, WORD data_len) {
  if (oid[kTableMark] != 2) return -1;
  if (!slot_in_table(oid[kSlotAt])) {
    // Said aloud: the slot names a table entry that does not exist.
    printf("Warning : debug module slot %lld is beyond the module table (0-%d), its registration is refused!\r\n",
           static_cast<long long>(oid[kSlotAt]) - 2, DEBUG_MODULES - 1);
    fflush(stdout);
    return -1;
  }
  if (debug_shm_ptr == nullptr) {
    puts("Wanning : Debug is not init! Here register your module to debug share memery would fail!\r");
    puts("          Please make assure that you function is need to inital debug or not!\r");
    fflush(stdout);
    return -1;
  }
  const int slot = static_cast<int>(oid[kSlotAt] - 2);
  debug_module_struct& m = debug_shm_ptr->module_d[slot];
  const DWORD item = oid[kItemAt];
  switch (item) {
    case ITEM_STATUS:
      return store_status(m, slot, data_ptr, data_len);
    case ITEM_VERSION:
      return store_version(m, data_ptr, data_len);
    case ITEM_ASCII_IN:
      m.ascii_in = data_ptr;
      m.ascii_in_len = data_len;
      m.ascii_in_set_flag = 1;
      return data_len;
    case ITEM_ASCII_OUT:
      return store_ascii_out(m, data_ptr, data_len);
    default:
      if (item < ITEM_FIRST_PAGE || item >= ITEM_FIRST_PAGE + DEBUG_REG_PAGES) return -1;
      return store_page_item(m, oid, data_ptr, data_len);
  }
}

bool debug_ascii_in_write(int slot, BYTE flag, const BYTE* text, size_t len) {
  if (debug_shm_ptr == nullptr || slot < 0 || slot >= DEBUG_MODULES) return false;
  debug_module_struct& m = debug_shm_ptr->module_d[slot];
  if (!m.ascii_in_set_flag || m.ascii_in == nullptr || len + 2 > m.ascii_in_len) return false;
  m.ascii_in[0] = flag;
  std::memcpy(m.ascii_in + 1, text, len);
  m.ascii_in[len + 1] = '\0';
  return true;
}

std::string_view debug_ascii_out_text(int slot) {
  if (debug_shm_ptr == nullptr || slot < 0 || slot >= DEBUG_MODULES) return {};
  const debug_module_struct& m = debug_shm_ptr->module_d[slot];
  if (!m.ascii_out_set_flag || m.ascii_out == nullptr) return {};
  return text_of(m.ascii_out, m.ascii_out_len);
}

int debug_snmp_get(BYTE oidlen, DWORD* oid, BYTE* data_ptr, BYTE* vartype) {
  const debug_module_struct* m = addressed_module(oidlen, oid);
  if (m == nullptr) return -1;
  int len;
  switch (oid[kItemAt]) {
    case ITEM_STATUS:
      data_ptr[0] = static_cast<BYTE>(m->status[0]);
      len = 1;
      break;
    case ITEM_VERSION: {
      std::string_view version = text_of(reinterpret_cast<const BYTE*>(m->version), DEBUG_VERSION_LEN);
      std::memcpy(data_ptr, version.data(), version.size());
      len = static_cast<int>(version.size());
      break;
    }
    case ITEM_ASCII_OUT:
      len = answer_output(*m, oidlen, oid, data_ptr);
      break;
    default:
      len = -1;
  }
  if (len >= 0) *vartype = SNMP_OCTET_STRING;
  return len;
}

int debug_snmp_set(BYTE oidlen, DWORD* oid, BYTE* data_ptr, WORD data_len) {
  const debug_module_struct* m = addressed_module(oidlen, oid);
  if (m == nullptr || oid[kItemAt] != ITEM_ASCII_IN || data_len >= DEBUG_IN_LINE_MAX) return -1;
  if (!m->ascii_in_set_flag) return data_len;
  const int slot = static_cast<int>(m - debug_shm_ptr->module_d);
  if (!debug_ascii_in_write(slot, static_cast<BYTE>(disp_page_flag + 1), data_ptr, data_len)) return -1;
  return data_len;
}

void debug_set_para() {
  static const BYTE status = 1;
  register_console_item({ITEM_STATUS}, &status, 1);
  register_console_item({ITEM_VERSION}, kConsoleVersion, sizeof kConsoleVersion - 1);
  register_console_item({ITEM_ASCII_IN}, debug_ascii_in_array, sizeof debug_ascii_in_array);
  register_console_item({ITEM_ASCII_OUT}, debug_ascii_out_array, sizeof debug_ascii_out_array);

  debug_module_struct* modules = debug_shm_ptr ? debug_shm_ptr->module_d : nullptr;
  if (modules == nullptr) return;

  register_console_title(1, slot_rows_title("\tDebug\tPage 01\t\tmodule status\r           1  2\r",
                                            "           M%d status"));
  for (int m = 0; m < DEBUG_PAGE_LINES; ++m)
    register_console_line(1, m, reinterpret_cast<BYTE*>(&modules[m].status[0]), 1);

  register_console_title(2, slot_rows_title("\tDebug\tPage 02\t\tascii_in_flag\r           1  2  3\r"
                                            "           current module\r",
                                            "           M%d ascii in flag"));
  register_console_line(2, 0, &disp_sub_module_flag, 1);
  for (int m = 1; m < DEBUG_PAGE_LINES; ++m) register_console_line(2, m, &modules[m - 1].ascii_in_set_flag, 1);

  register_console_title(3, "\tDebug\tPage 03\t\tTest Page\r"
                            "           1  2  3  4  5  6  7  8  9 10 11 12 13 14 15 16 17 18 19 20\r"
                            "           line1");
  register_console_line(3, 0, test_array, sizeof test_array);

  std::string agent_title =
      "\tDebug\tPage 05\t\tdebug_snmp_agent_buf\r"
      "           1  2  3  4  5  6  7  8  9  10 11 12 13 14 15 16\r";
  char row[64];
  for (int sub = 10; sub <= 18; ++sub) {
    snprintf(row, sizeof row, "           oid  %d        \t\r", sub);
    agent_title += row;
  }
  agent_title +=
      "           oid_len\t\t\t\t \t\r"
      "           cmm_state      \t\r"
      "           result_state   \t\r"
      "           totoal_instance\t\r"
      "           totoal_field   \t\r"
      "           total_ip       ";
  register_console_title(4, agent_title);
  for (int row_no = 0; row_no < kAgentRows; ++row_no)
    register_console_line(4, row_no, agent_page_copy[row_no], kAgentSlots);
}
