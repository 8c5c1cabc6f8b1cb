#include "install/extract.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <random>

#include "files.hpp"
#include "install/build_folders.hpp"
#include "install/build_modes.hpp"
#include "install/disk_space.hpp"
#include "install/entry_names.hpp"
#include "install/version_removal.hpp"
#include "process/spawn.hpp"

namespace tavon {
namespace {

constexpr std::string_view kStagingRoles[] = {".partial-", ".old-"};
constexpr std::size_t kSuffixDigits = 16;

// A fresh hidden name beside the folder, in the same file system so a rename moves it:
// ".{folder}.{role}-{16 hex digits}".
std::filesystem::path hidden_sibling(const std::filesystem::path& folder, std::string_view role) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  char suffix[17];
  std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
  std::string name(".");
  name.append(folder.filename().native()).append(".").append(role).append("-").append(suffix);
  return folder.parent_path() / name;
}

// mkdir rather than mkdtemp: the folder becomes the install folder and keeps the usual
// permissions, as if created there directly.
Result<std::filesystem::path> make_staging_folder(const std::filesystem::path& install_folder) {
  for (int attempt = 0;; ++attempt) {
    auto candidate = hidden_sibling(install_folder, "partial");
    if (::mkdir(candidate.c_str(), 0777) == 0) return candidate;
    if (errno != EEXIST || attempt == 16) {
      return noted<std::filesystem::path>(fail(IoFailure::from_errno(errno)),
                                          install_folder.parent_path().string());
    }
  }
}

Result<void> rename_entry(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return {};
  return noted<void>(fail(IoFailure::from_errno(errno)), from.string() + " -> " + to.string());
}

// The version of a build renamed aside (".{version}.old-{digits}"); none for another name.
std::optional<std::string> version_of_aside(std::string_view name) {
  constexpr std::string_view kAside = ".old-";
  auto head = name.substr(0, name.size() - std::min(name.size(), kSuffixDigits));
  if (!is_staging_name(name) || !head.ends_with(kAside)) return std::nullopt;
  return std::string(head.substr(1, head.size() - 1 - kAside.size()));
}

}  // namespace

