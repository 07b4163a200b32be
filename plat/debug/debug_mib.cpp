// The console's MIB tree: the MIB file parser that builds it from
// ./conf/MIB_files/, its fixed pools, the trace file and the look-ups.
#include "debug_mib.h"

#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "debug_calc.h"
#include "debug_console.h"
#include "debug_leaf.h"
#include "debug_text.h"
#include "pub_fmt.h"
#include "pub_log.h"

mib_node mib_nodes[MIB_NODE_MAX];
int mib_node_index = 0;
mib_child_node mib_child_nodes[MIB_CHILD_NODE_MAX];
int mib_child_node_index = 0;
char heap_work_buf[MIB_REMARK_HEAP];
long heap_remark_index = 0;
char* heap_remark = heap_work_buf;
char* heap_remark_curr = heap_work_buf;
mib_subsys_module subsys_module[MIB_SUBSYS_MAX];
int gobal_module_index = 0;
int mib_type_num = 0;
int mib_line_count = 0;

mib_node* mib_root_node = nullptr;
mib_node* mib_curr_node = nullptr;
const DWORD root_oid[6] = {1, 3, 6, 1, 4, 1};
const DWORD cur_oid[9] = {1, 3, 6, 1, 4, 1, 32473, 1, 3};

namespace {

constexpr char kTraceName[] = "mib_write_tree.txt";
constexpr int kRevisionSlots = 10;
constexpr int kSubsysTagLen = 18;  // strlen("[SubSystem_Module]")

// Per-clause scratch records: what a clause held while it was read.
struct mibfile_module_data {
  char name[64];
  char LU[32];
  char OR[64];
  char CI[128];
  char DE[1024];
  char RE[kRevisionSlots][32];
  char RE_DE[kRevisionSlots][1024];
  int RE_index;
};
struct mibfile_object_data {
  char name[64];
  char DE[256];  // object identity descriptions are short
  char RF[1024];
};
struct mibfile_type_data {
  char name[64];
  char UP[32];
  BYTE MA;
  char RF[1024];
};

struct MibLoadState {
  std::string trace_path;
  mibfile_module_data module;
  mibfile_object_data object;
  mibfile_type_data type;
  mib_node temp_leaf_node;  // the leaf a script is read into
};
MibLoadState g;

// Outcome of looking for a line that holds a keyword.
enum class Seek { kFound, kEof, kBad };

bool starts_with(const char* s, const char* prefix) { return strncmp(s, prefix, strlen(prefix)) == 0; }

// Reads lines until one holds kw; with examine_current the line already in
// `line` is tried first.
Seek seek_line(FILE* fp, char* line, const char* kw, bool examine_current = false) {
  if (examine_current && strstr(line, kw) != nullptr) return Seek::kFound;
  for (;;) {
    int n = mib_read_line(fp, line);
    if (n == MIB_LINE_BAD) return Seek::kBad;
    if (n == MIB_LINE_EOF) return Seek::kEof;
    if (strstr(line, kw) != nullptr) return Seek::kFound;
  }
}

// Next line; false at end of file or after a bad line.
bool next_line(FILE* fp, char* line, Seek* why) {
  int n = mib_read_line(fp, line);
  if (n >= 0) return true;
  *why = n == MIB_LINE_BAD ? Seek::kBad : Seek::kEof;
  return false;
}

// The quoted text a keyword line carries: the text between its two double
// quotes; the rest of the line and the file up to the closing quote when it
// only opens one; the next quoted text of the file when it holds none.
int take_text(const char* line, FILE* fp, char* dst, size_t size) {
  const char* q1 = strchr(line, '"');
  if (q1 == nullptr) return take_str("", fp, dst, size);
  const char* q2 = strchr(q1 + 1, '"');
  if (q2 != nullptr) {
    std::string text(q1 + 1, q2);
    if (text.empty()) {
      dst[0] = '\0';
      return 1;
    }
    return take_str(text.c_str(), fp, dst, size);
  }
  // The opening quote has been read already: the rest of the line starts
  // the text, which ends at the next quote of the file.
  size_t n = strlen(q1 + 1);
  if (n + 1 >= size) {
    printf("[debug] Error: The text is longer than %zu characters.\r\n", size - 1);
    return 0;
  }
  memcpy(dst, q1 + 1, n);
  dst[n++] = '\n';
  return read_quoted_rest(fp, dst, size, n);
}

bool status_ok(const char* line) {
  return strstr(line, "current") != nullptr || strstr(line, "deprecated") != nullptr ||
         strstr(line, "obsolete") != nullptr;
}

bool syntax_ok(const char* line) {
  auto has = [line](const char* a) { return strstr(line, a) != nullptr; };
  return has("Integer32") || has("INTEGER") || (has("OCTET") && has(" STRING")) ||
         (has("OBJECT") && has(" IDENTIFIER")) || has("BITS") || has("IpAddress") || has("Counter32") ||
         has("Gauge32") || (has("TimeTicks") && has(" STRING")) || has("Opaque") || has("Counter64") ||
         has("Unsigned32") || (has("Conceptual") && has(" Tables"));
}

const char* const kAccessNames[] = {"not-accessible", "accessible-for-notify", "read-only",
                                    "read-write",     "read-create",           "write-only"};

BYTE access_code(const char* line) {
  for (int i = 0; i < 6; ++i)
    if (strstr(line, kAccessNames[i]) != nullptr) return static_cast<BYTE>(i + 1);
  return 0;
}

const char* access_label(BYTE code) {
  return code >= 1 && code <= 6 ? kAccessNames[code - 1] : "access type error";
}

FilePtr trace_open() {
  FilePtr f(fopen(g.trace_path.c_str(), "a"));
  if (!f) printf("[debug] Error: cannot open conf_file: [%s].\r\n", g.trace_path.c_str());
  return f;
}

// The start of a clause reader: its name must not be empty; the clause's
// scratch record is cleared and takes the name.
template <typename Scratch>
bool clause_start(const char* name, const char* what, Scratch& scratch) {
  if (name[0] == '\0') {
    printf("[debug] Error: %s name can not be NULL.line:%d.\r\n", what, mib_line_count);
    return false;
  }
  memset(&scratch, 0, sizeof scratch);
  snprintf(scratch.name, sizeof scratch.name, "%s", name);
  return true;
}

bool name_fits(const char* name) {
  if (strlen(name) <= static_cast<size_t>(MIB_NAME_MAX)) return true;
  printf("[debug] Error: The name [%s] is longer than %d characters.line:%d.\r\n", name, MIB_NAME_MAX,
         mib_line_count);
  return false;
}

void clear_tree() {
  memset(mib_nodes, 0, sizeof mib_nodes);
  for (mib_node& n : mib_nodes) {
    n.kind = mib_target::NODE;
    n.module_index = MIB_NO_MODULE;
    n.enable_field_id = MIB_NO_FIELD;
  }
  mib_node_index = 0;
  memset(mib_child_nodes, 0, sizeof mib_child_nodes);
  mib_child_node_index = 0;
  mib_type_num = 0;
  mib_root_node = nullptr;
  mib_curr_node = nullptr;
}

// The DEFINITIONS ::= BEGIN line of a MIB file; 1 when found in order.
int find_definitions(FILE* fp, const char* file) {
  char line[DEBUG_LINE_BUF];
  for (;;) {
    int n = mib_read_line(fp, line);
    if (n == MIB_LINE_BAD) return 0;
    if (n == MIB_LINE_EOF) {
      printf("[debug] Error: There is not [BEGIN] in mib-file [%s].line:%d.\r\n", file, mib_line_count);
      return 0;
    }
    const char* def = strstr(line, "DEFINITIONS");
    if (def == nullptr) continue;
    const char* is = strstr(def + strlen("DEFINITIONS"), "::=");
    const char* want = "::=";
    const char* after = "DEFINITIONS";
    if (is != nullptr) {
      if (strstr(is + 3, "BEGIN") != nullptr) return 1;
      want = "BEGIN";
      after = "::=";
    }
    printf("[debug] Error: There is not word [%s] after the word [%s]\r\n in the line [%s]\r\n in the file [%s].line:%d.\r\n",
           want, after, line, file, mib_line_count);
    return 0;
  }
}

}  // namespace

