#pragma once
// The release folder's manifest: read before publishing, replaced as one step after.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "error.hpp"
#include "install/records.hpp"

namespace tavon::release {

// The manifest already at `path`, none when there is no file. A file that is not a valid
// manifest is an error: it is not ours to throw away.
Result<std::optional<Manifest>> read_existing_manifest(const std::filesystem::path& path);

// The `sequence` of the manifest at `path`; none when there is no file or it carries none.
Result<std::optional<std::uint64_t>> read_existing_sequence(const std::filesystem::path& path);

Result<void> write_manifest(const std::filesystem::path& path, const Json& manifest);

}  // namespace tavon::release
