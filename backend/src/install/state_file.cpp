#include "install/state_file.hpp"

#include <sys/stat.h>

#include "files.hpp"
#include "paths.hpp"

namespace tavon {
namespace {

// Whether the file system can describe the path (links followed).
bool has_metadata(const std::filesystem::path& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

Result<std::optional<InstallState>> read_install_state(const AppContext& app) {
  auto path = TRY(app_data_dir(app)) / kStateFileName;
  if (!has_metadata(path)) return std::nullopt;
  std::string bytes = TRY(read_file(path));
  auto document = parse_json(bytes);
  if (!document) return std::nullopt;
  auto state = decode_install_state(*document);
  if (!state) return std::nullopt;
  if (!has_metadata(state->install_path)) return std::nullopt;
  return std::move(*state);
}

Result<void> write_install_state(const AppContext& app, const InstallState& state) {
  auto path = TRY(app_data_dir(app)) / kStateFileName;
  TRY(tavon::create_directories(path.parent_path()));
  std::string bytes = TRY(dump_pretty(encode_install_state(state)));
  return write_file_atomically(path, bytes);
}

}  // namespace tavon