// ---------------------------------------------------------------- loading

void mib_store_init() {
  heap_remark = heap_work_buf;
  heap_remark_curr = heap_work_buf;
  heap_remark_index = 0;
  memset(subsys_module, 0, sizeof subsys_module);
  for (mib_subsys_module& m : subsys_module) m.index = 255;
  gobal_module_index = 0;
}

int mib_read_line(FILE* fp, char* line) {
  for (;;) {
    int n = read_line_max(fp, line, MIB_LINE_MAX);
    if (n == READ_LINE_EOF) return MIB_LINE_EOF;
    ++mib_line_count;
    if (n == READ_LINE_LONG) {
      printf("[debug] Error: The line is longer than %d characters.line:%d.\r\n", MIB_LINE_MAX, mib_line_count);
      return MIB_LINE_BAD;
    }
    if (n > 0) return n;
  }
}

char* mib_store_remark(const char* text) {
  size_t n = strlen(text) + 1;
  if (heap_remark_index + static_cast<long>(n) > MIB_REMARK_HEAP) {
    printf("[debug] Error: The remark store is full.line:%d.\r\n", mib_line_count);
    return nullptr;
  }
  char* at = heap_remark + heap_remark_index;
  memcpy(at, text, n);
  heap_remark_index += static_cast<long>(n);
  heap_remark_curr = heap_remark + heap_remark_index;
  return at;
}

int MIB_create_tree(const char* dir, const char* list_name) {
  clear_tree();
  g.trace_path = std::string(dir) + kTraceName;
  unlink(g.trace_path.c_str());

  printf("\r\n");
  printf("Debug mib directory:  %s", dir);
  std::string list_path = std::string(dir) + list_name;
  FilePtr list(fopen(list_path.c_str(), "r"));
  if (!list) {
    printf("[debug] Error: cannot open conf_file: [%s].\r\n", list_path.c_str());
    return 0;
  }
  printf("\r\n");

  char file[DEBUG_LINE_BUF];
  int list_line = 0;
  for (;;) {
    int n = read_line_max(list.get(), file, MIB_LINE_MAX);
    if (n == READ_LINE_EOF) break;
    ++list_line;
    if (n == READ_LINE_LONG) {
      printf("[debug] Error: The line is longer than %d characters.line:%d.\r\n", MIB_LINE_MAX, list_line);
      return 0;
    }
    if (n == 0 || starts_with(file, "//")) continue;
    std::string path = std::string(dir) + file;
    FilePtr fp(fopen(path.c_str(), "r"));
    if (!fp) {
      printf("[debug] Error: Cannot open mib-file: [%s].line:%d\r\n", path.c_str(), list_line);
      return 0;
    }
    mib_line_count = 0;
    if (find_definitions(fp.get(), file) != 1) return 0;
    if (BEGIN_found(fp.get()) != 1) {
      printf("[debug] Error: Read mib-file [%s] fail.line:%d.\r\n", file, mib_line_count);
      return 0;
    }
    fp.reset();
    char ok[4 + TXT_COLOR_EXTRA + 1] = " OK ";
    printf("Open mib file [%-20s] to Create mib tree:   [", file);
    printf("%s", TxtColor(1, 3, 0, ok));
    printf("]\r\n");
  }
  return 1;
}

