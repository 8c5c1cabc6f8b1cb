/*
 * Turns a build folder into the sorted entries an archive is made from, and checks that the
 * launcher could start the program in it. list_build_tree walks the folder and has describe turn
 * each path into an entry; the first failure ends the whole listing. runnable_problem uses that
 * listing only to look for entries of the same name and goes back to the disk for the rest, so the
 * folder must not change between the two calls. It answers with a sentence for the user, or with
 * none when nothing stands in the way.
 */
#include "build_tree.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "files.hpp"
#include "game/locate.hpp"
#include "install/entry_names.hpp"

namespace tavon::release {
namespace {

namespace fs = std::filesystem;

std::string join(const std::vector<std::string>& names) {
  std::string text;
  for (const auto& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

std::string ambiguity(const std::string& what, const std::string& fix) {
  return what +
         ": the launcher starts whichever it lists first, and that order differs from "
         "disk to disk; " +
         fix;
}

Result<BuildEntry> describe(const fs::path& root, const fs::path& source) {
  struct stat info {};
  // lstat describes a link itself; with stat the symlink branch below would never be reached.
  TRY(io_call(::lstat(source.c_str(), &info)));
  BuildEntry entry;
  entry.source = source;
  entry.name = source.lexically_relative(root).generic_string();
  // Set-id and sticky bits have no business in a game download.
  entry.permissions = info.st_mode & 0777;
#if defined(__APPLE__)
  entry.modified = info.st_mtimespec;
#else
  entry.modified = info.st_mtim;
#endif
  if (S_ISDIR(info.st_mode)) {
    entry.type = BuildEntry::Type::Directory;
  } else if (S_ISREG(info.st_mode)) {
    entry.type = BuildEntry::Type::File;
    entry.size = static_cast<std::uint64_t>(info.st_size);
  } else if (S_ISLNK(info.st_mode)) {
    entry.type = BuildEntry::Type::Symlink;
    // readlink writes no terminating null and returns the length, to which the string is then cut.
    // The extra byte keeps the buffer from being empty when lstat reports a size of 0, since Linux
    // rejects an empty buffer.
    std::string target(static_cast<std::size_t>(info.st_size) + 1, '\0');
    ssize_t length = ::readlink(source.c_str(), target.data(), target.size());
    if (length < 0) return fail(IoFailure::from_errno(errno));
    target.resize(static_cast<std::size_t>(length));
    // The link's own name matters because a relative target starts from the folder that holds the
    // link: "../x" stays inside the build from "a/b", but leaves it from "a".
    if (!link_target_stays_inside(entry.name, target)) {
      return fail(IoFailure::message("symbolic link " + entry.name + " -> " + target +
                                     " points outside the build folder"));
    }
    entry.link_target = std::move(target);
  } else {
    return fail(IoFailure::message(entry.name + " is not a file, folder or symbolic link"));
  }
  return entry;
}

}  // namespace

Result<std::vector<BuildEntry>> list_build_tree(const fs::path& root) {
  std::error_code error;
  if (!fs::is_directory(root, error)) {
    return fail(IoFailure::message(root.string() + " is not a folder"));
  }
  std::vector<BuildEntry> entries;
  fs::recursive_directory_iterator walk(root, error);
  // A failed increment also turns the iterator into the end iterator, so the end alone does not
  // prove a complete walk; the error check after the loop tells the two apart.
  for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
    entries.push_back(TRY(describe(root, walk->path())));
  }
  if (error) return fail(IoFailure::from_error_code(error));
  // The order of a directory walk depends on the disk. Sorted by name, a folder still comes before
  // its contents, though not always directly before them: "a", "a-b", "a/b".
  std::ranges::sort(entries, {}, &BuildEntry::name);
  return entries;
}

std::optional<std::string> runnable_problem(const fs::path& root,
                                            const std::vector<BuildEntry>& entries,
                                            const std::string& executable) {
  auto located = locate_executable(root, executable);
  if (!located) {
    return "the build folder holds no " + executable + "; the launcher could not start the game";
  }
  auto name_of = [&](const fs::path& path) {
    return path.lexically_relative(root).generic_string();
  };
  // When something lies at exactly the path given, equal names elsewhere do not matter. Otherwise
  // "x/Game.app" and "y/Game.app" are twins for "Game.app", and the message lists both.
  if (!path_exists(root / executable)) {
    std::vector<std::string> twins;
    for (const auto& entry : entries) {
      if (fs::path(entry.name).filename() == executable) twins.push_back(entry.name);
    }
    if (twins.size() > 1) {
      return ambiguity("several entries are named " + executable + " (" + join(twins) + ")",
                       "give --executable as the path of one");
    }
  }

  auto target = resolve_spawn_target(*located);
  if (!target) {
    return name_of(*located) + " holds no program: " + name_of(*located / "Contents/MacOS") +
           " is missing or holds no file, so the launcher would find no launchable binary";
  }
  // For "Game.app" the stem is "Game": a program of that name settles the choice, whatever other
  // files lie beside it.
  if (located->extension() == ".app" && target->filename() != located->stem()) {
    // Not named after the bundle: the launcher takes the first file it lists there.
    std::vector<std::string> programs;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(target->parent_path(), error)) {
      // is_regular_file follows links, so a link to a program would count as a second program
      // without the other test.
      if (entry.is_regular_file() && !entry.is_symlink()) programs.push_back(name_of(entry.path()));
    }
    std::ranges::sort(programs);
    if (programs.size() > 1) {
      return ambiguity(name_of(target->parent_path()) + " holds several programs (" +
                           join(programs) + ") and none named " + located->stem().string(),
                       "name the bundle after its program");
    }
  }
  struct stat info {};
  // stat follows a link, so the type and the exec bit are those of the file that would really run.
  if (::stat(target->c_str(), &info) != 0 || S_ISDIR(info.st_mode)) {
    return name_of(*target) + " is not a program: only a folder named *.app is started as a bundle";
  }
  // The owner's bit itself is tested, not whether the current user may run the file, because the
  // mode bits are what a BuildEntry records.
  if ((info.st_mode & S_IXUSR) == 0) {
    return name_of(*target) + " has no exec bit, so the launcher could not start it (chmod +x " +
           name_of(*target) + ")";
  }
  return std::nullopt;
}

}  // namespace tavon::release
