#pragma once
// The download half of the install job: fetch the build's archive into the cache,
// hashing and writing each chunk as it arrives.

#include <filesystem>
#include <string>

#include "app.hpp"
#include "error.hpp"
#include "install/records.hpp"

namespace tavon {

// A downloaded file in the cache, removed when the job ends however it ends: kept, a
// finished or failed attempt's download only fills the disk.
class DownloadedFile {
 public:
  explicit DownloadedFile(std::filesystem::path path) : path_(std::move(path)) {}
  ~DownloadedFile();
  DownloadedFile(const DownloadedFile&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Emits the "download" events, creates (or truncates) the archive only once the server
// answered with success, and gives the body's SHA-256 as lower-case hexadecimal text.
// The archive is never held in memory whole and never read back.
Result<std::string> download_archive(const AppContext& app, const PlatformBuild& build,
                                     const std::filesystem::path& archive);

}  // namespace tavon
