/*
 * Wraps POSIX file calls so that each failure comes back as a Result, with descriptors held in
 * UniqueFd and closed on every return path. Replacing a file runs from StagedFile::create through
 * write_all to commit, and dropping the StagedFile before that undoes the work. Removing a tree is
 * a recursion between remove_tree_at and remove_content, relative to open folder descriptors.
 * Advisory flock locks tie the parts together: a staged file is locked by its writer, and the
 * sweep for leftovers deletes a file only after it could take that lock itself.
 */
#include "files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <random>
#include <vector>

namespace tavon {
namespace {

// Shared by StagedFile::create and remove_stale_temporaries; if the two used different marks,
// leftovers would no longer be found.
constexpr std::string_view kTemporaryMark = ".tmp-";

bool all_digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      // An interrupted call wrote nothing, so the same bytes are tried again.
      if (errno == EINTR) continue;
      return fail(IoFailure::from_errno(errno));
    }
    // Without this check, a write that returns 0 for a non-empty buffer would repeat forever.
    if (written == 0) return fail(IoFailure::message("failed to write whole buffer"));
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

Result<std::string> read_file(const std::filesystem::path& path) {
  UniqueFd fd(TRY(io_call(::open(path.c_str(), O_RDONLY | O_CLOEXEC))));
  std::string content;
  char buffer[65536];
  while (true) {
    ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(IoFailure::from_errno(errno));
    }
    if (got == 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  return content;
}

Result<UniqueFd> open_regular_file(const std::filesystem::path& path, int flags, mode_t mode) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer; fstat then refuses it.
  auto not_regular = [&] {
    return IoFailure::message(path.filename().string() + " is not a regular file");
  };
  int opened = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, mode);
  if (opened < 0) {
    // O_CREAT on a folder fails before fstat could tell what it is.
    if (errno == EISDIR) return fail(not_regular());
    return fail(IoFailure::from_errno(errno));
  }
  UniqueFd fd(opened);
  struct stat info;
  // The check asks the open descriptor, not the path, so it describes the very file that was
  // opened even if the name is replaced meanwhile.
  TRY(io_call(::fstat(fd.get(), &info)));
  if (!S_ISREG(info.st_mode)) return fail(not_regular());
  int status = ::fcntl(fd.get(), F_GETFL);
  if (status >= 0) ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK);
  return fd;
}

Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t limit) {
  UniqueFd fd = TRY(open_regular_file(path, O_RDONLY));
  struct stat info;
  TRY(io_call(::fstat(fd.get(), &info)));
  auto too_large = [&] {
    return IoFailure::message(path.filename().string() + " is larger than " +
                              std::to_string(limit) + " bytes");
  };
  // A sparse file's size counts too: it reads as that many zeros.
  if (static_cast<std::uintmax_t>(info.st_size) > limit) return fail(too_large());
  std::string content;
  char buffer[65536];
  // The limit is inclusive and tested before appending: with a limit of 10 and 6 bytes kept, a
  // read of 4 passes, while a read of 5 makes 11 and fails.
  while (true) {
    ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(IoFailure::from_errno(errno));
    }
    if (got == 0) break;
    // The file may grow while it is read.
    if (content.size() + static_cast<std::size_t>(got) > limit) return fail(too_large());
    content.append(buffer, static_cast<std::size_t>(got));
  }
  return content;
}

namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

Result<std::vector<std::string>> folder_entries(int folder) {
  // The listing reads through a descriptor of its own, so `folder` stays the caller's.
  UniqueFd listing_fd(TRY(io_call(::dup(folder))));
  std::unique_ptr<DIR, DirCloser> listing(::fdopendir(listing_fd.get()));
  if (!listing) return fail(IoFailure::from_errno(errno));
  // From here closedir closes the descriptor, so UniqueFd must give it up or it would be closed
  // twice. Had fdopendir failed, UniqueFd would still own and close it.
  listing_fd.release();
  std::vector<std::string> names;
  // readdir returns null both at the end and on failure, and only errno tells them apart. It is
  // cleared before each call so that an older value is not taken for a read error.
  errno = 0;
  while (dirent* entry = ::readdir(listing.get())) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  if (errno != 0) return fail(IoFailure::from_errno(errno));
  std::ranges::sort(names);
  return names;
}

namespace {

// Gives the owner full access to the folder, so that its entries can be listed and removed.
void open_up(int folder) {
  // Only missing owner bits are added: 0550 becomes 0750, and 0700 is left alone. A failed change
  // is not reported here; the listing or removal that needed it fails instead.
  struct stat info;
  if (::fstat(folder, &info) == 0 && (info.st_mode & S_IRWXU) != S_IRWXU) {
    ::fchmod(folder, (info.st_mode & 07777) | S_IRWXU);
  }
}

Result<void> remove_content(int folder) {
  open_up(folder);
  // All names are collected before the first removal, so deleting entries cannot disturb the
  // listing. The first failure ends the loop and leaves the remaining entries in place.
  for (const auto& name : TRY(folder_entries(folder))) TRY(remove_tree_at(folder, name));
  return {};
}

}  // namespace

