#pragma once
// Small file helpers that report failures as "io: " errors.

#include <filesystem>
#include <string>
#include <string_view>

#include "error.hpp"

namespace tavon {

Result<std::string> read_file(const std::filesystem::path& path);

// Replaces the file's content as one step: the bytes go to a temporary file in the same
// folder, are flushed to disk, and the temporary file is renamed over the target. A crash
// or a full disk leaves either the old content or the new, never a cut file.
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

Result<void> create_directories(const std::filesystem::path& path);

}  // namespace tavon