int BEGIN_found(FILE* fp) {
  struct Macro {
    const char* keyword;
    const char* no_name;  // message for a line without a name before the keyword
    const char* part;     // the clause named in the failure message
    int (*handler)(const char*, FILE*, mib_node*, DWORD*);
  };
  static const Macro kMacros[] = {
      {"OBJECT-TYPE", "[debug] Error: There is no object-type name in the line [%s].line:%d.\r\n", "OBJECT-TYPE",
       TYPE_found},
      {"OBJECT-IDENTITY", "[debug] Error: There is no object name in the line [%s].line:%d.\r\n", "OBJECT-IDENTITY",
       OBJECT_found},
      {"MODULE-IDENTITY", "[debug] Error: There is no module name in the line [%s].line:%d.\r\n", "MODULE-IDENTITY",
       MODULE_found},
  };
  mib_node* father = nullptr;
  DWORD last_oid[MIB_OID_MAX] = {};
  char line[DEBUG_LINE_BUF];
  for (;;) {
    int n = mib_read_line(fp, line);
    if (n == MIB_LINE_BAD) return 0;
    if (n == MIB_LINE_EOF) {
      printf("[debug] Error: There is not word [END].line:%d.\r\n", mib_line_count);
      return 0;
    }
    if (starts_with(line, "--")) continue;
    const Macro* macro = nullptr;
    for (const Macro& m : kMacros)
      if (strstr(line, m.keyword) != nullptr) {
        macro = &m;
        break;
      }
    if (macro != nullptr) {
      char name[DEBUG_LINE_BUF];
      pick_name(line, name, macro->keyword);
      if (name[0] == '\0') {
        printf(macro->no_name, line, mib_line_count);
        return 0;
      }
      if (!name_fits(name) || macro->handler(name, fp, father, last_oid) != 1) {
        printf("[debug] Error: There is error in %s part.line:%d.\r\n", macro->part, mib_line_count);
        return 0;
      }
    } else if (strstr(line, "IMPORTS") != nullptr) {
      father = IMPORTS_found(fp);
      if (father == nullptr) {
        printf("[debug] There is error in IMPORTS part.line:%d.\r\n", mib_line_count);
        return 0;
      }
      memset(last_oid, 0, sizeof last_oid);
      memcpy(last_oid, father->oid, father->oid_len * sizeof(DWORD));
    } else if (strstr(line, "END") != nullptr) {
      return 1;
    }
  }
}

mib_node* IMPORTS_found(FILE* fp) {
  char line[DEBUG_LINE_BUF];
  char father_name[64] = "";
  bool from_seen = false;
  for (;;) {
    int n = mib_read_line(fp, line);
    if (n == MIB_LINE_BAD) return nullptr;
    if (n == MIB_LINE_EOF) {
      if (father_name[0] == '\0')
        printf("[debug] Error: Can't not find name of Father_nod in IMPORTS part.line:%d.\r\n", mib_line_count);
      else if (!from_seen)
        printf("[debug] Error: Can't not find name of Import_from_file in IMPORTS part.line:%d.\r\n", mib_line_count);
      else
        printf("[debug] Error: Can't not find end sign ';' in IMPORTS part.line:%d.\r\n", mib_line_count);
      return nullptr;
    }
    if (strchr(line, ',') != nullptr) continue;
    const char* from = strstr(line, "FROM");
    if (from != nullptr) {
      from_seen = true;
      if (strchr(line, ';') != nullptr) break;
      continue;
    }
    if (pick_first_word(line, father_name, sizeof father_name) == nullptr) {
      printf("[debug] Error: The name [%s] is longer than %d characters.line:%d.\r\n", line, MIB_NAME_MAX,
             mib_line_count);
      return nullptr;
    }
  }
  if (father_name[0] == '\0') {
    printf("[debug] Error: Can't not find name of Father_nod in IMPORTS part.line:%d.\r\n", mib_line_count);
    return nullptr;
  }
  if (mib_root_node == nullptr) {
    if (!name_fits(father_name)) return nullptr;
    mib_root_node = create_mib_node(father_name, root_oid_len, root_oid, 0);
    mib_curr_node = mib_root_node;
    return mib_root_node;
  }
  return find_node(mib_root_node, father_name, 0, nullptr);
}

