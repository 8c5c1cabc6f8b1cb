#pragma once
// Reading a zip archive's entries, and the rules for names that stay inside the
// destination folder.

#include <archive.h>
#include <archive_entry.h>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ditto {

struct ReaderDeleter {
  void operator()(archive* reader) const { archive_read_free(reader); }
};
using Reader = std::unique_ptr<archive, ReaderDeleter>;

// The handle's last error; libarchive leaves some failures without a text.
std::string error_text(archive* handle);

std::expected<Reader, std::string> open_zip(const char* path);

// The entry's name as folder components, with "." and empty components dropped. None for
// a name that could land outside the destination: absolute, or with a ".." component.
std::optional<std::vector<std::string>> safe_components(const char* name);

std::string join(const std::vector<std::string>& components, std::size_t count);

// Reads every entry header without writing anything and refuses the archive when any
// entry would land outside the destination: an unsafe name, a type other than file,
// folder or symbolic link, or a path below one of the archive's own symbolic links
// (writing it would go through the link, wherever it points).
std::expected<void, std::string> check_entries(const char* archive_path);

}  // namespace ditto
