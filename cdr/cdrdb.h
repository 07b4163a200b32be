// The collector's export scheduler. For now only its record of the files
// it writes, which the decoder's version-1 writer keeps up to date as well.
#pragma once

struct _cdr_file_mng {
  int time_instance;           // quarter of the day, 0-95
  int cur_generate_timeout;    // quarters counted towards the next export
  int generate_timeout;        // quarters per export: 1, 2 or 4
  char sending_dir[128];       // exported files are copied here
  int backup_flag;             // 1: copy to sending_dir
  int state;                   // export state 0-4
  unsigned prepare_time;
  unsigned start_time;
  int cdr_src_index;           // source being exported
  char last_create_file[256];  // path of the last file written
};

extern _cdr_file_mng cdr_file_mng;

// Notes `path` as the last file written; a path that does not fit the
// record is not noted.
void cdr_note_created_file(const char* path);
