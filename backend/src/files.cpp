#include "files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

namespace tavon {

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

Result<void> FileDescriptor::close() {
  if (::close(release()) != 0 && errno != EINTR) return fail(IoFailure::from_errno(errno));
  return {};
}

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(IoFailure::from_errno(errno));
    }
    if (written == 0) return fail(IoFailure::message("failed to write whole buffer"));
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

Result<std::string> read_file(const std::filesystem::path& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail(IoFailure::from_errno(errno));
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

Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  std::random_device random;
  auto temporary = path;
  temporary += ".tmp-" + std::to_string(random());
  FileDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (fd.get() < 0) return fail(IoFailure::from_errno(errno));
  auto written = write_all(fd.get(), bytes);
  if (written && ::fsync(fd.get()) != 0) written = fail(IoFailure::from_errno(errno));
  if (written) written = fd.close();
  if (written && ::rename(temporary.c_str(), path.c_str()) != 0) {
    written = fail(IoFailure::from_errno(errno));
  }
  if (!written) ::unlink(temporary.c_str());
  return written;
}

Result<void> create_directories(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (error) return fail(IoFailure::from_error_code(error));
  return {};
}

}  // namespace tavon