int MODULE_found(const char* name, FILE* fp, mib_node* father, DWORD* last_oid) {
  mibfile_module_data& md = g.module;
  if (!clause_start(name, "Module", md)) return 0;
  struct Clause {
    const char* keyword;
    char* text;
    size_t size;
  };
  const Clause clauses[] = {{"LAST-UPDATED", md.LU, sizeof md.LU},
                            {"ORGANIZATION", md.OR, sizeof md.OR},
                            {"CONTACT-INFO", md.CI, sizeof md.CI},
                            {"DESCRIPTION", md.DE, sizeof md.DE}};
  char line[DEBUG_LINE_BUF];
  for (const Clause& c : clauses) {
    Seek s = seek_line(fp, line, c.keyword);
    if (s == Seek::kBad) return 0;
    if (s == Seek::kEof) {
      printf("[debug] Error: Can not find %s field.line:%d.\r\n", c.keyword, mib_line_count);
      return 0;
    }
    if (!take_text(line, fp, c.text, c.size)) {
      printf("[debug] Error: Fail to collect the contents of %s field.line:%d.\r\n", c.keyword, mib_line_count);
      return 0;
    }
  }
  Seek why = Seek::kEof;
  for (;;) {
    if (!next_line(fp, line, &why)) break;
    if (strstr(line, "REVISION") != nullptr) {
      int slot = md.RE_index;
      if (!take_text(line, fp, md.RE[slot], sizeof md.RE[slot])) {
        printf("[debug] Error: Fail to collect the contents of the REVISION field %d.line:%d.\r\n", slot,
               mib_line_count);
        return 0;
      }
      Seek s = seek_line(fp, line, "DESCRIPTION");
      if (s == Seek::kBad) return 0;
      if (s == Seek::kEof) {
        printf("[debug] Error: Can not find the DESCRIPTION of REVISION field.line:%d.\r\n", mib_line_count);
        return 0;
      }
      if (!take_text(line, fp, md.RE_DE[slot], sizeof md.RE_DE[slot])) {
        printf("[debug] Error: Fail to collect the contents of DESCRIPTION field of the REVISION field: %d.line:%d.\r\n",
               slot, mib_line_count);
        return 0;
      }
      md.RE_index = (md.RE_index + 1) % kRevisionSlots;
      continue;
    }
    // No revision follows: this line, or failing that a later one, places
    // the node.
    why = seek_line(fp, line, "::=", true);
    break;
  }
  if (why == Seek::kBad) return 0;
  if (why == Seek::kEof) {
    printf("[debug] Error: Can not find ::= field.line:%d.\r\n", mib_line_count);
    return 0;
  }
  mib_node* node = create_node(line, name, 0, father, last_oid);
  if (node == nullptr) {
    printf("[debug] Error: Fail to create the module nod: [%s].line:%d.\r\n", name, mib_line_count);
    return 0;
  }
  if (md.DE[0] != '\0' && (node->remark_ptr = mib_store_remark(md.DE)) == nullptr) return 0;
  return 1;
}

int OBJECT_found(const char* name, FILE* fp, mib_node* father, DWORD* last_oid) {
  mibfile_object_data& od = g.object;
  if (!clause_start(name, "Object", od)) return 0;
  char line[DEBUG_LINE_BUF];
  bool started_over = false;
  const char* desc = od.DE;
  bool defines_module = false;
  auto at_end = [&](const char* field) {
    if (started_over)
      printf("[debug] Error: Can not find ::= field.line:%d.\r\n", mib_line_count);
    else
      printf("[debug] Error: Can not find %s field.line:%d.\r\n", field, mib_line_count);
    return 0;
  };
  for (;;) {
    Seek s = seek_line(fp, line, "STATUS");
    if (s == Seek::kBad) return 0;
    if (s == Seek::kEof) return at_end("STATUS");
    if (!status_ok(line)) {
      printf("[debug] Error: Fail to collect the contents of STATUS.line:%d.\r\n", mib_line_count);
      return 0;
    }
    s = seek_line(fp, line, "DESCRIPTION");
    if (s == Seek::kBad) return 0;
    if (s == Seek::kEof) return at_end("DESCRIPTION");
    const char* tag = nullptr;
    bool got = take_text(line, fp, od.DE, sizeof od.DE) == 1;
    if (got) tag = strstr(od.DE, "[SubSystem_Module]");
    if (!got || (tag == nullptr && od.DE[0] == '\0')) {
      printf("[debug] Error: Fail to collect the contents of DESCRIPTION field.line:%d.\r\n", mib_line_count);
      return 0;
    }
    defines_module = tag != nullptr;
    desc = defines_module ? tag + kSubsysTagLen : od.DE;
    Seek why = Seek::kEof;
    if (!next_line(fp, line, &why)) {
      if (why == Seek::kBad) return 0;
      printf("[debug] Error: Can not find ::= field.line:%d.\r\n", mib_line_count);
      return 0;
    }
    if (strstr(line, "REFERENCE") != nullptr) {
      if (!take_text(line, fp, od.RF, sizeof od.RF)) {
        printf("[debug] Error: Fail to collect the contents of the REFERENCE field.line:%d.\r\n", mib_line_count);
        return 0;
      }
      if (!next_line(fp, line, &why)) {
        if (why == Seek::kBad) return 0;
        printf("[debug] Error: Can not find ::= field.line:%d.\r\n", mib_line_count);
        return 0;
      }
    }
    if (strstr(line, "::=") != nullptr) break;
    started_over = true;
  }
  if (defines_module) {
    if (gobal_module_index >= MIB_SUBSYS_MAX) {
      printf("[debug] Error: There are more than %d subsystem modules.line:%d.\r\n", MIB_SUBSYS_MAX, mib_line_count);
      return 0;
    }
    if (strlen(name) > static_cast<size_t>(MIB_SUBSYS_NAME_MAX)) {
      printf("[debug] Error: The subsystem module name [%s] is longer than %d characters.line:%d.\r\n", name,
             MIB_SUBSYS_NAME_MAX, mib_line_count);
      return 0;
    }
  }
  mib_node* node = create_node(line, name, 0, father, last_oid);
  if (node == nullptr) {
    printf("[debug] Error: Fail to create the object nod: [%s].line:%d.\r\n", name, mib_line_count);
    return 0;
  }
  if (defines_module) {
    int below = node->oid_len - root_oid_len;
    if (below > MIB_SUBSYS_OID_MAX) {
      printf("[debug] Error: The subsystem module [%s] lies more than %d levels below 1.3.6.1.4.1.line:%d.\r\n", name,
             MIB_SUBSYS_OID_MAX, mib_line_count);
      return 0;
    }
    mib_subsys_module& m = subsys_module[gobal_module_index];
    memset(&m, 0, sizeof m);
    m.index = static_cast<BYTE>(gobal_module_index);
    snprintf(m.name, sizeof m.name, "%s", name);
    memcpy(m.oid, node->oid + root_oid_len, static_cast<size_t>(below) * sizeof(DWORD));
    node->module_index = m.index;
    ++gobal_module_index;
  } else {
    node->module_index = gobal_module_index > 0 ? static_cast<BYTE>(gobal_module_index - 1) : MIB_NO_MODULE;
  }

  // The remark: the description without its trailing blanks, tabs and
  // line feeds, unless it holds nothing else.
  std::string remark(desc);
  size_t keep = remark.find_last_not_of(" \t\n");
  if (keep != std::string::npos) remark.resize(keep + 1);
  if (!remark.empty() && (node->remark_ptr = mib_store_remark(remark.c_str())) == nullptr) return 0;
  FilePtr tr = trace_open();
  if (!tr) return 0;
  fprintf(tr.get(), "Remark: %s\r\n", node->remark_ptr != nullptr ? node->remark_ptr : "");
  fprintf(tr.get(), "\r\n\r\n");
  return 1;
}

