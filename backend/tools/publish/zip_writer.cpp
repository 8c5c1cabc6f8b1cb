/*
 * Streams a list of build entries through libarchive into a zip on an open descriptor. Each block
 * libarchive produces goes to write_to_sink, which hashes, writes and counts it, so the digest and
 * size are known without reading the file back. For each entry the header goes first, then the
 * data of a regular file, then the end of the entry. Any failure stops the run and is returned,
 * leaving whatever was already written in the descriptor for the caller to deal with.
 */
#include "zip_writer.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>

#include "files.hpp"
#include "install/sha256.hpp"

namespace tavon::release {
namespace {

// Lets unique_ptr release the libarchive handle on every return path, the early ones inside TRY
// included.
struct ArchiveWriteDeleter {
  void operator()(archive* handle) const { archive_write_free(handle); }
};
struct EntryDeleter {
  void operator()(archive_entry* entry) const { archive_entry_free(entry); }
};
// Where libarchive's output goes: the digest first, then the file.
struct HashingSink {
  // Borrowed from the caller of write_zip; nothing here closes it.
  int fd;
  Sha256 digest;
  // Grows only after a block is fully written, and becomes size_bytes in the result.
  std::uint64_t written = 0;
};

// libarchive's write callback: it returns the number of bytes taken, or -1 after storing the
// reason on the handle, where archive_failure finds it.
la_ssize_t write_to_sink(archive* handle, void* client, const void* buffer, size_t length) {
  auto* sink = static_cast<HashingSink*>(client);
  sink->digest.update({static_cast<const std::byte*>(buffer), length});
  if (auto written = write_all(sink->fd, {static_cast<const char*>(buffer), length}); !written) {
    // The "%s" format keeps a percent sign in the message from being read as a directive.
    archive_set_error(handle, EIO, "%s", written.error().display().c_str());
    return -1;
  }
  sink->written += length;
  return static_cast<la_ssize_t>(length);
}

// Has to be called before the handle is freed, as the text belongs to it. The text may be null,
// hence the fallback.
LauncherError archive_failure(archive* handle) {
  const char* text = archive_error_string(handle);
  return IoFailure::message(text ? text : "libarchive failed");
}

Result<void> copy_file_data(archive* handle, const BuildEntry& entry) {
  // O_NOFOLLOW makes the open fail if the last part of the path is a symbolic link by now, so a
  // link target's bytes are not packed under a regular file's name.
  UniqueFd input(TRY(io_call(::open(entry.source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW))));
  std::array<char, 64 * 1024> buffer;
  std::uint64_t copied = 0;
  while (true) {
    ssize_t got = ::read(input.get(), buffer.data(), buffer.size());
    // A read interrupted by a signal has taken no data and is simply repeated.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(IoFailure::from_errno(errno));
    if (got == 0) break;
    // A short count is treated as a failure too; the rest of the block is not offered again.
    if (archive_write_data(handle, buffer.data(), static_cast<std::size_t>(got)) != got) {
      return fail(archive_failure(handle));
    }
    copied += static_cast<std::uint64_t>(got);
  }
  // The header already promised a size; a file that changed under us would be cut or padded.
  if (copied != entry.size) {
    return fail(IoFailure::message(entry.name + " changed size while it was being packed"));
  }
  return {};
}

// Fills in a header by entry type, then writes header, data and end of entry in the order
// libarchive requires.
Result<void> write_entry(archive* handle, const BuildEntry& entry) {
  std::unique_ptr<archive_entry, EntryDeleter> header(archive_entry_new());
  if (!header) return fail(IoFailure::message("out of memory"));
  archive_entry_set_pathname_utf8(header.get(), entry.name.c_str());
  archive_entry_set_perm(header.get(), entry.permissions);
  archive_entry_set_mtime(header.get(), entry.modified.tv_sec, entry.modified.tv_nsec);
  switch (entry.type) {
    case BuildEntry::Type::Directory:
      archive_entry_set_filetype(header.get(), AE_IFDIR);
      break;
    case BuildEntry::Type::File:
      archive_entry_set_filetype(header.get(), AE_IFREG);
      // The size is fixed before any data is read; copy_file_data checks the bytes against it.
      archive_entry_set_size(header.get(), static_cast<la_int64_t>(entry.size));
      break;
    case BuildEntry::Type::Symlink:
      archive_entry_set_filetype(header.get(), AE_IFLNK);
      archive_entry_set_symlink_utf8(header.get(), entry.link_target.c_str());
      break;
  }
  // A warning here means a name could not be stored as given; never ship a mangled tree.
  if (archive_write_header(handle, header.get()) != ARCHIVE_OK) {
    return fail(archive_failure(handle));
  }
  if (entry.type == BuildEntry::Type::File) TRY(copy_file_data(handle, entry));
  if (archive_write_finish_entry(handle) != ARCHIVE_OK) return fail(archive_failure(handle));
  return {};
}

}  // namespace

Result<WrittenArchive> write_zip(int fd, const std::vector<BuildEntry>& entries) {
  // Declared before the handle so that it is destroyed after it: freeing an archive that is still
  // open closes it, which can call write_to_sink once more.
  HashingSink sink{fd, Sha256{}};

  std::unique_ptr<archive, ArchiveWriteDeleter> handle(archive_write_new());
  if (!handle) return fail(IoFailure::message("out of memory"));
  // The format comes first because the zip option needs a zip writer to apply to. The first call
  // that fails ends the chain, and its message is the one returned.
  if (archive_write_set_format_zip(handle.get()) != ARCHIVE_OK ||
      archive_write_set_options(handle.get(), "zip:hdrcharset=UTF-8") != ARCHIVE_OK ||
      // No zero padding after the central directory: the file ends where the zip ends.
      archive_write_set_bytes_in_last_block(handle.get(), 1) != ARCHIVE_OK ||
      archive_write_open(handle.get(), &sink, nullptr, write_to_sink, nullptr) != ARCHIVE_OK) {
    return fail(archive_failure(handle.get()));
  }
  for (const auto& entry : entries) TRY(write_entry(handle.get(), entry));
  // Closing writes the central directory through the sink, so the digest and the size are complete
  // only after it.
  if (archive_write_close(handle.get()) != ARCHIVE_OK) return fail(archive_failure(handle.get()));

  return WrittenArchive{TRY(sink.digest.finish_hex()), sink.written};
}

}  // namespace tavon::release
