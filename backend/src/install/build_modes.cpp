#include "install/build_modes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "files.hpp"
#include "unique_fd.hpp"

namespace tavon {
namespace {

constexpr mode_t kUnsafeBits = S_ISUID | S_ISGID | S_ISVTX | S_IWGRP | S_IWOTH;

// Makes one folder safe and lists the folders inside it. The folder is made safe before
// its content is looked at: from then on nobody but its owner can swap an entry for a link.
Result<void> restrict_folder(int folder, std::vector<std::string>& subfolders) {
  struct stat info {};
  TRY(io_call(::fstat(folder, &info)));
  if ((info.st_mode & kUnsafeBits) != 0 &&
      ::fchmod(folder, info.st_mode & 07777 & ~kUnsafeBits) != 0) {
    return fail(IoFailure::from_errno(errno));
  }
  for (auto& name : TRY(folder_entries(folder))) {
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      return fail(IoFailure::from_errno(errno));
    }
    if (S_ISDIR(info.st_mode)) {
      // A folder its owner can neither list nor enter (0000, 0300) would stop every walk
      // of the build, this one first: the owner gets to read and enter it.
      constexpr mode_t kOwnerWalks = S_IRUSR | S_IXUSR;
      if ((info.st_mode & kOwnerWalks) != kOwnerWalks &&
          ::fchmodat(folder, name.c_str(), (info.st_mode & 07777) | kOwnerWalks, 0) != 0) {
        return fail(IoFailure::from_errno(errno));
      }
      subfolders.push_back(std::move(name));
    } else if (!S_ISLNK(info.st_mode) && (info.st_mode & kUnsafeBits) != 0 &&
               ::fchmodat(folder, name.c_str(), info.st_mode & 07777 & ~kUnsafeBits, 0) != 0) {
      return fail(IoFailure::from_errno(errno));
    }
  }
  return {};
}

}  // namespace

mode_t installed_mode(mode_t mode, bool folder) {
  mode_t kept = mode & 07777 & ~kUnsafeBits;
  if (folder) kept |= S_IRUSR | S_IXUSR;
  return kept;
}

Result<void> restrict_build_modes(const std::filesystem::path& folder) {
  // Depth first without recursion: a folder is opened by descriptor relative to its
  // parent, never through a link, and a parent stays open only while some of its folders
  // wait their turn.
  struct Pending {
    std::shared_ptr<UniqueFd> parent;  // none for the top folder
    std::string name;
    std::filesystem::path path;  // for the notes of an error
  };
  std::vector<Pending> pending{{nullptr, folder.string(), folder}};
  std::vector<std::string> subfolders;
  while (!pending.empty()) {
    Pending next = std::move(pending.back());
    pending.pop_back();
    int at = next.parent ? next.parent->get() : AT_FDCWD;
    auto opened = std::make_shared<UniqueFd>(
        ::openat(at, next.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!*opened) return noted<void>(fail(IoFailure::from_errno(errno)), next.path.string());
    next.parent.reset();
    subfolders.clear();
    TRY(noted(restrict_folder(opened->get(), subfolders), next.path.string()));
    for (auto& name : subfolders) {
      auto path = next.path / name;
      pending.push_back({opened, std::move(name), std::move(path)});
    }
  }
  return {};
}

}  // namespace tavon