bool is_staging_name(std::string_view name) {
  if (name.size() <= kSuffixDigits || !name.starts_with('.')) return false;
  auto suffix = name.substr(name.size() - kSuffixDigits);
  bool hex = std::ranges::all_of(
      suffix, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
  auto head = name.substr(1, name.size() - 1 - kSuffixDigits);  // "{folder}.{role}-"
  return hex && std::ranges::any_of(kStagingRoles, [&](std::string_view role) {
           return head.size() > role.size() && head.ends_with(role);
         });
}

Result<void> run_ditto(const std::filesystem::path& archive, const std::filesystem::path& folder,
                       int keep_open_fd) {
  // ditto's standard output is not used; its last line of error output is a note.
  SpawnRequest request;
  request.program = "ditto";
  request.search_path = true;
  request.argv = {"ditto", "-x", "-k", archive.string(), folder.string()};
  request.keep_open_fd = keep_open_fd;
  std::string last_words;
  int status = TRY(run_to_exit(request, &last_words));
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  auto error = WIFEXITED(status)
                   ? LauncherError::install("extraction failed (exit Some(" +
                                            std::to_string(WEXITSTATUS(status)) + "))")
                   : LauncherError::install("extraction failed (exit None)");
  error.note("archive: " + archive.string()).note("unpacking into: " + folder.string());
  if (!last_words.empty()) error.note("ditto said: " + last_words);
  return fail(std::move(error));
}

Result<StagedBuild> StagedBuild::unpack(const std::filesystem::path& archive,
                                        const std::filesystem::path& install_folder) {
  // Twin or escaping names are refused before anything is unpacked.
  auto names = TRY(check_archive_names(archive));
  auto versions = install_folder.parent_path();
  TRY(noted(tavon::create_directories(versions), versions.string()));
  // The sizes the directory states, as the download's room was checked from the manifest's.
  if (!names.unreadable) {
    TRY(noted(check_room(versions, names.unpacked_size, RoomFor::UnpackedBuild),
              "unpacking into: " + versions.string()));
  }
  return make(install_folder, [&](const std::filesystem::path& staged, int lock_fd) -> Result<void> {
    TRY(run_ditto(archive, staged, lock_fd));
    return require_checked(names);
  });
}

Result<StagedBuild> StagedBuild::make(const std::filesystem::path& install_folder,
                                      const Filler& fill) {
  auto staged = TRY(make_staging_folder(install_folder));
  // Marks the folder as in use, so that another launcher's sweep of leftovers spares it;
  // ditto holds it too, for as long as it runs, should this process die first.
  auto held = lock_exclusively(staged);
  StagedBuild build(staged, install_folder, held ? std::move(*held) : UniqueFd());
  TRY(fill(staged, build.lock_.get()));
  TRY(restrict_build_modes(staged));
  build.unpacked_ = TRY(take_unpack_record(staged));
  return build;
}

StagedBuild::StagedBuild(StagedBuild&& other) noexcept
    : staged_(std::move(other.staged_)),
      install_folder_(std::move(other.install_folder_)),
      lock_(std::move(other.lock_)),
      unpacked_(std::move(other.unpacked_)),
      placed_(std::exchange(other.placed_, true)) {}

StagedBuild::~StagedBuild() {
  if (!placed_) (void)remove_tree(staged_);
}

Result<void> StagedBuild::put_in_place(const UnpackRecords& records,
                                       const std::function<Result<void>()>& record) {
  const std::string name = install_folder_.filename().string();
  // The build's record is written with the state that names it, and goes with it.
  auto record_both = [&]() -> Result<void> {
    TRY(records.write(name, unpacked_));
    return record();
  };
  struct stat info;
  if (::lstat(install_folder_.c_str(), &info) != 0) {
    if (errno != ENOENT) {
      return noted<void>(fail(IoFailure::from_errno(errno)), install_folder_.string());
    }
    TRY(rename_entry(staged_, install_folder_));
    placed_ = true;
    if (auto recorded = record_both(); !recorded) {
      placed_ = ::rename(install_folder_.c_str(), staged_.c_str()) != 0;
      records.remove(name);
      return recorded;
    }
    return {};
  }
  if (!S_ISDIR(info.st_mode)) {
    // A file or a link by that name: remove the entry itself, never a link's target.
    if (::unlink(install_folder_.c_str()) != 0) {
      return noted<void>(fail(IoFailure::from_errno(errno)), install_folder_.string());
    }
    return put_in_place(records, record);
  }
  // Held until the old build is gone: no game starts from it meanwhile.
  auto held = TRY(take_for_replacing(install_folder_));
  auto aside = hidden_sibling(install_folder_, "old");
  const std::string aside_name = aside.filename().string();
  TRY(rename_entry(install_folder_, aside));
  // The old build's record follows it; without one it is left whole.
  bool had_record = records.rename(name, aside_name);
  auto put_back_record = [&] {
    if (had_record) {
      records.rename(aside_name, name);
    } else {
      records.remove(name);
    }
  };
  if (auto moved = rename_entry(staged_, install_folder_); !moved) {
    ::rename(aside.c_str(), install_folder_.c_str());
    put_back_record();
    return moved;
  }
  placed_ = true;
  if (auto recorded = record_both(); !recorded) {
    // Back as it was: the state still names the old build, so the old build is there.
    if (::rename(install_folder_.c_str(), staged_.c_str()) == 0) {
      placed_ = false;
      ::rename(aside.c_str(), install_folder_.c_str());
    }
    put_back_record();
    return recorded;
  }
  dispose_of_aside(install_folder_.parent_path(), aside_name, name, records);
  return {};
}

void remove_stale_staging(const std::filesystem::path& versions_folder,
                          const UnpackRecords& records) {
  auto versions = open_own_folder(versions_folder);
  if (!versions) return;
  auto names = folder_entries(versions->get());
  if (!names) return;
  for (const auto& name : *names) {
    if (!is_staging_name(name)) continue;
    struct stat info;
    if (::fstatat(versions->get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISDIR(info.st_mode) || !is_abandoned(versions_folder / name)) {
      continue;
    }
    if (!version_of_aside(name)) {
      (void)remove_tree_at(versions->get(), name);  // only ditto ever wrote there
      continue;
    }
    // The killed install's old build, maybe with a game's save in it.
    dispose_of_aside(versions_folder, name, *version_of_aside(name), records);
  }
}

}  // namespace tavon
