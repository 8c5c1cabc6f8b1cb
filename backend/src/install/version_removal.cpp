#include "install/version_removal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "files.hpp"
#include "install/build_folders.hpp"
#include "install/extract.hpp"
#include "unique_fd.hpp"

namespace tavon {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool is_free(int folder, const std::string& name) {
  struct stat info;
  return ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
}

// The new version's folder, where what is not the launcher's goes.
class Carrier {
 public:
  Carrier(int versions, const std::string& into) {
    if (!into.empty()) root_ = UniqueFd(::openat(versions, into.c_str(), kFolderFlags));
  }

  // Moves the entry `name` of `from`, found at `path` in the old build, to the same path in
  // the new one if that path is free; folders missing on the way are made with
  // `folder_mode`. A file or a link on the way, or anything at the path, is a clash: then
  // the entry stays. Tells whether it moved.
  bool carry(int from, const std::string& name, const std::string& path, mode_t folder_mode) {
    if (!root_) return false;
    int at = root_.get();
    UniqueFd current;
    for (std::size_t start = 0, slash; (slash = path.find('/', start)) != std::string::npos;
         start = slash + 1) {
      const std::string part = path.substr(start, slash - start);
      UniqueFd next(::openat(at, part.c_str(), kFolderFlags));
      if (!next && errno == ENOENT && ::mkdirat(at, part.c_str(), folder_mode) == 0) {
        next = UniqueFd(::openat(at, part.c_str(), kFolderFlags));
      }
      if (!next) return false;
      current = std::move(next);
      at = current.get();
    }
    return is_free(at, name) && ::renameat(from, name.c_str(), at, name.c_str()) == 0;
  }

 private:
  UniqueFd root_;
};

// Opens the entry, a folder, for clearing: one its owner may not read, write or enter is
// opened up first. Gives the mode to restore should the folder stay.
UniqueFd open_for_clearing(int parent, const std::string& name, const struct stat& info) {
  if ((info.st_mode & S_IRWXU) != S_IRWXU) {
    ::fchmodat(parent, name.c_str(), (info.st_mode & 07777) | S_IRWXU, 0);
  }
  return UniqueFd(::openat(parent, name.c_str(), kFolderFlags));
}

void restore_mode(int parent, const std::string& name, const struct stat& info) {
  if ((info.st_mode & S_IRWXU) != S_IRWXU)
    ::fchmodat(parent, name.c_str(), info.st_mode & 07777, 0);
}

// Clears the folder open as `folder`, found at `prefix` in the old build, as the header
// says. Tells whether it is empty now.
bool clear_folder(int folder, const std::string& prefix, mode_t mode, const UnpackIndex& unpacked,
                  Carrier& carrier) {
  auto names = folder_entries(folder);
  if (!names) return false;
  std::size_t left = 0;
  for (const auto& name : *names) {
    const std::string path = prefix + name;
    struct stat info;
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      ++left;
      continue;
    }
    auto found = unpacked.find(path);
    bool ours = found != unpacked.end() && still_as_unpacked(*found->second, info);
    if (ours && !S_ISDIR(info.st_mode)) {
      if (::unlinkat(folder, name.c_str(), 0) != 0) ++left;
      continue;
    }
    // What the game or the player made or changed moves whole, a folder with its content.
    if (!ours && carrier.carry(folder, name, path, mode)) continue;
    if (!S_ISDIR(info.st_mode)) {
      ++left;  // kept where it is
      continue;
    }
    // A folder of the build, or one whose path the new build has too: entry by entry.
    UniqueFd inner = open_for_clearing(folder, name, info);
    if (inner && clear_folder(inner.get(), path + "/", info.st_mode & 07777, unpacked, carrier) &&
        ::unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0) {
      continue;
    }
    restore_mode(folder, name, info);
    ++left;
  }
  return left == 0;
}

}  // namespace

Removal remove_superseded_build(int versions, const std::string& name, const UnpackRecord& record,
                                const std::string& carry_into) {
  struct stat info;
  if (::fstatat(versions, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? Removal::Whole : Removal::LeftWhole;
  }
  // Another folder by that name (the player's, or one the record was not taken of) is not
  // the launcher's to sort out.
  if (!S_ISDIR(info.st_mode) || static_cast<std::uint64_t>(info.st_dev) != record.device ||
      static_cast<std::uint64_t>(info.st_ino) != record.inode) {
    return Removal::LeftWhole;
  }
  UniqueFd top = open_for_clearing(versions, name, info);
  if (!top) {
    restore_mode(versions, name, info);
    return Removal::LeftWhole;
  }
  auto unpacked = index_of(record);
  Carrier carrier(versions, carry_into);
  if (clear_folder(top.get(), "", info.st_mode & 07777, unpacked, carrier) &&
      ::unlinkat(versions, name.c_str(), AT_REMOVEDIR) == 0) {
    return Removal::Whole;
  }
  restore_mode(versions, name, info);
  return Removal::Kept;
}

void remove_other_versions(const std::filesystem::path& versions_folder,
                           const UnpackRecords& records, const std::string& keep) {
  auto versions = open_own_folder(versions_folder);
  if (!versions) return;
  for (const auto& name : records.names()) {
    // A hidden staging folder's record is the sweep of leftovers' (remove_stale_staging).
    if (name == keep || is_staging_name(name)) continue;
    if (is_free(versions->get(), name)) {
      records.remove(name);  // the folder went some other way
      continue;
    }
    auto record = records.read(name);
    if (!record) continue;
    auto held = take_for_replacing(versions_folder / name);
    if (!held) continue;  // a game runs from it: a later install removes it
    // Whatever stays now is no longer the launcher's.
    remove_superseded_build(versions->get(), name, *record, keep);
    records.remove(name);
  }
}

void dispose_of_aside(const std::filesystem::path& versions_folder, const std::string& name,
                      const std::string& version, const UnpackRecords& records) {
  auto old = records.read(name);
  auto versions = open_own_folder(versions_folder);
  auto removal = old && versions ? remove_superseded_build(versions->get(), name, *old, version)
                                 : Removal::LeftWhole;
  records.remove(name);
  if (removal == Removal::Whole) return;
  for (int attempt = 1; attempt <= 100; ++attempt) {
    auto visible = versions_folder /
                   (version + (attempt == 1 ? std::string(" (kept)")
                                            : " (kept " + std::to_string(attempt) + ")"));
    struct stat info;
    if (::lstat(visible.c_str(), &info) == 0 || errno != ENOENT) continue;
    ::rename((versions_folder / name).c_str(), visible.c_str());
    return;
  }
}

}  // namespace tavon
