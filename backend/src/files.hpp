#pragma once
// Small file helpers that report failures as "io: " errors.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "unique_fd.hpp"

namespace tavon {

// Writes every byte, retrying short writes; a write that makes no progress is an error.
Result<void> write_all(int fd, std::string_view bytes);

Result<std::string> read_file(const std::filesystem::path& path);

// Opens a file only if it is a regular file, without ever waiting: a FIFO, a device or a
// folder is the "io: " error "{name} is not a regular file" (the path is left to the
// caller). `flags` are open(2)'s (O_CREAT and O_NOFOLLOW included); the descriptor is
// close-on-exec and blocking.
Result<UniqueFd> open_regular_file(const std::filesystem::path& path, int flags, mode_t mode = 0);

// Reads a file only if it is a regular file (links followed) of at most `limit` bytes: a
// FIFO, a device or a huge file is an "io: " error instead of a hang or an endless read.
// The error names what the file is; the path is left to the caller.
Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t limit);

// Removes a file, a link (never its target) or a folder with everything in it, whatever
// the mode bits of the folders inside: a folder without read, write or search permission
// for its owner is opened up first. Nothing below the path is reached through a link:
// each folder is opened without following one and emptied through its descriptor. A path
// that does not exist is not an error.
Result<void> remove_tree(const std::filesystem::path& path);

// The names in the folder open as `folder` ("." and ".." left out), sorted.
Result<std::vector<std::string>> folder_entries(int folder);

// The same as remove_tree for the entry `name` of the folder open as `folder`.
Result<void> remove_tree_at(int folder, const std::string& name);

// Opens a folder of the launcher's own to work inside it by descriptor: its ancestors may
// be links (a moved home), the folder itself may not (ELOOP), so that a link put in its
// place is never worked through.
Result<UniqueFd> open_own_folder(const std::filesystem::path& path);

// Whether the file system can describe the path, links followed: a dangling link does
// not exist, a file or folder of any kind does.
bool path_exists(const std::filesystem::path& path);

// A file written under a temporary name beside its target ("{name}.tmp-{digits}", locked
// while it exists; see is_abandoned) and renamed over the target once complete, so that
// a reader, a crash or a full disk finds the old content or the new, never a cut file.
class StagedFile {
 public:
  static Result<StagedFile> create(const std::filesystem::path& target);
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;
  ~StagedFile();  // removes the temporary file unless it was committed

  int fd() const { return fd_.get(); }
  // Flushes the file to disk and renames it over the target.
  Result<void> commit();
  // The same under another name, in the same folder: for a writer that learns the name
  // from the bytes it wrote.
  Result<void> commit_as(const std::filesystem::path& target);

 private:
  StagedFile(std::filesystem::path target, std::filesystem::path temporary, UniqueFd fd)
      : target_(std::move(target)), temporary_(std::move(temporary)), fd_(std::move(fd)) {}
  std::filesystem::path target_;
  std::filesystem::path temporary_;
  UniqueFd fd_;
  bool committed_ = false;
};

// Replaces the file's content as one step, through a StagedFile.
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// Makes a rename inside `folder` survive a crash.
Result<void> sync_directory(const std::filesystem::path& folder);

// Removes the temporary files that a StagedFile left beside path when the process
// died half-way, and only those: no other name, no file another writer still holds.
// Failures are ignored; a leftover only wastes space.
void remove_stale_temporaries(const std::filesystem::path& path);

// Opens the file or folder (never through a symbolic link) and takes an exclusive lock
// that lasts as long as the descriptor, marking it as in use by a live process.
Result<UniqueFd> lock_exclusively(const std::filesystem::path& path);

// Whether nobody holds the lock of lock_exclusively on the file or folder, so that it was
// left by a process that has ended.
bool is_abandoned(const std::filesystem::path& path);

// Like lock_exclusively, but shared: any number of holders, and none of them can be
// locked exclusively meanwhile. Fails with EWOULDBLOCK while an exclusive holder lives.
Result<UniqueFd> lock_shared(const std::filesystem::path& path);

// Whether a failure of lock_exclusively or lock_shared means that another holder has it.
bool is_lock_conflict(const LauncherError& error);

Result<void> create_directories(const std::filesystem::path& path);

}  // namespace tavon
