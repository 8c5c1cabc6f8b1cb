#include "install/download.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "http/http_client.hpp"
#include "install/progress.hpp"
#include "install/sha256.hpp"

namespace tavon {
namespace {

class ArchiveFile {
 public:
  static Result<ArchiveFile> create(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return fail(IoFailure::from_errno(errno));
    return ArchiveFile(fd);
  }
  ArchiveFile(ArchiveFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  ArchiveFile& operator=(ArchiveFile&&) = delete;
  ~ArchiveFile() {
    if (fd_ >= 0) ::close(fd_);
  }

  Result<void> write(std::span<const std::byte> bytes) {
    while (!bytes.empty()) {
      ssize_t written = ::write(fd_, bytes.data(), bytes.size());
      if (written < 0) {
        if (errno == EINTR) continue;
        return fail(IoFailure::from_errno(errno));
      }
      if (written == 0) return fail(IoFailure::message("failed to write whole buffer"));
      bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return {};
  }

  // Writes go straight to the file, so closing is the flush; a failing close is reported.
  Result<void> close() {
    int result = ::close(std::exchange(fd_, -1));
    if (result != 0 && errno != EINTR) return fail(IoFailure::from_errno(errno));
    return {};
  }

 private:
  explicit ArchiveFile(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace

Result<std::string> download_archive(const AppContext& app, const PlatformBuild& build,
                                     const std::filesystem::path& archive) {
  emit_progress(app, "download", 0, build.size_bytes);

  std::uint64_t total = build.size_bytes;
  std::uint64_t received = 0;
  std::optional<ArchiveFile> file;
  std::optional<Sha256> digest;

  auto on_head = [&](const HttpResponseHead& head) -> Result<void> {
    if (head.status >= 400) return fail(status_failure(head, head.url));
    total = head.content_length.value_or(build.size_bytes);
    file.emplace(TRY(ArchiveFile::create(archive)));
    digest.emplace();
    return {};
  };
  // Hash, write, count, report: in this order, so an event never claims bytes that are
  // not on disk.
  auto on_chunk = [&](std::span<const std::byte> chunk) -> Result<void> {
    digest->update(chunk);
    TRY(file->write(chunk));
    received += chunk.size();
    emit_progress(app, "download", received, total);
    return {};
  };

  TRY(http_stream(app.config.http, HttpRequest::get(build.download_url), on_head, on_chunk));
  if (!file) return fail(HttpFailure::send(build.download_url));  // no response head at all
  TRY(file->close());
  return digest->finish_hex();
}

}  // namespace tavon
