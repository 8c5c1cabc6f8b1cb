#pragma once
// Zip archives for the tests, and their digests.

#include <filesystem>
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

std::string sha256_hex(std::string_view bytes);

}  // namespace tavon::test