namespace {

void trace_leaf(FILE* tr, const mib_node* leaf) {
  char hex[2 * MIB_DATA_MAX + 1];
  BcdToStr(hex, leaf->init_value, leaf->data_length);
  fprintf(tr, "Register leaf node: %s.\r\n", leaf->name);
  fprintf(tr, "Instance: %d\r\n", leaf->total_instance);
  fprintf(tr, "Length  : %d\r\n", leaf->data_length);
  fprintf(tr, "Flag    : %d\r\n", leaf->enable_field_id);
  fprintf(tr, "Default : %s\r\n", hex);
  fprintf(tr, "Remark  : %s\r\n", leaf->remark_ptr != nullptr ? leaf->remark_ptr : "");
  fprintf(tr, "Field   : total(%d)\r\n", leaf->total_child_nodes);
  fprintf(tr, "Access  : %s", access_label(leaf->max_access));
  for (int i = 0; i < leaf->total_child_nodes; ++i) {
    const mib_node_param* f = mib_child_as_param(leaf->child_nodes[i]);
    if (f == nullptr) continue;
    if (f->select_total > 0) {
      fprintf(tr, "          [%d]%s\r\n\t\t  {\r\n\t\t    [u]%d.%d-%d.%d\r\n\t\t    [u]select\r\n", f->id + 1, f->name,
              f->byte_begin, f->bit_begin, f->byte_end, f->bit_end);
      for (int k = 0; k < f->select_total; ++k)
        fprintf(tr, "\t\t    [v]%d[opt]%s\r\n", f->select_ptr[k]->number, f->select_ptr[k]->description);
      fprintf(tr, "\t\t  }\r\n");
    } else if (f->input_ptr != nullptr) {
      fprintf(tr, "[%d]%s\r\n\t\t  {\r\n\t\t    [u]%d.%d-%d.%d\r\n\t\t    [u]input\r\n\t\t    [v]%s\r\n\t\t  }\r\n",
              f->id + 1, f->name, f->byte_begin, f->bit_begin, f->byte_end, f->bit_end,
              field_input_type[f->input_ptr->input_param_type]);
    }
  }
  fprintf(tr, "\r\n\r\n");
}

}  // namespace

