#include "release_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "files.hpp"
#include "install/records.hpp"

namespace tavon::release {

namespace fs = std::filesystem;

Result<StagedFile> StagedFile::create(const fs::path& target) {
  auto pattern = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
  int fd = ::mkstemp(pattern.data());
  if (fd < 0) return fail(IoFailure::from_errno(errno));
  // Release files are public; mkstemp's 0600 would hide them from the web server.
  ::fchmod(fd, 0644);
  return StagedFile(target, pattern, fd);
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : target_(std::move(other.target_)),
      temporary_(std::move(other.temporary_)),
      fd_(std::exchange(other.fd_, -1)),
      committed_(std::exchange(other.committed_, true)) {}

StagedFile::~StagedFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_) ::unlink(temporary_.c_str());
}

Result<void> StagedFile::commit() {
  if (::fsync(fd_) != 0) return fail(IoFailure::from_errno(errno));
  int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) return fail(IoFailure::from_errno(errno));
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) return fail(IoFailure::from_errno(errno));
  committed_ = true;
  return sync_directory(target_.parent_path());
}

Result<void> sync_directory(const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(IoFailure::from_errno(errno));
  int result = ::fsync(fd);
  int saved = errno;
  ::close(fd);
  if (result != 0) return fail(IoFailure::from_errno(saved));
  return {};
}

Result<std::optional<Manifest>> read_existing_manifest(const fs::path& path) {
  std::error_code error;
  if (!fs::exists(fs::symlink_status(path, error))) return std::optional<Manifest>{};
  auto text = TRY(read_file(path));
  auto json = parse_json(text);
  if (!json) return fail(std::move(json).error());
  auto manifest = decode_manifest(*json);
  if (!manifest) return fail(JsonFailure{std::move(manifest).error(), std::nullopt});
  return std::optional<Manifest>(std::move(*manifest));
}

Result<void> write_manifest(const fs::path& path, const Manifest& manifest) {
  auto text = dump_pretty(encode_manifest(manifest));
  if (!text) return fail(text.error());
  TRY(write_file_atomically(path, *text + "\n"));
  return sync_directory(path.parent_path());
}

}  // namespace tavon::release