Result<void> remove_tree_at(int folder, const std::string& name) {
  struct stat info;
  if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return fail(IoFailure::from_errno(errno));
  }
  if (!S_ISDIR(info.st_mode)) {
    TRY(io_call(::unlinkat(folder, name.c_str(), 0)));
    return {};
  }
  // O_NOFOLLOW covers the time since fstatat: if the folder has been swapped for a link, the open
  // fails instead of entering the link's target.
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  UniqueFd inner(::openat(folder, name.c_str(), kFlags));
  // A folder without read or search permission for its owner (0000, 0300) is opened up.
  if (!inner && errno == EACCES &&
      ::fchmodat(folder, name.c_str(), (info.st_mode & 07777) | S_IRWXU, 0) == 0) {
    inner = UniqueFd(::openat(folder, name.c_str(), kFlags));
  }
  if (!inner) return fail(IoFailure::from_errno(errno));
  TRY(remove_content(inner.get()));
  // The system removes only empty folders this way, so the content has to go first.
  TRY(io_call(::unlinkat(folder, name.c_str(), AT_REMOVEDIR)));
  return {};
}

Result<void> remove_tree(const std::filesystem::path& path) {
  // The path's folders may be links; nothing below it is followed.
  auto parent = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  UniqueFd folder(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) {
    // Without the parent folder the path cannot exist either, which counts as already removed.
    if (errno == ENOENT) return {};
    return fail(IoFailure::from_errno(errno));
  }
  return remove_tree_at(folder.get(), path.filename().string());
}

Result<UniqueFd> open_own_folder(const std::filesystem::path& path) {
  return UniqueFd(
      TRY(io_call(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC))));
}

bool path_exists(const std::filesystem::path& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

Result<StagedFile> StagedFile::create(const std::filesystem::path& target) {
  std::random_device random;
  auto temporary = target;
  temporary += std::string(kTemporaryMark) + std::to_string(random());
  // O_EXCL turns a clash of random names into an error, so another writer's temporary file is
  // never opened or cut.
  UniqueFd fd(
      TRY(io_call(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666))));
  // The object exists before the lock is tried, so that a failed flock still removes the new file
  // through the destructor.
  StagedFile staged(target, std::move(temporary), std::move(fd));
  // Held until the rename: a sweep of leftovers by another process leaves it alone.
  TRY(io_call(::flock(staged.fd(), LOCK_EX)));
  return staged;
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : target_(std::move(other.target_)),
      temporary_(std::move(other.temporary_)),
      fd_(std::move(other.fd_)),
      committed_(std::exchange(other.committed_, true)) {}

StagedFile::~StagedFile() {
  if (!committed_) ::unlink(temporary_.c_str());
}

Result<void> StagedFile::commit() {
  return commit_as(target_);
}

Result<void> StagedFile::commit_as(const std::filesystem::path& target) {
  // The order matters: the bytes reach the disk before the target name points to them, and a
  // failed flush or close stops the rename. Until the rename succeeds committed_ stays false, so
  // the destructor removes the temporary file and the old target remains.
  TRY(io_call(::fsync(fd_.get())));
  TRY(fd_.close());
  TRY(io_call(::rename(temporary_.c_str(), target.c_str())));
  committed_ = true;
  return {};
}

Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  auto staged = TRY(StagedFile::create(path));
  TRY(write_all(staged.fd(), bytes));
  return staged.commit();
}

Result<void> sync_directory(const std::filesystem::path& folder) {
  UniqueFd fd(TRY(io_call(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))));
  TRY(io_call(::fsync(fd.get())));
  return {};
}

void remove_stale_temporaries(const std::filesystem::path& path) {
  std::string prefix = path.filename().string() + std::string(kTemporaryMark);
  std::error_code error;
  std::filesystem::directory_iterator entries(path.parent_path(), error);
  for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    std::string name = entries->path().filename().string();
    // For "state.json", "state.json.tmp-42" goes on to the next checks, while "state.json.tmp-"
    // and "state.json.tmp-42x" are skipped.
    if (!name.starts_with(prefix) || !all_digits(std::string_view(name).substr(prefix.size()))) {
      continue;
    }
    struct stat info;
    if (::lstat(entries->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    if (is_abandoned(entries->path())) ::unlink(entries->path().c_str());
  }
}

Result<UniqueFd> lock_exclusively(const std::filesystem::path& path) {
  UniqueFd fd(TRY(io_call(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK))));
  // LOCK_NB makes a held lock an immediate EWOULDBLOCK failure instead of a wait. A flock belongs
  // to the open file, so a duplicated or inherited descriptor keeps it after this one is closed.
  TRY(io_call(::flock(fd.get(), LOCK_EX | LOCK_NB)));
  return fd;
}

bool is_abandoned(const std::filesystem::path& path) {
  // The lock is dropped again on return, so the answer holds only for that moment. Any failure,
  // including a path that cannot be opened, counts as not abandoned.
  return lock_exclusively(path).has_value();
}

bool is_lock_conflict(const LauncherError& error) {
  // IoFailure keeps no error number, so the texts are compared; this works as long as lock
  // failures are built by from_errno.
  return error.kind() == ErrorKind::Io &&
         error.detail() == IoFailure::from_errno(EWOULDBLOCK).description;
}

Result<UniqueFd> lock_shared(const std::filesystem::path& path) {
  UniqueFd fd(TRY(io_call(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK))));
  TRY(io_call(::flock(fd.get(), LOCK_SH | LOCK_NB)));
  return fd;
}

Result<void> create_directories(const std::filesystem::path& path) {
  std::error_code error;
  // Folders that already exist are not an error, so repeated calls succeed.
  std::filesystem::create_directories(path, error);
  if (error) return fail(IoFailure::from_error_code(error));
  return {};
}

}  // namespace tavon