int TYPE_found(const char* name, FILE* fp, mib_node* father, DWORD* last_oid) {
  mibfile_type_data& td = g.type;
  if (!clause_start(name, "Type", td)) return 0;
  char line[DEBUG_LINE_BUF];
  auto not_found = [](Seek s, const char* field) {
    if (s == Seek::kEof) printf("[debug] Error: Can not find %s field.line:%d.\r\n", field, mib_line_count);
    return 0;
  };

  Seek s = seek_line(fp, line, "SYNTAX");
  if (s != Seek::kFound) return not_found(s, "SYNTAX");
  if (!syntax_ok(line)) {
    printf("[debug] Error: Fail to collect the contents of SYNTAX field.line:%d.\r\n", mib_line_count);
    return 0;
  }
  if (!next_line(fp, line, &s)) return not_found(s, "MAX-ACCESS");
  bool units = strstr(line, "UnitsPart") != nullptr;
  if (units && !take_text(line, fp, td.UP, sizeof td.UP)) {
    printf("[debug] Error: Fail to collect the contents of UnitsPart field.line:%d.\r\n", mib_line_count);
    return 0;
  }
  s = seek_line(fp, line, "MAX-ACCESS", !units);
  if (s != Seek::kFound) return not_found(s, "MAX-ACCESS");
  td.MA = access_code(line);
  if (td.MA == 0) {
    printf("[debug] Error: Fail to collect the contents of MAX-ACCESS field.line:%d.\r\n", mib_line_count);
    return 0;
  }
  s = seek_line(fp, line, "STATUS");
  if (s != Seek::kFound) return not_found(s, "STATUS");
  if (!status_ok(line)) {
    printf("[debug] Error: Fail to collect the contents of STATUS.line:%d.\r\n", mib_line_count);
    return 0;
  }
  s = seek_line(fp, line, "DESCRIPTION");
  if (s != Seek::kFound) return not_found(s, "DESCRIPTION");
  if (strchr(line, '"') == nullptr && (!next_line(fp, line, &s) || strchr(line, '"') == nullptr)) {
    if (s != Seek::kBad) printf("[debug] Error: There is no first quotes .line:%d.\r\n", mib_line_count);
    return 0;
  }
  mib_node& leaf = g.temp_leaf_node;
  memset(&leaf, 0, sizeof leaf);
  leaf.kind = mib_target::NODE;
  leaf.module_index = MIB_NO_MODULE;
  leaf.enable_field_id = MIB_NO_FIELD;
  leaf_compute_field_num = 0;
  if (Analyze_Leaf_Description(fp, &leaf) != 1) {
    printf("[debug] Error: Fail to collect the contents of DESCRIPTION field.line:%d.\r\n", mib_line_count);
    return 0;
  }
  if (!next_line(fp, line, &s) || strchr(line, '"') == nullptr) {
    if (s != Seek::kBad) printf("[debug] Error: There is no second quotes.line:%d.\r\n", mib_line_count);
    return 0;
  }
  if (!next_line(fp, line, &s)) return not_found(s, "::=");
  if (strstr(line, "REFERENCE") != nullptr) {
    if (!take_text(line, fp, td.RF, sizeof td.RF)) {
      printf("[debug] Error: Fail to collect the contents of the REFERENCE field.line:%d.\r\n", mib_line_count);
      return 0;
    }
    if (!next_line(fp, line, &s)) return not_found(s, "::=");
  }
  if (strstr(line, "INDEX") != nullptr || strstr(line, "AUGMENTS") != nullptr) {
    if (!next_line(fp, line, &s)) return not_found(s, "::=");
  }
  s = seek_line(fp, line, "::=", true);
  if (s != Seek::kFound) return not_found(s, "::=");
  mib_node* node = create_node(line, name, 0, father, last_oid);
  if (node == nullptr) {
    printf("[debug] Error: Fail to create the type nod: [%s].line:%d.\r\n", name, mib_line_count);
    return 0;
  }

  ++mib_type_num;
  node->max_access = td.MA;
  node->module_index = gobal_module_index > 0 ? static_cast<BYTE>(gobal_module_index - 1) : MIB_NO_MODULE;
  node->data_length = leaf.data_length;
  node->total_instance = leaf.total_instance;
  node->total_child_nodes = leaf.total_child_nodes;
  node->enable_field_id = leaf.enable_field_id;
  memcpy(node->init_value, leaf.init_value, leaf.data_length);
  node->remark_ptr = leaf.remark_ptr;
  memcpy(node->child_nodes, leaf.child_nodes, sizeof node->child_nodes);
  // The fields were read into the scratch leaf: they belong to this one.
  for (int i = 0; i < node->total_child_nodes; ++i)
    if (node->child_nodes[i] != nullptr && node->child_nodes[i]->child_ptr != nullptr)
      node->child_nodes[i]->child_ptr->parent_ptr = node;
  if (leaf_record_save_flag(node) != 1) return 0;
  compute_fields_attach(node, leaf_compute_field_num);

  FilePtr tr = trace_open();
  if (!tr) return 0;
  trace_leaf(tr.get(), node);
  return 1;
}

mib_node* create_node(const char* line, const char* name, int instance, mib_node* father, DWORD* last_oid) {
  FilePtr tr = trace_open();
  if (!tr) return nullptr;
  if (strchr(line, '}') == nullptr) {
    printf("[debug] Error: Can not find a '}' as an ending of a text.\r\n");
    return nullptr;
  }
  const char* open = strchr(line, '{');
  if (open == nullptr) {
    printf("[debug] Error: Can not find a '{' as a beginning of a text.\r\n");
    return nullptr;
  }
  char father_name[64];
  char id[32];
  const char* p = pick_first_word(open + 1, father_name, sizeof father_name);
  const char* q = p != nullptr ? pick_first_word(p, id, sizeof id) : nullptr;
  if (q != nullptr) {
    if (char* cut = strchr(id, '}')) *cut = '\0';
  }
  // The sub-identifier must be a decimal number that fits 32 bits.
  if (q == nullptr || strchr(father_name, '}') != nullptr || id[0] == '\0' || !test_str(id, 0) ||
      strlen(id) > 10 || strtoull(id, nullptr, 10) > 0xFFFFFFFFull) {
    printf("[debug] Error: There is not ID between '{' and '}' in line [%s].\r\n", line);
    return nullptr;
  }
  DWORD sub = static_cast<DWORD>(strtoull(id, nullptr, 10));

  mib_node* parent = find_node(father, father_name, 1, last_oid);
  if (parent == nullptr) {
    fprintf(tr.get(), "father_ptr->name: %s  , father_name: %s\r\n", father != nullptr ? father->name : "",
            father_name);
    printf("[debug] Error: Can not find the father nod which named [%s].\r\n", father_name);
    return nullptr;
  }
  // A leaf's children are its fields: nothing else may hang below it.
  if (mib_is_leaf(parent) || parent->oid_len >= MIB_OID_MAX) {
    printf("[debug] Error: Can not find the father nod which named [%s].\r\n", father_name);
    return nullptr;
  }
  DWORD oid[MIB_OID_MAX] = {};
  memcpy(oid, parent->oid, parent->oid_len * sizeof(DWORD));
  oid[parent->oid_len] = sub;
  BYTE len = static_cast<BYTE>(parent->oid_len + 1);
  mib_node* node = create_mib_node(name, len, oid, static_cast<WORD>(instance));
  if (node == nullptr) {
    printf("[debug] Error: Create nod: [%s] fail. mib_node_index = %d.\r\n", name, mib_node_index);
    return nullptr;
  }
  fprintf(tr.get(), "Create node: %s(OID: ", name);
  for (int i = 0; i + 1 < len; ++i) fprintf(tr.get(), "%ld.", mib_ld(oid[i]));
  fprintf(tr.get(), "%ld)\r\n", mib_ld(oid[len - 1]));
  fprintf(tr.get(), "%s father_name = [%s]\r\n", "-> ", parent->name);
  mib_child_node* entry = create_mib_child_node(name, sub);
  if (entry == nullptr) {
    printf("[debug] Error: Create child nod: [%s] fail.\r\n", name);
    return nullptr;
  }
  if (register_child_node(parent, entry) != 1) {
    printf("[debug] Error: Can not register the child nod which named [%s].\r\n", name);
    return nullptr;
  }
  for (int i = 0; i < parent->total_child_nodes; ++i)
    fprintf(tr.get(), "%s    %s(%d)\r\n", "-> -> ", parent->child_nodes[i]->name, i);
  if (register_node(node, oid, len) != 1) {
    printf("[debug] Error: Can not register the nod which named [%s].\r\n", name);
    return nullptr;
  }
  memset(last_oid, 0, MIB_OID_MAX * sizeof(DWORD));
  memcpy(last_oid, node->oid, len * sizeof(DWORD));
  fprintf(tr.get(), "\r\n\r\n");
  return node;
}

