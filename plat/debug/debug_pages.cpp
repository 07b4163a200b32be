// Debug console: the telnet screen: the main page built from the page files
// ./conf/menu_page and ./conf/menu_page2, and the drawing of every page.
#include "debug_pages.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "debug_console.h"
#include "debug_mib.h"
#include "debug_module.h"
#include "debug_output.h"
#include "debug_state.h"
#include "debug_telnet.h"
#include "debug_text.h"

char title1[DEBUG_MAIN_PAGES * DEBUG_MAIN_PAGE_LEN];
char title1_show[DEBUG_MAIN_PAGES * DEBUG_MAIN_PAGE_LEN];

BYTE disp_main_flag;
BYTE disp_main_page_num;
BYTE disp_sub_module_flag;
BYTE disp_page_flag;
BYTE m_state;
BYTE m_state_sub_module;
char current_timer[DEBUG_CLOCK_TEXT];

char hostip_buf[DEBUG_HOSTIP_LINE];
char time_buf[DEBUG_TIME_TEXT];

BYTE ascii_out_array[DEBUG_SCREEN_RING];
int ascii_out_ph;
int ascii_out_pt;

namespace {

// The page's end mark: the drawing stops at its '%' and keeps the clock.
constexpr char kEndMark[] = "\x1b[0m%";
constexpr int kEndMarkLen = sizeof kEndMark - 1;
// Page-file text that leaves room for the end mark and the NUL.
constexpr int kPageTextMax = DEBUG_MAIN_PAGE_LEN - 1 - kEndMarkLen;
constexpr int kColumnRows = 12;  // versions stand in two columns of 12 rows
constexpr BYTE kHexUnseen = 0xEB;
constexpr BYTE kHexAtStart = 0x80;

// Drawing state of a module page.
WORD title_pt;             // next character of the main page
WORD title_sub_module_pt;  // next character of the module page's title
WORD disp_index;           // the hex line, 0-22
WORD char_ptr;             // its byte, 0-19
WORD disp_length;
BYTE* disp_ptr;
WORD hex_state;
BYTE comp_disp[DEBUG_HEX_MEMORY];  // the value last drawn of each byte
BYTE cursor_p[8];                  // ESC [ r r ; c c H
WORD space_counter;
WORD row_ptr;
WORD col_ptr;

char* page_text(char* pages, int p) { return pages + p * DEBUG_MAIN_PAGE_LEN; }

debug_module_struct* slot_module(int slot) {
  return debug_shm_ptr != nullptr && slot >= 0 && slot < DEBUG_MODULES ? &debug_shm_ptr->module_d[slot] : nullptr;
}

// ---- page files ----

enum class LineRead { kLine, kEnd, kLong };

// One line without its line end (LF, or CR LF); kLong when it holds more
// than DEBUG_PAGE_FILE_LINE_MAX characters.
LineRead read_page_line(FILE* fp, std::string* line) {
  line->clear();
  int c;
  while ((c = fgetc(fp)) != EOF && c != '\n') {
    // Room for a CR before the line feed; anything longer is refused unread.
    if (line->size() > DEBUG_PAGE_FILE_LINE_MAX) return LineRead::kLong;
    line->push_back(static_cast<char>(c));
  }
  if (c == EOF && line->empty()) return LineRead::kEnd;
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return line->size() > DEBUG_PAGE_FILE_LINE_MAX ? LineRead::kLong : LineRead::kLine;
}

// Every "<letter> -- <name>" of the line names the letter's slot.
void take_slot_names(const std::string& line, int first_slot) {
  char key[] = "? -- ";
  for (int k = 0; k < DEBUG_SLOTS_PER_PAGE; ++k) {
    key[0] = DEBUG_SLOT_LETTERS[k];
    const size_t at = line.find(key);
    debug_module_struct* m = slot_module(first_slot + k);
    if (at == std::string::npos || m == nullptr) continue;
    size_t n = 0;
    const size_t from = at + sizeof key - 1;
    while (n < DEBUG_SLOT_NAME_MAX && from + n < line.size() && isalnum(static_cast<unsigned char>(line[from + n])))
      ++n;
    memcpy(m->name, line.data() + from, n);
    m->name[n] = '\0';
  }
}

[[noreturn]] void refuse_page_file(const std::string& message) {
  fputs(message.c_str(), stdout);
  debug_exit(1);
}

// Reads page p; false when the file cannot be opened.
bool read_page_file(const char* path, int p) {
  FilePtr fp(fopen(path, "r"));
  if (!fp) {
    puts("[debug] Cannot open file [menu_page].");
    return false;
  }
  std::string text = title_top;
  std::string line;
  char cursor[16];
  for (int i = 0; i < DEBUG_PAGE_FILE_LINES; ++i) {
    const LineRead r = read_page_line(fp.get(), &line);
    if (r == LineRead::kEnd || (!line.empty() && line[0] == '$')) break;
    if (r == LineRead::kLong)
      refuse_page_file("[debug] Error: line " + std::to_string(i + 1) + " of the page file [" + path +
                       "] is longer than 79 characters.\r\n");
    snprintf(cursor, sizeof cursor, "\x1b[%dH", i);
    text += cursor;
    text += line;
    take_slot_names(line, p * DEBUG_SLOTS_PER_PAGE);
  }
  if (text.size() > static_cast<size_t>(kPageTextMax))
    refuse_page_file(std::string("[debug] Error: the page file [") + path + "] does not fit a page: at most " +
                     std::to_string(kPageTextMax) + " characters with its cursor codes.\r\n");
  memcpy(page_text(title1, p), text.c_str(), text.size() + 1);
  return true;
}

// ---- the main page ----

// Appends piece while the page stays below DEBUG_MAIN_PAGE_LEN characters.
void append_piece(char* page, const std::string& piece) {
  const size_t have = strlen(page);
  if (have + piece.size() >= static_cast<size_t>(DEBUG_MAIN_PAGE_LEN)) return;
  memcpy(page + have, piece.c_str(), piece.size() + 1);
}

std::string version_piece(int k, const debug_module_struct& m) {
  const int row = k < kColumnRows ? k + 5 : k - 7;
  const int col = k < kColumnRows ? 28 : 52;
  char cursor[32];
  snprintf(cursor, sizeof cursor, "\x1b[%02d;%02dH", row, col);
  return std::string(cursor) + "(" + std::string(m.version, strnlen(m.version, sizeof m.version)) + ")";
}

void main_page_step(int count) {
  const int p = disp_main_page_num % DEBUG_MAIN_PAGES;
  if (m_state == 0) {
    debug_change_title1();
    m_state = 1;
    if (count != 0) send_char_flag = 1;
    return;
  }
  const char ch = page_text(title1_show, p)[title_pt];
  // The end mark keeps the page from running on; a NUL ends it as well.
  if (ch == '%' || ch == '\0') {
    debug_set_currenttime();
    SendTelnetFlag = 1;
    send_char_flag = 1;
    return;
  }
  debug_send_char(static_cast<BYTE>(ch));
  ++title_pt;
}

// ---- a module's page ----

void text_stream_step() {
  if (ascii_out_ph == ascii_out_pt) {
    send_char_flag = 1;
    return;
  }
  debug_send_char(ascii_out_array[ascii_out_pt]);
  ascii_out_pt = (ascii_out_pt + 1) % DEBUG_SCREEN_RING;
  if (ascii_out_ph == ascii_out_pt) SendTelnetFlag = 1;
}

void title_step(const debug_module_struct& m, int n) {
  if (n > m.maxpage) return;
  const char ch = m.page_d[n].title[title_sub_module_pt];
  // A page whose lines came without a title has no '%': its NUL ends it.
  if (ch == '%' || ch == '\0') {
    SendTelnetFlag = 1;
    memset(comp_disp, kHexUnseen, sizeof comp_disp);
    disp_index = 0;
    m_state_sub_module = 4;
    return;
  }
  debug_send_char(static_cast<BYTE>(ch));
  title_sub_module_pt = static_cast<WORD>((title_sub_module_pt + 1) % DEBUG_TITLE_LEN);
}

void line_start(const debug_page& page) {
  const debug_line& line = page.line_d[disp_index];
  char_ptr = 0;
  disp_length = line.pointer != nullptr ? line.length : 0;
  disp_ptr = line.pointer;
  if (page.pointer_set_flag) m_state_sub_module = 5;
}

void line_bytes() {
  if (char_ptr < disp_length) {
    debug_disp_hex();
    return;
  }
  if (disp_index % 3 == 0) SendTelnetFlag = 1;
  disp_index = static_cast<WORD>((disp_index + 1) % DEBUG_PAGE_LINES);
  m_state_sub_module = 4;
}

void module_page_step() {
  const debug_module_struct* m = slot_module(disp_sub_module_flag);
  if (m == nullptr) return;
  const int n = disp_page_flag % DEBUG_PAGES;
  switch (m_state_sub_module) {
    case 0:
      m_state_sub_module = 1;
      break;
    case 1:
      if (n == 0) {
        debug_send_string(title_top);
        SendTelnetFlag = 1;
        debug_screen_clear();
        send_char_flag = 1;
        m_state_sub_module = 2;
      } else {
        title_sub_module_pt = 0;
        m_state_sub_module = 3;
      }
      break;
    case 2:
      text_stream_step();
      break;
    case 3:
      title_step(*m, n);
      break;
    case 4:
      line_start(m->page_d[n]);
      break;
    case 5:
      line_bytes();
      break;
    default:
      m_state_sub_module = 0;
  }
}

void two_digits(BYTE* at, int value) {
  at[0] = static_cast<BYTE>('0' + value / 10 % 10);
  at[1] = static_cast<BYTE>('0' + value % 10);
}

}  // namespace

