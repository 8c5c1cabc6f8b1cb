#include "install/job.hpp"

#include <unistd.h>

#include <algorithm>

#include "files.hpp"
#include "install/download.hpp"
#include "install/extract.hpp"
#include "install/progress.hpp"
#include "install/records.hpp"
#include "install/signature.hpp"
#include "install/state_file.hpp"
#include "paths.hpp"
#include "time.hpp"

namespace tavon {
namespace {

Result<void> check_name(std::string_view field, const std::string& value, std::string_view use) {
  if (!plain_name_problem(value)) return {};
  return fail(LauncherError::install("manifest " + std::string(field) + " cannot be used as " +
                                     std::string(use)));
}

// An install killed half-way leaves its staging names behind: thousands of unpacked files,
// or a temporary state file. They belong to nobody once their process is gone.
void remove_install_leftovers(const AppContext& app) {
  if (auto versions = versions_dir(app)) remove_stale_staging(*versions);
  if (auto data = app_data_dir(app)) remove_stale_temporaries(*data / kStateFileName);
}

std::string ascii_lower(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return text;
}

}  // namespace

Result<InstallState> download_and_install(const AppContext& app, const Manifest& manifest,
                                          const std::string& manifest_url,
                                          const Json* signed_source) {
  const std::string& platform = app.config.platform_key;
  auto release = TRY(verify_release(app, signed_source));

  const auto& entry = manifest.client.for_platform(platform);
  if (!entry) return fail(LauncherError::manifest_entry(platform));
  TRY(check_name("project", manifest.project, "a file name"));
  TRY(check_name("latestVersion", manifest.latest_version, "a folder name"));
  const PlatformBuild build = *entry;
  remove_install_leftovers(app);

  auto cache = TRY(cache_dir(app));
  TRY(tavon::create_directories(cache));
  auto archive =
      cache / (manifest.project + "_" + manifest.latest_version + "_" + platform + ".zip");

  std::string digest = TRY(download_archive(app, build, archive));

  emit_progress(app, "verify", 0, 1, "sha256 검증");
  // Case is the only difference forgiven: a digest with a stray blank is a wrong digest.
  if (ascii_lower(build.sha256) != digest) {
    ::unlink(archive.c_str());
    return fail(LauncherError::integrity(build.sha256, digest));
  }
  emit_progress(app, "verify", 1, 1, "sha256 OK");
  emit_progress(app, "extract", 0, 1, "압축 해제 중");

  auto install_folder = TRY(versions_dir(app)) / manifest.latest_version;
  // Checked before the versions folder is touched: a host that cannot unpack must not
  // disturb the build that is there.
  if (platform != "mac") {
    return fail(LauncherError::install("extract not implemented for platform " + platform +
                                       " on this host"));
  }
  TRY(unpack_into(archive, install_folder));
  emit_progress(app, "extract", 1, 1, "압축 해제 완료");

  InstallState state{
      .channel = manifest.channel,
      .manifest_url = manifest_url,
      .installed_version = manifest.latest_version,
      .installed_build_id = manifest.build_id,
      .installed_at = now_utc(),
      .install_path = install_folder,
      .executable = build.executable,
      .server = manifest.server,
      .last_checked = now_utc(),
      .last_error = std::nullopt,
  };
  TRY(write_install_state(app, state));
  if (release) TRY(record_release(app, *release));
  ::unlink(archive.c_str());  // a leftover archive is only wasted space
  emit_progress(app, "done", 1, 1, "설치 완료");
  return state;
}

}  // namespace tavon
