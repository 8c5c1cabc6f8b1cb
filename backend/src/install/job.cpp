#include "install/job.hpp"

#include "files.hpp"
#include "install/build_folders.hpp"
#include "install/download.hpp"
#include "install/extract.hpp"
#include "install/install_lock.hpp"
#include "install/patch_job.hpp"
#include "install/progress.hpp"
#include "install/records.hpp"
#include "install/signature.hpp"
#include "install/state_file.hpp"
#include "install/unpack_record.hpp"
#include "install/version_removal.hpp"
#include "paths.hpp"
#include "text.hpp"
#include "time.hpp"

namespace tavon {
namespace {

Result<void> check_name(std::string_view field, const std::string& value, std::string_view use) {
  // A version named like a staging folder would be swept away as one.
  if (!plain_name_problem(value) && !is_staging_name(value)) return {};
  return fail(LauncherError::install("manifest " + std::string(field) + " cannot be used as " +
                                     std::string(use)));
}

// What can be known to fail before a byte is downloaded: a state that cannot be written,
// a game that runs from the folder this build replaces.
Result<void> check_before_download(const AppContext& app, const std::filesystem::path& folder) {
  TRY(check_state_writable(app));
  return refuse_if_game_runs(folder);
}

// The whole archive: downloaded, checked and unpacked into a staging folder. `why` is the
// reason a patch was not used, said with the download's first event.
Result<StagedBuild> stage_archive(const AppContext& app, const Manifest& manifest,
                                  const PlatformBuild& build,
                                  const std::filesystem::path& install_folder,
                                  const std::filesystem::path& cache,
                                  const std::optional<std::string>& why) {
  if (why) emit_progress(app, "download", 0, build.size_bytes, *why);
  DownloadedFile archive(cache / (manifest.project + "_" + manifest.latest_version + "_" +
                                  app.config.platform_key + ".zip"));
  std::string digest = TRY(download_archive(app, build, archive.path()));

  emit_progress(app, "verify", 0, 1, "sha256 검증");
  // Case is the only difference forgiven: a digest with a stray blank is a wrong digest.
  if (!equals_ignoring_case(build.sha256, digest)) {
    return fail(LauncherError::integrity(build.sha256, digest));
  }
  emit_progress(app, "verify", 1, 1, "sha256 OK");
  emit_progress(app, "extract", 0, 1, "압축 해제 중");

  // Checked before the versions folder is touched: a host that cannot unpack must not
  // disturb the build that is there.
  const std::string& platform = app.config.platform_key;
  if (platform != "mac") {
    return fail(LauncherError::install("extract not implemented for platform " + platform +
                                       " on this host"));
  }
  auto staged = TRY(StagedBuild::unpack(archive.path(), install_folder));
  emit_progress(app, "extract", 1, 1, "압축 해제 완료");
  return staged;
}

}  // namespace

Result<InstallState> download_and_install(const AppContext& app, const Manifest& manifest,
                                          const std::string& manifest_url,
                                          const Json* signed_source, Download download) {
  auto release = TRY(verify_release(app, signed_source));
  return install_release(app, manifest, manifest_url, release, download);
}

Result<InstallState> install_release(const AppContext& app, const Manifest& manifest,
                                     const std::string& manifest_url,
                                     const std::optional<SignedRelease>& release,
                                     Download download) {
  const std::string& platform = app.config.platform_key;
  const auto& entry = manifest.client.for_platform(platform);
  if (!entry) return fail(LauncherError::manifest_entry(platform));
  TRY(check_name("project", manifest.project, "a file name"));
  TRY(check_name("latestVersion", manifest.latest_version, "a folder name"));
  const PlatformBuild build = *entry;

  // One job at a time per home; with the lock held, whatever a job left is a leftover.
  auto lock = TRY(hold_install_lock(app));
  // Verified before the lock: another launcher may have installed a later release since.
  if (release) TRY(recheck_release(app, *release));
  remove_install_leftovers(app);
  auto versions = TRY(versions_dir(app));
  auto install_folder = versions / manifest.latest_version;
  TRY(check_before_download(app, install_folder));

  auto cache = TRY(cache_dir(app));
  TRY(noted(tavon::create_directories(cache), cache.string()));

  std::optional<StagedBuild> staged;
  std::optional<std::string> fallback;
  // Patches are made of Mac builds, the only ones this host unpacks.
  auto installed = download == Download::PatchIfListed && platform == "mac"
                       ? read_install_state(app)
                       : Result<std::optional<InstallState>>();
  if (installed && *installed) {
    if (auto offer = patch_for(build, manifest, **installed)) {
      auto outcome = stage_by_patch(app, manifest, *offer, **installed, install_folder, cache);
      if (outcome.stops) return fail(std::move(*outcome.failure));
      if (outcome.staged) staged.emplace(std::move(*outcome.staged));
      if (outcome.failure) fallback = patch_fallback_message(*outcome.failure);
    }
  }
  if (!staged) {
    staged.emplace(TRY(stage_archive(app, manifest, build, install_folder, cache, fallback)));
  }
  auto records = TRY(UnpackRecords::of(app));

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
  // The build goes in place together with the state that names it, or not at all. A signed
  // release's sequence is recorded first: should the state then fail, the build is put
  // back and the next attempt at the same release is still allowed.
  TRY(staged->put_in_place(records, [&]() -> Result<void> {
    if (release) TRY(record_release(app, *release));
    return write_install_state(app, state);
  }));
  // Earlier versions are only wasted space once the new one is recorded; what the game or
  // the player wrote in them moves into it.
  remove_other_versions(versions, records, manifest.latest_version);
  emit_progress(app, "done", 1, 1, "설치 완료");
  return state;
}

}  // namespace tavon
