// Parse-only: the part of Darwin's <libproc.h> (process information, macOS 10.5 and later;
// proc_listallpids 10.7) that the launcher uses.
#pragma once
#include <stdint.h>
#include <sys/proc_info.h>
#include <sys/types.h>

#define PROC_PIDPATHINFO_MAXSIZE (4 * 1024)

extern "C" {
int proc_listallpids(void* buffer, int buffersize);
int proc_pidinfo(int pid, int flavor, uint64_t arg, void* buffer, int buffersize);
int proc_pidfdinfo(int pid, int fd, int flavor, void* buffer, int buffersize);
int proc_pidpath(int pid, void* buffer, uint32_t buffersize);
}
