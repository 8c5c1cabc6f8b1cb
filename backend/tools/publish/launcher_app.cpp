/*
 * Examines the app folder that is to be shipped and derives from it what the feed and the archive
 * need. inspect_launcher_app has to come first: it settles whether the folder is a bundle and
 * keeps the text of its Info.plist, which the version functions then search through plist_string
 * without reading the disk again. A plain folder of programs has no such text, so they answer for
 * it at once, with "0" or with no objection. list_app_entries does read the disk, and places the
 * listing below the app's own folder name.
 */
#include "launcher_app.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "files.hpp"
#include "update/launcher_feed.hpp"

namespace tavon::release {

namespace fs = std::filesystem;

namespace {

// Far more than any Info.plist; a larger file is something else.
constexpr std::size_t kMaxPlistSize = 1024 * 1024;

constexpr std::string_view kMinimumKey = "LSMinimumSystemVersion";

}  // namespace

std::expected<LauncherApp, std::string> inspect_launcher_app(const fs::path& app) {
  // "Tavon.app/" and "." name their folder too.
  auto path = fs::absolute(app).lexically_normal();
  // A trailing slash survives lexically_normal and leaves an empty filename, so "/x/Tavon.app/"
  // becomes "/x/Tavon.app" here. For "/" the name stays empty, which the next check refuses.
  if (!path.has_filename()) path = path.parent_path();
  std::error_code error;
  if (!fs::is_directory(app, error) || path.filename().empty()) {
    return std::unexpected("APP " + app.string() +
                           " is not a folder: give the .app bundle, or the folder holding the "
                           "launcher's programs");
  }
  // The root stays as it was given, while the name comes from the normalized path: for "." the
  // root is "." and the name is that of the current folder.
  LauncherApp found{.root = app,
                    .folder_name = path.filename().string(),
                    .is_bundle = path.extension() == ".app",
                    .info_plist = {}};
  if (found.is_bundle) {
    auto plist_path = app / "Contents/Info.plist";
    if (!path_exists(plist_path)) {
      return std::unexpected("APP " + app.string() +
                             " holds no Contents/Info.plist: it is not a macOS bundle");
    }
    auto plist = read_regular_file(plist_path, kMaxPlistSize);
    if (!plist) return std::unexpected(plist_path.string() + ": " + plist.error().display());
    found.info_plist = std::move(*plist);
    return found;
  }
  struct stat info {};
  auto cli = app / "launcher-cli";
  if (::stat(cli.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return std::unexpected("APP " + app.string() +
                           " holds no launcher-cli: give the .app bundle, or the folder "
                           "holding the launcher's programs");
  }
  if ((info.st_mode & S_IXUSR) == 0) {
    return std::unexpected(cli.string() +
                           " has no exec bit: the launcher runs the new launcher-cli before it "
                           "takes an update (chmod +x " +
                           cli.string() + ")");
  }
  return found;
}

// Searches the text for the first matching key tag instead of parsing the XML. Only whitespace may
// stand between that tag and its value.
std::expected<std::optional<std::string>, std::string> plist_string(std::string_view plist,
                                                                    std::string_view key) {
  if (plist.starts_with("bplist")) {
    return std::unexpected("it is a binary property list, which tavon-publish does not read");
  }
  const std::string tag = "<key>" + std::string(key) + "</key>";
  auto at = plist.find(tag);
  if (at == std::string_view::npos) return std::nullopt;
  auto rest = plist.substr(at + tag.size());
  // With nothing but whitespace left the search returns npos; min turns that into the full length,
  // because remove_prefix must not go past the end.
  rest.remove_prefix(std::min(rest.find_first_not_of(" \t\r\n"), rest.size()));
  constexpr std::string_view kOpen = "<string>";
  auto end = rest.find("</string>");
  // Once rest starts with the opening tag, the closing tag cannot begin before position 8, so the
  // length below cannot wrap. In "<string>12.0</string>" it begins at 12, which leaves the 4
  // characters "12.0".
  if (!rest.starts_with(kOpen) || end == std::string_view::npos) {
    return std::unexpected(std::string(key) + " is not a string");
  }
  return std::string(rest.substr(kOpen.size(), end - kOpen.size()));
}

std::expected<std::string, std::string> default_minimum_system_version(const LauncherApp& app) {
  if (!app.is_bundle) return "0";
  auto minimum = plist_string(app.info_plist, kMinimumKey);
  // Each failure points to the option, because publish_launcher does not call this function when
  // the option is given.
  auto cannot = [&](const std::string& why) {
    return std::unexpected((app.root / "Contents/Info.plist").string() + ": " + why +
                           "; give --minimum-system-version");
  };
  if (!minimum) return cannot(minimum.error());
  if (!*minimum) return "0";
  // Against itself, so that every part is read (against "0" the order is known early).
  if (!compare_system_versions(**minimum, **minimum)) {
    return cannot(std::string(kMinimumKey) + " \"" + **minimum + "\" is not a system version");
  }
  return **minimum;
}

std::optional<std::string> bundle_version_problem(const LauncherApp& app,
                                                  std::string_view version) {
  if (!app.is_bundle) return std::nullopt;
  // A binary plist is left unchecked: --minimum-system-version lets it through.
  auto named = plist_string(app.info_plist, "CFBundleShortVersionString");
  // A bundle that names no version passes. One whose version cannot be compared yields no value,
  // which is not equal to 0, and so counts as a mismatch.
  if (!named || !*named || compare_versions(**named, version) == 0) return std::nullopt;
  return "APP " + app.root.string() + " is version " + **named +
         " (its CFBundleShortVersionString), not " + std::string(version) +
         ": launchers would take it for " + std::string(version) +
         " and update to it again and again; give the bundle built as " + std::string(version);
}

Result<std::vector<BuildEntry>> list_app_entries(const LauncherApp& app) {
  // Links are judged against the app's own folder: none may reach beside it.
  auto entries = TRY(list_build_tree(app.root));
  struct stat info {};
  // Unlike lstat in the listing, stat follows a link, so an app folder given through a link is
  // still recorded with the mode and time of the folder itself.
  TRY(io_call(::stat(app.root.c_str(), &info)));
  BuildEntry top;
  top.type = BuildEntry::Type::Directory;
  top.source = app.root;
  top.name = app.folder_name;
  top.permissions = info.st_mode & 0777;
#if defined(__APPLE__)
  top.modified = info.st_mtimespec;
#else
  top.modified = info.st_mtim;
#endif
  // "Contents/Info.plist" becomes "Tavon.app/Contents/Info.plist". The same prefix on every name
  // keeps the sorted order, and the bare folder name belongs in front of them all.
  for (auto& entry : entries) entry.name = app.folder_name + "/" + entry.name;
  entries.insert(entries.begin(), std::move(top));
  return entries;
}

}  // namespace tavon::release
