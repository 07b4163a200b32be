#include "cdrdb.h"

#include <cstdio>
#include <cstring>

_cdr_file_mng cdr_file_mng;

void cdr_note_created_file(const char* path) {
  if (strlen(path) >= sizeof cdr_file_mng.last_create_file) return;
  snprintf(cdr_file_mng.last_create_file, sizeof cdr_file_mng.last_create_file, "%s", path);
}
