// ditto -x -k ARCHIVE DEST
//
// Unpacks a zip archive into DEST (created with its missing parents), keeping file modes
// and symbolic links, as macOS's ditto does for the launcher. Every entry name is checked
// before anything is written: an archive with any entry that would land outside DEST is
// refused whole. Exits 0 on success, 1 with a message on standard error otherwise, 2 for
// a command line it does not know. Like the real tool it fails on any write or metadata
// error (a full disk, say): the launcher trusts the exit status alone.

#include <unistd.h>

#include <clocale>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string_view>

#include "zip_entries.hpp"

namespace {

struct WriterDeleter {
  void operator()(archive* writer) const { archive_write_free(writer); }
};

constexpr int kExtractFlags = ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                              ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                              ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS;

int failure(std::string_view message) {
  std::cerr << "ditto: " << message << "\n";
  return 1;
}

int usage() {
  std::cerr << "usage: ditto -x -k ARCHIVE DEST\n";
  return 2;
}

std::expected<void, std::string> copy_data(archive* reader, archive* writer) {
  const void* block = nullptr;
  std::size_t size = 0;
  la_int64_t offset = 0;
  while (true) {
    int status = archive_read_data_block(reader, &block, &size, &offset);
    if (status == ARCHIVE_EOF) return {};
    // A warning here is damaged data (a bad checksum, say), not a harmless remark.
    if (status != ARCHIVE_OK) return std::unexpected(ditto::error_text(reader));
    // The disk writer reports a failed write(2) as a mere warning.
    if (archive_write_data_block(writer, block, size, offset) != ARCHIVE_OK) {
      return std::unexpected(ditto::error_text(writer));
    }
  }
}

// Runs inside DEST, with the entries' relative names.
std::expected<void, std::string> extract(const char* archive_path) {
  auto reader = ditto::open_zip(archive_path);
  if (!reader) return std::unexpected(reader.error());
  std::unique_ptr<archive, WriterDeleter> writer(archive_write_disk_new());
  if (!writer) return std::unexpected("out of memory");
  archive_write_disk_set_options(writer.get(), kExtractFlags);

  archive_entry* entry = nullptr;
  int status;
  while ((status = archive_read_next_header(reader->get(), &entry)) == ARCHIVE_OK ||
         status == ARCHIVE_WARN) {
    auto components = ditto::safe_components(archive_entry_pathname(entry));
    if (!components) return std::unexpected("an entry name changed between readings");
    if (components->empty()) continue;  // "./": DEST itself
    auto name = ditto::join(*components, components->size());
    archive_entry_set_pathname(entry, name.c_str());
    if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) {
      return std::unexpected(name + ": " + ditto::error_text(writer.get()));
    }
    // Always copied: an entry whose size the header leaves unset still has its data.
    if (archive_entry_filetype(entry) == AE_IFREG) {
      if (auto copied = copy_data(reader->get(), writer.get()); !copied) {
        return std::unexpected(name + ": " + copied.error());
      }
    }
    // Modes and times are set here; failing to set them is a failure too.
    if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) {
      return std::unexpected(name + ": " + ditto::error_text(writer.get()));
    }
  }
  if (status != ARCHIVE_EOF) return std::unexpected(ditto::error_text(reader->get()));
  // Folders get their modes and times last.
  if (archive_write_close(writer.get()) != ARCHIVE_OK) {
    return std::unexpected(ditto::error_text(writer.get()));
  }
  return {};
}

int run(int argc, char** argv) {
  if (argc != 5) return usage();
  std::string_view first = argv[1], second = argv[2];
  bool extract_pkzip = (first == "-x" && second == "-k") || (first == "-k" && second == "-x");
  if (!extract_pkzip) return usage();
  // Zip names are UTF-8, as they are on the Mac; keep them so on disk.
  if (std::setlocale(LC_ALL, "C.UTF-8") == nullptr) std::setlocale(LC_ALL, "");

  // Absolute, since the extraction runs inside DEST.
  std::error_code error;
  auto archive_path = std::filesystem::absolute(argv[3], error);
  if (error) return failure(std::string(argv[3]) + ": " + error.message());
  if (auto checked = ditto::check_entries(archive_path.c_str()); !checked) {
    return failure(checked.error());
  }

  std::filesystem::create_directories(argv[4], error);
  if (error) return failure(std::string(argv[4]) + ": " + error.message());
  if (::chdir(argv[4]) != 0) return failure(std::string(argv[4]) + ": " + std::strerror(errno));
  if (auto extracted = extract(archive_path.c_str()); !extracted) return failure(extracted.error());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Whatever goes wrong ends in a message and status 1, never in an abort.
  try {
    return run(argc, argv);
  } catch (const std::exception& error) {
    return failure(error.what());
  }
}