void debug_read_main_title() {
  memset(title1, 0, sizeof title1);
  for (int p = 0; p < DEBUG_MAIN_PAGES; ++p)
    if (!read_page_file(p == 0 ? DEBUG_PAGE_FILE : DEBUG_PAGE_FILE2, p)) break;
}

void debug_change_title1() {
  const int p = disp_main_page_num % DEBUG_MAIN_PAGES;
  char* page = page_text(title1_show, p);
  memcpy(page, page_text(title1, p), DEBUG_MAIN_PAGE_LEN);
  page[DEBUG_MAIN_PAGE_LEN - 1] = '\0';
  for (int k = 0; k < DEBUG_SLOTS_PER_PAGE; ++k) {
    const debug_module_struct* m = slot_module(p * DEBUG_SLOTS_PER_PAGE + k);
    if (m != nullptr && m->status[0] == 1) append_piece(page, version_piece(k, *m));
  }
  append_piece(page, std::string(hostip_buf, strnlen(hostip_buf, sizeof hostip_buf)));
  char banner[DEBUG_MAIN_PAGE_LEN];
  snprintf(banner, sizeof banner,
           "\x1b[20;20H***      %.*s     ***\x1b[16;4H\r\n"
           "\x1b[24;25Hsystem start time:%.*s\x1b[25;1Hr -- refresh\x1b[22;60H%d/%d",
           static_cast<int>(strnlen(qmt2_debuginfo.qmt2_ver, sizeof qmt2_debuginfo.qmt2_ver)),
           qmt2_debuginfo.qmt2_ver, static_cast<int>(strnlen(time_buf, sizeof time_buf)), time_buf, p + 1,
           DEBUG_MAIN_PAGES);
  append_piece(page, banner);
  append_piece(page, kEndMark);
  title_pt = 0;
  current_timer[0] = '\0';
}

