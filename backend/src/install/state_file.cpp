#include "install/state_file.hpp"

#include "files.hpp"
#include "paths.hpp"

namespace tavon {
Result<std::optional<InstallState>> read_install_state(const AppContext& app) {
  auto path = TRY(app_data_dir(app)) / kStateFileName;
  if (!path_exists(path)) return std::nullopt;
  std::string bytes = TRY(read_file(path));
  auto document = parse_json(bytes);
  if (!document) return std::nullopt;
  auto state = decode_install_state(*document);
  if (!state) return std::nullopt;
  if (!path_exists(state->install_path)) return std::nullopt;
  return std::move(*state);
}

Result<void> write_install_state(const AppContext& app, const InstallState& state) {
  auto path = TRY(app_data_dir(app)) / kStateFileName;
  TRY(tavon::create_directories(path.parent_path()));
  std::string bytes = TRY(dump_pretty(encode_install_state(state)));
  return write_file_atomically(path, bytes);
}

}  // namespace tavon
