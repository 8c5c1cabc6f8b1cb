#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "install/file_blocks.hpp"
#include "unique_fd.hpp"

namespace tavon {

Result<bool> clone_file_at(int old_folder, const char* old_name, int new_folder,
                           const char* new_name) {
  UniqueFd source(TRY(io_call(::openat(old_folder, old_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC))));
  UniqueFd target(TRY(io_call(
      ::openat(new_folder, new_name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600))));
  if (::ioctl(target.get(), FICLONE, source.get()) == 0) return true;
  int error = errno;
  ::unlinkat(new_folder, new_name, 0);
  // ext4 and tmpfs cannot clone at all; other file systems refuse across mounts.
  if (error == EOPNOTSUPP || error == EXDEV || error == EINVAL || error == ENOTTY ||
      error == ENOSYS || error == EPERM) {
    return false;
  }
  return fail(IoFailure::from_errno(error));
}

Result<void> reserve_file_size(int fd, std::uint64_t size) {
  if (size == 0) return {};
  int error = ::posix_fallocate(fd, 0, static_cast<off_t>(size));
  // A file system without fallocate gets the size alone; the room was checked before.
  if (error == EOPNOTSUPP || error == EINVAL) {
    if (::ftruncate(fd, static_cast<off_t>(size)) == 0) return {};
    error = errno;
  }
  if (error != 0) return fail(IoFailure::from_errno(error));
  return {};
}

long modified_nanoseconds(const struct stat& info) { return info.st_mtim.tv_nsec; }

}  // namespace tavon