mib_node* create_mib_node(const char* name, BYTE oid_len, const DWORD* oid, WORD instance) {
  if (mib_node_index >= MIB_NODE_MAX || oid_len > MIB_OID_MAX) return nullptr;
  mib_node* n = &mib_nodes[mib_node_index++];
  snprintf(n->name, sizeof n->name, "%s", name);
  n->oid_len = oid_len;
  memcpy(n->oid, oid, oid_len * sizeof(DWORD));
  n->total_instance = instance;
  n->curr_instance = 0;
  n->parent_ptr = nullptr;
  return n;
}

mib_child_node* create_mib_child_node(const char* name, DWORD oid) {
  if (mib_child_node_index >= MIB_CHILD_NODE_MAX) return nullptr;
  mib_child_node* c = &mib_child_nodes[mib_child_node_index++];
  snprintf(c->name, sizeof c->name, "%s", name);
  c->oid = oid;
  c->child_ptr = nullptr;
  return c;
}

int register_child_node(mib_node* node, mib_child_node* entry) {
  if (node->total_child_nodes >= MIB_CHILD_MAX) {
    printf("[Debug] Error: The total child is more then the max child number.%d,MAX:%d.\r\n", node->total_child_nodes,
           MIB_CHILD_MAX);
    return 0;
  }
  for (int i = 0; i < node->total_child_nodes; ++i) {
    if (node->child_nodes[i]->oid >= entry->oid) {
      printf("[debug] Error: The oid have register or it is not written by ascending! Can not be Reisterted again\r\nLine: %d.\r\n",
             mib_line_count);
      debug_exit(1);
    }
  }
  node->child_nodes[node->total_child_nodes++] = entry;
  return 1;
}

int register_node(mib_node* node, const DWORD* oid, int oid_len) {
  if (mib_root_node == nullptr) return 0;
  int depth = oid_len - mib_root_node->oid_len;
  if (depth < 1 || depth > MIB_REGISTER_DEPTH) return 0;
  mib_node* level = mib_root_node;
  for (int k = 0; k < depth; ++k) {
    WORD i = find_child_index(level, oid[mib_root_node->oid_len + k], "", 0);
    if (i == MIB_NO_CHILD) return 0;
    mib_child_node* entry = level->child_nodes[i];
    if (k == depth - 1) {
      entry->child_ptr = node;
      node->parent_ptr = level;
      return 1;
    }
    level = mib_child_as_node(entry);
    if (level == nullptr) return 0;
  }
  return 0;
}

// ---------------------------------------------------------------- look-ups

WORD find_child_index(const mib_node* node, DWORD oid, const char* name, int kind) {
  if (node == nullptr || node->total_child_nodes == 0) return MIB_NO_CHILD;
  for (int i = 0; i < node->total_child_nodes; ++i) {
    const mib_child_node* c = node->child_nodes[i];
    if (kind == 0 ? c->oid == oid : strncasecmp(c->name, name, strlen(c->name)) == 0) return static_cast<WORD>(i);
  }
  return MIB_NO_CHILD;
}

mib_target* search_mib_node(mib_node* start, const DWORD* oid, int oid_len) {
  if (start == nullptr) {
    printf("start_mib_node_ptr is NULL.\r\n");
    return nullptr;
  }
  int depth = oid_len - start->oid_len;
  if (depth < 1 || depth > MIB_SEARCH_DEPTH) return nullptr;
  if (memcmp(oid, start->oid, start->oid_len * sizeof(DWORD)) != 0) return nullptr;
  mib_node* node = start;
  for (int k = 0; k < depth; ++k) {
    WORD i = find_child_index(node, oid[start->oid_len + k], "", 0);
    if (i == MIB_NO_CHILD) return nullptr;
    mib_target* t = node->child_nodes[i]->child_ptr;
    if (k == depth - 1) return t;
    if (t == nullptr || t->kind != mib_target::NODE) return nullptr;
    node = static_cast<mib_node*>(t);
  }
  return nullptr;
}

