// Parse-only: the part of Darwin's <sys/clonefile.h> that the launcher uses.
#pragma once
#include <stdint.h>

#define CLONE_NOFOLLOW 0x0001
#define CLONE_NOOWNERCOPY 0x0002

int clonefileat(int src_dirfd, const char *src, int dst_dirfd, const char *dst, uint32_t flags);
