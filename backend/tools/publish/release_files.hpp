#pragma once
// Writing into a release folder so that a reader never sees a cut file: each file is
// written under a temporary name in its own folder, flushed, then renamed into place.

#include <filesystem>
#include <optional>

#include "error.hpp"
#include "install/records.hpp"

namespace tavon::release {

class StagedFile {
 public:
  // Creates an empty temporary file in the folder of `target`.
  static Result<StagedFile> create(const std::filesystem::path& target);
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;
  ~StagedFile();  // removes the temporary file unless it was committed

  int fd() const { return fd_; }
  // Flushes the file to disk, renames it over the target and flushes the folder.
  Result<void> commit();

 private:
  StagedFile(std::filesystem::path target, std::filesystem::path temporary, int fd)
      : target_(std::move(target)), temporary_(std::move(temporary)), fd_(fd) {}
  std::filesystem::path target_;
  std::filesystem::path temporary_;
  int fd_ = -1;
  bool committed_ = false;
};

// Makes a rename inside `folder` survive a crash.
Result<void> sync_directory(const std::filesystem::path& folder);

// The manifest already at `path`, none when there is no file. A file that is not a valid
// manifest is an error: it is not ours to throw away.
Result<std::optional<Manifest>> read_existing_manifest(const std::filesystem::path& path);

Result<void> write_manifest(const std::filesystem::path& path, const Manifest& manifest);

}  // namespace tavon::release
