/*
 * Clones a file with a single system call, or reserves disk blocks and then sets the length; errno
 * becomes the error, except where it means that cloning is impossible.
 */
#include <fcntl.h>
#include <sys/clonefile.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "install/file_blocks.hpp"

namespace tavon {

Result<bool> clone_file_at(int old_folder, const char* old_name, int new_folder,
                           const char* new_name) {
  if (::clonefileat(old_folder, old_name, new_folder, new_name, CLONE_NOFOLLOW | CLONE_NOOWNERCOPY) ==
      0) {
    return true;
  }
  // HFS+ and other volumes cannot clone; nor can APFS across volumes.
  if (errno == ENOTSUP || errno == EXDEV) return false;
  return fail(IoFailure::from_errno(errno));
}

Result<void> reserve_file_size(int fd, std::uint64_t size) {
  if (size == 0) return {};
  fstore_t store{};
  // All or nothing: the call fails rather than reserve part of the size.
  store.fst_flags = F_ALLOCATEALL;
  store.fst_posmode = F_PEOFPOSMODE;
  store.fst_offset = 0;
  store.fst_length = static_cast<off_t>(size);
  if (::fcntl(fd, F_PREALLOCATE, &store) == -1) return fail(IoFailure::from_errno(errno));
  // Preallocation leaves the file's length as it was, so the length is set separately.
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0) return fail(IoFailure::from_errno(errno));
  return {};
}

long modified_nanoseconds(const struct stat& info) { return info.st_mtimespec.tv_nsec; }

}  // namespace tavon
