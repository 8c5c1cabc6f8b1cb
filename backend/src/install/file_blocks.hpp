#pragma once
// The file system's own ways of making a file without writing its bytes through the
// process: a clone that shares the old file's blocks until either is written, and room
// reserved before a file is written through a mapping (where a full disk would otherwise
// end the process with SIGBUS instead of an error).

#include <sys/stat.h>

#include <cstdint>

#include "error.hpp"

namespace tavon {

// Makes `new_name` in the folder `new_folder` a clone of `old_name` in `old_folder`
// (neither followed through a link): FICLONE on Linux, clonefileat on the Mac. False, with
// nothing made, where the file system cannot clone (ext4, across file systems); the new
// file gets the mode and times of its own creation either way, which the caller sets.
Result<bool> clone_file_at(int old_folder, const char* old_name, int new_folder,
                           const char* new_name);

// Gives the open file `size` bytes of allocated blocks, failing with "io: " (ENOSPC) when
// the disk cannot hold them.
Result<void> reserve_file_size(int fd, std::uint64_t size);

// The part of the modification time below a second.
long modified_nanoseconds(const struct stat& info);

}  // namespace tavon
