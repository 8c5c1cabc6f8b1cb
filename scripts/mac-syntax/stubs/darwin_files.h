// Parse-only: what Darwin's <fcntl.h> and <sys/stat.h> have beyond Linux's and the launcher
// uses (preallocation; the modification time's name in struct stat).
#pragma once
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#define F_PREALLOCATE 42
#define F_ALLOCATECONTIG 0x00000002
#define F_ALLOCATEALL 0x00000004
#define F_PEOFPOSMODE 3
#define F_VOLPOSMODE 4

typedef struct fstore {
  unsigned int fst_flags;
  int fst_posmode;
  off_t fst_offset;
  off_t fst_length;
  off_t fst_bytesalloc;
} fstore_t;

#define st_mtimespec st_mtim

// <stdio.h>: an exchange of two paths in one step.
#define RENAME_SWAP 0x00000002
#ifdef __cplusplus
extern "C" {
#endif
int renamex_np(const char* from, const char* to, unsigned int flags);
#ifdef __cplusplus
}
#endif
