// What the console's fuzz targets share: a process end that returns to the
// target, quiet standard output, a scratch folder, a fresh MIB state and
// the tree's invariants.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "debug_calc.h"
#include "debug_console.h"
#include "debug_leaf.h"
#include "debug_mib.h"
#include "fuzz_scratch.h"

namespace debug_fuzz {

// Thrown where the console would end the process.
struct ProcessEnd {
  int status;
};

[[noreturn]] inline void end_process(int status) { throw ProcessEnd{status}; }

// Once per process: the loader's messages go nowhere, the process stays.
inline void setup() {
  fuzz_quiet_stdout();
  debug_set_exit(end_process);
}

inline const std::string& scratch_dir(const char* name) { return fuzz_scratch_dir(name); }

inline void reset() {
  mib_store_init();
  leaf_pools_init();
  compute_fields_init();
  mib_line_count = 0;
}

inline void check(bool ok) {
  if (!ok) __builtin_trap();
}

inline bool in_heap(const char* p) {
  return p == nullptr || (p >= heap_work_buf && p < heap_work_buf + heap_remark_index);
}

// A leaf's fields: inside their pools and inside the leaf's value.
inline void check_fields(const mib_node& leaf) {
  check(leaf.total_child_nodes <= MIB_CHILD_MAX);
  check(leaf.enable_field_id == MIB_NO_FIELD || leaf.enable_field_id < leaf.total_child_nodes);
  for (int i = 0; i < leaf.total_child_nodes; ++i) {
    const mib_node_param* f = mib_child_as_param(leaf.child_nodes[i]);
    check(f != nullptr && f >= mib_node_param_array && f < mib_node_param_array + mib_node_param_index);
    check(leaf.child_nodes[i]->oid == static_cast<DWORD>(i));
    check(f->bit_begin <= 7 && f->bit_end <= 7);
    check(f->byte_begin * 8 + f->bit_begin <= f->byte_end * 8 + f->bit_end);
    check(f->byte_end < leaf.data_length || (f->byte_end == 0 && leaf.data_length == 0));
    check(f->select_total <= MIB_FIELD_SELECT_MAX);
    for (int k = 0; k < f->select_total; ++k)
      check(f->select_ptr[k] >= mib_param_select_array && f->select_ptr[k] < mib_param_select_array + MIB_SELECT_MAX &&
            f->select_ptr[k]->number <= 255 && memchr(f->select_ptr[k]->description, 0, MIB_FIELD_NAME_MAX + 1));
    check(f->input_ptr == nullptr || f->input_ptr->input_param_type < MIB_INPUT_TYPES);
  }
  check(in_heap(leaf.remark_ptr));
}

inline void check_pools() {
  check(mib_node_index <= MIB_NODE_MAX && mib_child_node_index <= MIB_CHILD_NODE_MAX);
  check(heap_remark_index <= MIB_REMARK_HEAP && gobal_module_index <= MIB_SUBSYS_MAX);
  check(mib_node_param_index <= MIB_PARAM_MAX && mib_param_select_index <= MIB_SELECT_MAX &&
        mib_param_input_index <= MIB_INPUT_MAX);
  check(compute_field_num <= COMPUTE_FIELD_MAX);
  for (int i = 0; i < compute_field_num; ++i) check(compute_field_arr[i].syntax_count <= COMPUTE_LINES);
}

}  // namespace debug_fuzz
