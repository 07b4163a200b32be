// The transport's small System V helpers: attach a segment, make and lock
// a semaphore set. Failures to set up end the process (log_sys, status 2).
#pragma once

#include <sys/types.h>

#include <cstddef>

// shmget(key, size, shmflg) and shmat anywhere; *shm_id gets the segment's
// identifier so that the caller can remove it later.
void* iptrShmInit(int* shm_id, const char* prog_name, key_t key, size_t size, int shmflg);

// semget(key, sem_num, sem_flg), every semaphore of the set set to 1.
int iptrSemInit(const char* prog_name, key_t key, int sem_num, int sem_flg);

// One semop of -1 (lock) or +1 (unlock) on semaphore sem_num, SEM_UNDO
// or'ed with sem_flg: 0 on success, -1 on failure. A set that this process
// did not make with iptrSemInit is refused with -1 and left alone.
// nsops and prog_name are kept for the callers; one operation is done.
int iptrSemLock(const char* prog_name, int sem_id, int sem_num, int nsops, int sem_flg);
int iptrSemUnlock(const char* prog_name, int sem_id, int sem_num, int nsops, int sem_flg);
