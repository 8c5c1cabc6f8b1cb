#include "release_files.hpp"

#include "files.hpp"
#include "install/records.hpp"

namespace tavon::release {

namespace fs = std::filesystem;

Result<std::optional<Manifest>> read_existing_manifest(const fs::path& path) {
  std::error_code error;
  if (!fs::exists(fs::symlink_status(path, error))) return std::optional<Manifest>{};
  auto text = TRY(read_file(path));
  auto json = parse_json(text);
  if (!json) return fail(std::move(json).error());
  auto manifest = decode_manifest(*json);
  if (!manifest) return fail(JsonFailure{std::move(manifest).error(), std::nullopt});
  return std::optional<Manifest>(std::move(*manifest));
}

Result<std::optional<std::uint64_t>> read_existing_sequence(const fs::path& path) {
  std::error_code error;
  if (!fs::exists(fs::symlink_status(path, error))) return std::optional<std::uint64_t>{};
  auto text = TRY(read_file(path));
  auto json = parse_json(text);
  if (!json) return fail(std::move(json).error());
  auto sequence = json->is_object() ? json->find("sequence") : json->end();
  if (sequence == json->end() || !sequence->is_number_unsigned()) {
    return std::optional<std::uint64_t>{};
  }
  return std::optional<std::uint64_t>(sequence->get<std::uint64_t>());
}

Result<void> write_manifest(const fs::path& path, const Json& manifest) {
  auto text = dump_pretty(manifest);
  if (!text) return fail(text.error());
  TRY(write_file_atomically(path, *text + "\n"));
  return sync_directory(path.parent_path());
}

}  // namespace tavon::release
