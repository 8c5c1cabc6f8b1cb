#pragma once
// Zip archives for the tests, and their digests.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavon::test {

// Zips the folder's content with the zip tool (`zip -r -y`: links stay links), the way a
// build is shipped, and returns the archive's bytes.
std::string zip_folder(const std::filesystem::path& folder, const std::filesystem::path& zip_path);

struct ZipEntry {
  enum class Type { File, Folder, Link };
  std::string name;  // written as given, however unsafe
  Type type = Type::File;
  std::string content;  // a link's target
  unsigned mode = 0644;
};

// Writes a zip holding exactly these entries: for archives no honest tool makes.
void write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries);

// One entry of a hand-made zip with stored (uncompressed) data, whose headers may disagree.
struct StoredEntry {
  std::string name;  // as the central directory gives it
  // As the local header gives it; `name` when none.
  std::optional<std::string> local_name = {};
  std::string content = "x";
  std::string central_extra = {};  // extra fields, as written
  std::string local_extra = {};
  // The unpacked size the central directory states; the content's when none.
  std::optional<std::uint64_t> stated_size = {};
  bool zip64 = false;  // the central header gives its sizes and offset in a zip64 field
  // Where the central directory says the local header is; where it is when none.
  std::optional<std::uint64_t> local_offset = {};
};

// The bytes of a zip holding exactly these entries.
std::string stored_zip(const std::vector<StoredEntry>& entries);

// An Info-ZIP Unicode Path extra field (0x7075) naming `name`, for a header whose own name
// is `header_name`.
std::string unicode_path_field(std::string_view name, std::string_view header_name);

std::string sha256_hex(std::string_view bytes);

}  // namespace tavon::test