namespace {

bool placeable(const mib_node* n, int find_type, const DWORD* last_oid) {
  if (find_type != 1) return true;
  if (n->oid_len == 0) return false;
  return memcmp(n->oid, last_oid, (n->oid_len - 1) * sizeof(DWORD)) == 0;
}

}  // namespace

mib_node* find_node(mib_node* start, const char* name, int find_type, const DWORD* last_oid) {
  if (start == nullptr) return nullptr;
  if (strcmp(start->name, name) == 0 && placeable(start, find_type, last_oid)) return start;
  if (mib_is_leaf(start) || start->total_child_nodes == 0) return nullptr;
  for (int i = 0; i < start->total_child_nodes; ++i) {
    mib_node* n = mib_child_as_node(start->child_nodes[i]);
    if (n != nullptr && strcmp(start->child_nodes[i]->name, name) == 0 && placeable(n, find_type, last_oid)) return n;
  }
  for (int i = 0; i < start->total_child_nodes; ++i) {
    mib_node* found = find_node(mib_child_as_node(start->child_nodes[i]), name, find_type, last_oid);
    if (found != nullptr) return found;
  }
  return nullptr;
}

void show_node(const mib_node* node, const char* indent) {
  if (node == nullptr) return;
  // The lines after the first keep the indentation's width: blanks, with a
  // bar where it began.
  std::string rest(strlen(indent), ' ');
  if (!rest.empty()) rest[0] = '|';
  const char* in = rest.c_str();
  bool whole = node == mib_root_node;
  int first = whole || node->oid_len == 0 ? 0 : node->oid_len - 1;
  printf("%snode name:    %s\r\n%soid:        %d", indent, node->name, in, static_cast<int>(node->oid[first]));
  if (whole)
    for (int i = 1; i < node->oid_len; ++i) printf(".%d", static_cast<int>(node->oid[i]));
  printf("\n");
  if (node->total_child_nodes == 0) return;
  printf("%schild nodes:\r\n", in);
  if (mib_is_leaf(node)) {
    for (int i = 0; i < node->total_child_nodes; ++i) {
      const mib_node_param* f = mib_child_as_param(node->child_nodes[i]);
      if (f == nullptr) continue;
      printf("%s   oid: %d,      name: %s\r\n", in, static_cast<int>(node->child_nodes[i]->oid), node->child_nodes[i]->name);
      printf("%s      id: %d,     name: %s,     %d . %d - %d . %d\r\n", in, f->id + 1, f->name, f->byte_begin,
             f->bit_begin, f->byte_end, f->bit_end);
      if (f->select_total > 0) {
        printf("%s      selects: \r\n", in);
        for (int k = 0; k < f->select_total; ++k)
          printf("%s         number: %d,      opt: %s\r\n", in, f->select_ptr[k]->number, f->select_ptr[k]->description);
      } else if (f->input_ptr != nullptr) {
        printf("%s      input:\r\n%s         input_param_type: %d,      input_string: %s\r\n", in, in,
               f->input_ptr->input_param_type, field_input_type[f->input_ptr->input_param_type]);
      }
    }
  } else {
    for (int i = 0; i < node->total_child_nodes; ++i)
      printf("%s      oid: %d,      name: %s\r\n", in, static_cast<int>(node->child_nodes[i]->oid),
             node->child_nodes[i]->name);
    std::string deeper = std::string(indent) + "{ }--";
    for (int i = 0; i < node->total_child_nodes; ++i) show_node(mib_child_as_node(node->child_nodes[i]), deeper.c_str());
  }
  printf("\r\n");
}

int find_OID(int object_number, const char* file_name, DWORD* oid) {
  constexpr int kOidField = 6;
  constexpr int kLastField = 25;
  FilePtr fp(fopen(file_name, "r"));
  if (!fp) {
    printf("[debug] Error: cannot open param_sysConf_file: [%s].\r\n", file_name);
    return 0;
  }
  char field[DEBUG_PART_BUF];
  char oid_text[DEBUG_PART_BUF];
  for (;;) {
    bool match = false;
    oid_text[0] = '\0';
    for (int i = 0; i <= kLastField; ++i) {
      read_until(fp.get(), field, ";");
      if (feof(fp.get())) {
        printf("[debug] Error: Can not find the OID which number is %d in the sysConf_file.\r\n", object_number);
        return 0;
      }
      if (i == 0) {
        char* p = field;
        while (*p == '\r' || *p == '\n' || *p == ' ' || *p == '\t') ++p;
        if (*p == '\0') {
          printf("[debug] Error: Fail to get the object number in the sysConf_file.\r\n");
          return 0;
        }
        match = atoi(p) == object_number;
      } else if (i == kOidField) {
        snprintf(oid_text, sizeof oid_text, "%s", field);
      }
    }
    int c;
    while ((c = fgetc(fp.get())) != EOF && c != '\n') {
    }
    if (match && oid_text[0] != '\0') {
      memset(oid, 0, MIB_OID_MAX * sizeof(DWORD));
      int n = 0;
      for (char* tok = strtok(oid_text, "."); tok != nullptr && n < MIB_OID_MAX; tok = strtok(nullptr, "."))
        oid[n++] = static_cast<DWORD>(strtoul(tok, nullptr, 10));
      return n;
    }
  }
}
