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
// folder, are flushed to disk, and the temporary file is renamed over the target. A crash
// or a full disk leaves either the old content or the new, never a cut file.
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

Result<void> create_directories(const std::filesystem::path& path);

}  // namespace tavon
