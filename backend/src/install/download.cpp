#include "install/download.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "files.hpp"
#include "http/http_client.hpp"
#include "install/disk_space.hpp"
#include "install/hash_worker.hpp"
#include "install/progress.hpp"

namespace tavon {
namespace {

Result<UniqueFd> create_archive(const std::filesystem::path& path) {
  UniqueFd fd(
      TRY(noted(io_call(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)),
                path.string())));
  return fd;
}

// Writes a chunk only while the disk keeps its reserve after it. `expected` is what the
// download still expects to write, this chunk included, as far as it knows.
Result<void> write_chunk(int fd, std::string_view chunk, std::uint64_t expected) {
  TRY(check_room(fd, std::max<std::uint64_t>(expected, chunk.size())));
  auto written = write_all(fd, chunk);
  if (!written && written.error().detail() == IoFailure::from_errno(ENOSPC).description) {
    return fail(no_room(chunk.size() + kFreeSpaceReserve, 0));
  }
  return written;
}

std::string_view as_text(std::span<const std::byte> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

DownloadedFile::~DownloadedFile() { ::unlink(path_.c_str()); }

Result<std::string> download_archive(const AppContext& app, const PlatformBuild& build,
                                     const std::filesystem::path& archive) {
  emit_progress(app, "download", 0, build.size_bytes);
  TRY(noted(check_room(archive.parent_path(), build.size_bytes),
            "downloading into: " + archive.parent_path().string()));

  std::uint64_t total = build.size_bytes;
  std::uint64_t received = 0;
  std::optional<UniqueFd> file;
  std::optional<HashWorker> digest;

  auto on_head = [&](const HttpResponseHead& head) -> Result<void> {
    if (head.status >= 400) return fail(status_failure(head, head.url));
    total = head.content_length.value_or(build.size_bytes);
    if (head.content_length) {
      TRY(noted(check_room(archive.parent_path(), *head.content_length),
                "downloading into: " + archive.parent_path().string()));
    }
    file.emplace(TRY(create_archive(archive)));
    digest.emplace();
    return {};
  };
  // Hash, write, count, report: in this order, so an event never claims bytes that are
  // not on disk.
  auto on_chunk = [&](std::span<const std::byte> chunk) -> Result<void> {
    digest->update(chunk);
    auto written =
        write_chunk(file->get(), as_text(chunk), total > received ? total - received : 0);
    if (!written) return noted(std::move(written), "downloading into: " + archive.string());
    received += chunk.size();
    emit_progress(app, "download", received, total);
    return {};
  };

  // Where the bytes were going is a note for the disk's failures, not for the server's.
  TRY(http_stream(app.config.http, HttpRequest::get(build.download_url), on_head, on_chunk));
  if (!file) return fail(HttpFailure::send(build.download_url));  // no response head at all
  // Writes go straight to the file, so closing is the flush; a failing close is reported.
  TRY(file->close());
  return digest->finish_hex();
}

}  // namespace tavon