void debug_module_page(int count) {
  if (command_flag) return;
  if (disp_main_flag == 0)
    main_page_step(count);
  else
    module_page_step();
}

void debug_disp_hex() {
  switch (hex_state) {
    case 0: {
      BYTE& seen = comp_disp[disp_index * DEBUG_LINE_BYTES + char_ptr];
      if (disp_ptr[char_ptr] == seen) {
        ++char_ptr;
        return;
      }
      seen = disp_ptr[char_ptr];
      row_ptr = static_cast<WORD>(disp_index + 3);
      col_ptr = static_cast<WORD>(20 + 3 * char_ptr);
      hex_state = 1;
      return;
    }
    case 1:
      two_digits(cursor_p + 2, row_ptr);
      two_digits(cursor_p + 5, col_ptr);
      space_counter = 0;
      hex_state = 2;
      return;
    case 2:
      if (!debug_send_room()) return;
      debug_send_char(cursor_p[space_counter++]);
      if (space_counter == sizeof cursor_p) hex_state = 3;
      return;
    case 3:
      if (!debug_send_room()) return;
      debug_send_char(static_cast<BYTE>("0123456789ABCDEF"[comp_disp[disp_index * DEBUG_LINE_BYTES + char_ptr] >> 4]));
      hex_state = 4;
      return;
    case 4:
      if (!debug_send_room()) return;
      debug_send_char(static_cast<BYTE>("0123456789ABCDEF"[comp_disp[disp_index * DEBUG_LINE_BYTES + char_ptr] & 0x0F]));
      ++char_ptr;
      hex_state = 0;
      return;
    default:
      hex_state = 0;
  }
}

