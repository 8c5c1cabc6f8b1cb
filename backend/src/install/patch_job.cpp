/*
 * Picks a patch that starts from the installed build, then checks the room, downloads and hashes
 * the patch, and applies it into a staged build. A step that fails returns at once with `failure`
 * filled, so an outcome carries either that or `staged`. Room is checked twice: from the
 * manifest's figures before the download, and from the patch's own header before files are
 * written.
 */
#include "install/patch_job.hpp"

#include "install/disk_space.hpp"
#include "install/download.hpp"
#include "install/patch_apply.hpp"
#include "install/progress.hpp"
#include "text.hpp"

namespace tavon {

std::optional<PatchOffer> patch_for(const PlatformBuild& build, const Manifest& manifest,
                                    const InstallState& installed) {
  // Nothing to patch towards the build that is there already.
  if (installed.installed_build_id == manifest.build_id) return std::nullopt;
  for (const auto& offer : build.patches) {
    // Both must match, as a version alone does not tell two builds of it apart. The first match in
    // the list wins.
    if (offer.from == installed.installed_version &&
        offer.from_build_id == installed.installed_build_id) {
      return offer;
    }
  }
  return std::nullopt;
}

PatchOutcome stage_by_patch(const AppContext& app, const Manifest& manifest,
                            const PatchOffer& offer, const InstallState& installed,
                            const std::filesystem::path& install_folder,
                            const std::filesystem::path& cache) {
  PatchOutcome outcome;
  // Moves the shared outcome out, so a call must be the function's last act.
  auto failed = [&](LauncherError error) {
    outcome.failure = std::move(error);
    return std::move(outcome);
  };
  // A patch needs room for itself and for the files it writes, not for the build twice.
  std::uint64_t needed = offer.size_bytes;
  if (offer.written_bytes &&
      __builtin_add_overflow(needed, *offer.written_bytes, &needed)) {
    // A wrapped sum would look small and pass the check: 10 plus UINT64_MAX comes out as 9.
    needed = UINT64_MAX;
  }
  if (auto room = check_room(install_folder.parent_path(), needed); !room) {
    outcome.stops = true;
    return failed(std::move(room).error().note("downloading into: " + cache.string()));
  }
  DownloadedFile file(cache / (manifest.project + "_" + offer.from + "_to_" +
                               manifest.latest_version + "_" + app.config.platform_key + ".patch"));
  // Dressed as a platform build so that the archive's download code can fetch it.
  PlatformBuild download{.download_url = offer.url,
                         .sha256 = offer.sha256,
                         .size_bytes = offer.size_bytes,
                         .executable = {},
                         .patches = {}};
  auto digest = download_archive(app, download, file.path());
  if (!digest) return failed(std::move(digest).error());
  emit_progress(app, "verify", 0, 1, "sha256 검증");
  if (!equals_ignoring_case(offer.sha256, *digest)) {
    return failed(LauncherError::integrity(offer.sha256, *digest));
  }
  emit_progress(app, "verify", 1, 1, "sha256 OK");
  emit_progress(app, "extract", 0, 1, "패치 적용 중");

  PatchEnds ends{installed.installed_version, installed.installed_build_id,
                 manifest.latest_version, manifest.build_id};
  PatchHooks hooks;
  // The manifest may not give the written bytes, but the header does.
  hooks.before_writing = [&](const patch::Header& header) {
    return noted(check_room(install_folder.parent_path(), header.written_bytes,
                            RoomFor::UnpackedBuild),
                 "patching into: " + install_folder.parent_path().string());
  };
  // An event per half percent at most: a build of many small files is not a flood.
  std::uint64_t reported = 0;
  hooks.progress = [&](std::uint64_t done, std::uint64_t total) {
    // With a total of 1000 the step is 5: 3 is held back, 5 is sent. Below 200 the step is 0 and
    // nothing is held back. The last event passes whatever the step.
    if (done != total && done - reported < total / 200) return;
    reported = done;
    emit_progress(app, "extract", done, total);
  };
  auto staged = StagedBuild::make(
      install_folder, [&](const std::filesystem::path& folder, int) -> Result<void> {
        TRY(apply_patch(file.path(), installed.install_path, folder, ends, hooks));
        return {};
      });
  if (!staged) return failed(std::move(staged).error());
  emit_progress(app, "extract", 1, 1, "패치 적용 완료");
  outcome.staged.emplace(std::move(*staged));
  return outcome;
}

std::string patch_fallback_message(const LauncherError& why) {
  return "패치를 쓸 수 없어 전체 파일을 받아요 (" + why.display() + ")";
}

}  // namespace tavon
