// The console's MIB tree: the MIB file parser that builds it from
// ./conf/MIB_files/, its fixed pools, the trace file and the look-ups.
#pragma once

#include <cstdint>
#include <cstdio>

#include "plat_types.h"

constexpr int MIB_NODE_MAX = 1536;
constexpr int MIB_CHILD_NODE_MAX = 7680;
constexpr int MIB_REMARK_HEAP = 307200;
constexpr int MIB_SUBSYS_MAX = 64;
constexpr int MIB_CHILD_MAX = 256;        // children of one node
constexpr int MIB_OID_MAX = 32;           // sub-identifiers of one OID
constexpr int MIB_NAME_MAX = 31;          // characters of a node name
constexpr int MIB_SUBSYS_NAME_MAX = 9;    // characters of a module name
constexpr int MIB_SUBSYS_OID_MAX = 8;     // module sub-identifiers below 1.3.6.1.4.1
constexpr int MIB_LINE_MAX = 255;         // characters of a list or MIB file line
constexpr int MIB_INSTANCE_MAX = 2048;    // instances of one leaf
constexpr int MIB_DATA_MAX = 256;         // value bytes of one leaf
constexpr int MIB_REGISTER_DEPTH = 19;    // levels below the root a node may lie
constexpr int MIB_SEARCH_DEPTH = 14;      // levels a look-up walks
constexpr BYTE MIB_NO_MODULE = 255;
constexpr BYTE MIB_NO_FIELD = 255;
constexpr WORD MIB_NO_CHILD = 65535;

// MAX-ACCESS codes of a leaf.
enum : BYTE {
  MIB_NOT_ACCESSIBLE = 1,
  MIB_ACCESSIBLE_FOR_NOTIFY = 2,
  MIB_READ_ONLY = 3,
  MIB_READ_WRITE = 4,
  MIB_READ_CREATE = 5,
  MIB_WRITE_ONLY = 6,
};

struct mib_node;

// What a child entry points at: a node, or (below a leaf) a field
// description. Both begin with their parent.
struct mib_target {
  enum Kind : BYTE { NODE = 0, FIELD = 1 };
  mib_node* parent_ptr;
  Kind kind;
};

struct mib_child_node {
  char name[64];
  DWORD oid;               // sub-identifier; for a field its position from 0
  mib_target* child_ptr;
};

struct mib_param_select;
struct mib_node_param;

struct mib_node : mib_target {
  char name[MIB_NAME_MAX + 1];
  BYTE oid_len;
  DWORD oid[MIB_OID_MAX];
  WORD data_length;        // leaf: value bytes 1-256
  BYTE module_index;       // subsystem module, MIB_NO_MODULE for none
  WORD total_instance;     // leaf: 1-2048; 0 for every other node
  WORD curr_instance;
  WORD total_child_nodes;  // for a leaf its number of fields
  BYTE enable_field_id;    // leaf: field holding the open flag, MIB_NO_FIELD
  BYTE enable_flag[MIB_INSTANCE_MAX / 8];  // open flag of instance i: bit i%8 of byte i/8
  BYTE init_value[MIB_DATA_MAX];
  char* remark_ptr;
  mib_child_node* child_nodes[MIB_CHILD_MAX];
  BYTE max_access;
};

// Every instance a leaf may have has its open flag.
static_assert(sizeof(mib_node::enable_flag) * 8 == MIB_INSTANCE_MAX);

inline bool mib_is_leaf(const mib_node* n) { return n != nullptr && n->total_instance != 0; }
// The node an entry points at; nullptr for a field description.
inline mib_node* mib_child_as_node(const mib_child_node* c) {
  return c != nullptr && c->child_ptr != nullptr && c->child_ptr->kind == mib_target::NODE
             ? static_cast<mib_node*>(c->child_ptr)
             : nullptr;
}

// A sub-identifier for "%ld", as the system prints it: 32 bits, signed.
inline long mib_ld(DWORD v) { return static_cast<long>(static_cast<int32_t>(v)); }

struct mib_subsys_module {
  BYTE index;                       // own position; 255: entry free
  DWORD oid[MIB_SUBSYS_OID_MAX];    // below 1.3.6.1.4.1, ended by the first 0
  char name[MIB_SUBSYS_NAME_MAX + 1];
  BYTE max_group;
};

// ---- pools and counters ----
extern mib_node mib_nodes[MIB_NODE_MAX];
extern int mib_node_index;
extern mib_child_node mib_child_nodes[MIB_CHILD_NODE_MAX];
extern int mib_child_node_index;
extern char heap_work_buf[MIB_REMARK_HEAP];
extern long heap_remark_index;
extern char* heap_remark;
extern char* heap_remark_curr;
extern mib_subsys_module subsys_module[MIB_SUBSYS_MAX];
extern int gobal_module_index;
extern int mib_type_num;     // leaves placed
extern int mib_line_count;   // line last read from the current MIB file

extern mib_node* mib_root_node;
extern mib_node* mib_curr_node;
extern const DWORD root_oid[6];
constexpr BYTE root_oid_len = 6;
extern const DWORD cur_oid[9];   // the system node 1.3.6.1.4.1.32473.1.3
constexpr BYTE cur_oid_len = 9;

// ---- loading ----
// Reads the list file of dir and every MIB file it names. 1 when all were
// read, 0 after the first failure's messages.
int MIB_create_tree(const char* dir, const char* list_name);
// The start-up's reset of what a load keeps: the remark store and the
// subsystem module table (all entries free).
void mib_store_init();

// The body of one MIB file after its DEFINITIONS line: 1 at "END".
int BEGIN_found(FILE* fp);
mib_node* IMPORTS_found(FILE* fp);
int MODULE_found(const char* name, FILE* fp, mib_node* father, DWORD* last_oid);
int OBJECT_found(const char* name, FILE* fp, mib_node* father, DWORD* last_oid);
int TYPE_found(const char* name, FILE* fp, mib_node* father, DWORD* last_oid);
mib_node* create_node(const char* line, const char* name, int instance, mib_node* father, DWORD* last_oid);

mib_node* create_mib_node(const char* name, BYTE oid_len, const DWORD* oid, WORD instance);
mib_child_node* create_mib_child_node(const char* name, DWORD oid);
int register_child_node(mib_node* node, mib_child_node* entry);
int register_node(mib_node* node, const DWORD* oid, int oid_len);

// Next non-empty line of the MIB file being read, counted in
// mib_line_count: its length, MIB_LINE_EOF, or MIB_LINE_BAD after the
// line-length message.
constexpr int MIB_LINE_EOF = -1;
constexpr int MIB_LINE_BAD = -2;
int mib_read_line(FILE* fp, char* line);

// Copies text into the remark store; nullptr after a message when full.
char* mib_store_remark(const char* text);

// ---- look-ups ----
// Index of the first child with that sub-identifier (kind 0) or whose whole
// name begins the given name, case ignored (any other kind); MIB_NO_CHILD.
WORD find_child_index(const mib_node* node, DWORD oid, const char* name, int kind);
// What the OID reaches from start (its whole prefix must be start's OID): a
// node, or one step below a leaf a field description.
mib_target* search_mib_node(mib_node* start, const DWORD* oid, int oid_len);
// First node of that name, depth first; find type 1 takes only a node hung
// below the last node placed or one of its ancestors.
mib_node* find_node(mib_node* start, const char* name, int find_type, const DWORD* last_oid);
void show_node(const mib_node* node, const char* indent);
// OID of an object of a ';'-separated system configuration file.
int find_OID(int object_number, const char* file_name, DWORD* oid);
