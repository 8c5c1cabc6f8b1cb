#pragma once
// Small file helpers that report failures as "io: " errors.

#include <filesystem>
#include <string>
#include <string_view>

#include "error.hpp"

namespace tavon {

// Owns a file descriptor; closes it on every path.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&&) = delete;
  FileDescriptor(const FileDescriptor&) = delete;
  ~FileDescriptor();

  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes now, so that a failing close is seen.
  Result<void> close();

 private:
  int fd_;
};

// Writes every byte, retrying short writes; a write that makes no progress is an error.
Result<void> write_all(int fd, std::string_view bytes);

Result<std::string> read_file(const std::filesystem::path& path);

// Replaces the file's content as one step: the bytes go to a temporary file in the same
// folder ("{name}.tmp-{digits}"), are flushed to disk, and the temporary file is renamed
// over the target. A crash or a full disk leaves either the old content or the new, never
// a cut file. The temporary file is locked (see is_abandoned) while it exists.
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// Removes the temporary files that write_file_atomically left beside path when the process
// died half-way, and only those: no other name, no file another writer still holds.
// Failures are ignored; a leftover only wastes space.
void remove_stale_temporaries(const std::filesystem::path& path);

// Opens the file or folder (never through a symbolic link) and takes an exclusive lock
// that lasts as long as the descriptor, marking it as in use by a live process.
Result<FileDescriptor> lock_exclusively(const std::filesystem::path& path);

// Whether nobody holds the lock of lock_exclusively on the file or folder, so that it was
// left by a process that has ended.
bool is_abandoned(const std::filesystem::path& path);

Result<void> create_directories(const std::filesystem::path& path);

}  // namespace tavon