void debug_set_currenttime() {
  char now[DEBUG_CLOCK_TEXT];
  snprintf(now, sizeof now, "\x1b[25;25Hcurrent time:%.24s", debug_time_text().c_str());
  if (current_timer[0] == '\0') {
    debug_send_string(now);
  } else {
    const size_t before = strlen(current_timer);
    char one[32];
    for (size_t i = 0; now[i] != '\0'; ++i) {
      if (i < before && now[i] == current_timer[i]) continue;
      snprintf(one, sizeof one, "\x1b[25;%dH%c", static_cast<int>(i) + 17, now[i]);
      debug_send_string(one);
    }
  }
  snprintf(current_timer, sizeof current_timer, "%s", now);
}

void debug_show_main_page(BYTE page) {
  disp_main_flag = 0;
  disp_main_page_num = page % DEBUG_MAIN_PAGES;
  m_state = 0;
}

void debug_open_module_page(BYTE slot) {
  disp_main_flag = 1;
  disp_sub_module_flag = slot;
  disp_page_flag = 0;
  m_state_sub_module = 0;
  debug_screen_clear();
  current_timer[0] = '\0';
}

bool debug_select_page(int n) {
  const debug_module_struct* m = slot_module(disp_sub_module_flag);
  if (n < 0 || n > DEBUG_REG_PAGES || m == nullptr) return false;
  if (n != 0 && !m->page_d[n].pointer_set_flag) return false;
  disp_page_flag = static_cast<BYTE>(n);
  m_state_sub_module = 0;
  return true;
}

int debug_screen_waiting() { return (ascii_out_ph - ascii_out_pt + DEBUG_SCREEN_RING) % DEBUG_SCREEN_RING; }

bool debug_screen_room(int len) { return len >= 0 && debug_screen_waiting() + len <= DEBUG_SCREEN_RING - 1; }

void debug_screen_clear() { ascii_out_ph = ascii_out_pt = 0; }

bool debug_screen_put(const char* text, int len) {
  if (!debug_screen_room(len)) return false;
  for (int i = 0; i < len; ++i) {
    ascii_out_array[ascii_out_ph] = static_cast<BYTE>(text[i]);
    ascii_out_ph = (ascii_out_ph + 1) % DEBUG_SCREEN_RING;
  }
  return true;
}

void debug_pages_init() {
  disp_main_flag = 0;
  disp_main_page_num = 0;
  disp_sub_module_flag = DEBUG_CONSOLE_SLOT;
  disp_page_flag = 0;
  m_state = 0;
  m_state_sub_module = 0;
  current_timer[0] = '\0';
  title_pt = title_sub_module_pt = 0;
  disp_index = char_ptr = disp_length = 0;
  disp_ptr = nullptr;
  hex_state = 0;
  space_counter = row_ptr = col_ptr = 0;
  memset(comp_disp, kHexAtStart, sizeof comp_disp);
  const BYTE cursor_template[8] = {0x1b, '[', '0', '0', ';', '0', '0', 'H'};
  memcpy(cursor_p, cursor_template, sizeof cursor_p);
  debug_screen_clear();
}
