#include "install/build_modes.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "unique_fd.hpp"

namespace tavon {
namespace {

constexpr mode_t kUnsafeBits = S_ISUID | S_ISGID | S_ISVTX | S_IWGRP | S_IWOTH;

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// Makes one folder safe and lists the folders inside it. The folder is made safe before
// its content is looked at: from then on nobody but its owner can swap an entry for a link.
Result<void> restrict_folder(int folder, std::vector<std::string>& subfolders) {
  struct stat info {};
  TRY(io_call(::fstat(folder, &info)));
  if ((info.st_mode & kUnsafeBits) != 0 &&
      ::fchmod(folder, info.st_mode & 07777 & ~kUnsafeBits) != 0) {
    return fail(IoFailure::from_errno(errno));
  }
  int listing_fd = TRY(io_call(::dup(folder)));
  std::unique_ptr<DIR, DirCloser> listing(::fdopendir(listing_fd));
  if (!listing) {
    int error = errno;
    ::close(listing_fd);
    return fail(IoFailure::from_errno(error));
  }
  errno = 0;
  while (dirent* entry = ::readdir(listing.get())) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (::fstatat(folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
      return fail(IoFailure::from_errno(errno));
    }
    if (S_ISDIR(info.st_mode)) {
      subfolders.emplace_back(name);
    } else if (!S_ISLNK(info.st_mode) && (info.st_mode & kUnsafeBits) != 0 &&
               ::fchmodat(folder, entry->d_name, info.st_mode & 07777 & ~kUnsafeBits, 0) != 0) {
      return fail(IoFailure::from_errno(errno));
    }
    errno = 0;
  }
  if (errno != 0) return fail(IoFailure::from_errno(errno));
  return {};
}

}  // namespace

Result<void> restrict_build_modes(const std::filesystem::path& folder) {
  // Depth first without recursion: a folder is opened by descriptor relative to its
  // parent, never through a link, and a parent stays open only while some of its folders
  // wait their turn.
  struct Pending {
    std::shared_ptr<UniqueFd> parent;  // none for the top folder
    std::string name;
  };
  std::vector<Pending> pending{{nullptr, folder.string()}};
  std::vector<std::string> subfolders;
  while (!pending.empty()) {
    Pending next = std::move(pending.back());
    pending.pop_back();
    int at = next.parent ? next.parent->get() : AT_FDCWD;
    auto opened = std::make_shared<UniqueFd>(
        ::openat(at, next.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!*opened) return fail(IoFailure::from_errno(errno));
    next.parent.reset();
    subfolders.clear();
    TRY(restrict_folder(opened->get(), subfolders));
    for (auto& name : subfolders) pending.push_back({opened, std::move(name)});
  }
  return {};
}

}  // namespace tavon
