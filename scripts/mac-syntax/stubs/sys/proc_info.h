// Parse-only: the records of Darwin's <sys/proc_info.h> that the launcher reads through
// libproc: a process's descriptors, its working folder and the path of an open file.
#pragma once
#include <stdint.h>
#include <sys/types.h>

#define PROC_PIDLISTFDS 1
#define PROC_PIDVNODEPATHINFO 9
#define PROC_PIDFDVNODEPATHINFO 2
#define PROX_FDTYPE_VNODE 1

struct proc_fdinfo {
  int32_t proc_fd;
  uint32_t proc_fdtype;
};

struct vinfo_stat {
  uint32_t vst_dev;
  uint16_t vst_mode;
  uint16_t vst_nlink;
  uint64_t vst_ino;
  uint32_t vst_uid;
  uint32_t vst_gid;
  int64_t vst_atime;
  int64_t vst_atimensec;
  int64_t vst_mtime;
  int64_t vst_mtimensec;
  int64_t vst_ctime;
  int64_t vst_ctimensec;
  int64_t vst_birthtime;
  int64_t vst_birthtimensec;
  off_t vst_size;
  int64_t vst_blocks;
  int32_t vst_blksize;
  uint32_t vst_flags;
  uint32_t vst_gen;
  uint32_t vst_rdev;
  int64_t vst_qspare[2];
};

struct vnode_info {
  struct vinfo_stat vi_stat;
  int vi_type;
  int vi_pad;
  struct {
    int32_t val[2];
  } vi_fsid;  // fsid_t
};

struct vnode_info_path {
  struct vnode_info vip_vi;
  char vip_path[1024];  // MAXPATHLEN
};

struct proc_vnodepathinfo {
  struct vnode_info_path pvi_cdir;  // the working folder
  struct vnode_info_path pvi_rdir;  // the root folder
};

struct proc_fileinfo {
  uint32_t fi_openflags;
  uint32_t fi_status;
  off_t fi_offset;
  int32_t fi_type;
  uint32_t fi_guardflags;
};

struct vnode_fdinfowithpath {
  struct proc_fileinfo pfi;
  struct vnode_info_path pvip;
};
