#include "install/entry_names.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include "install/zip_directory.hpp"
#include "unique_fd.hpp"
#include "utf8.hpp"

namespace tavon {
namespace {

// Bytes that are not valid UTF-8 become code points no character has, so they never
// fold into a character.
constexpr char32_t kRawByteBase = 0x110000;

// The folders and files the names make, one node per distinct key below its parent.
struct Node {
  std::size_t parent = 0;
  std::string spelling;  // the component as the first name that reached it wrote it
  bool named = false;    // an entry of its own, rather than only a folder on the way
  std::map<std::u32string, std::size_t> children;
};

std::string path_of(const std::vector<Node>& nodes, std::size_t index) {
  std::string path = nodes[index].spelling;
  for (index = nodes[index].parent; index != 0; index = nodes[index].parent) {
    path = nodes[index].spelling + "/" + path;
  }
  return path;
}

// Split at "\" too: libarchive reads it as a folder separator in a name without "/", so
// "a\b" may be written as the file b in the folder a.
std::vector<std::string_view> components_of(std::string_view name) {
  std::vector<std::string_view> components;
  while (!name.empty()) {
    auto slash = name.find_first_of("/\\");
    auto component = name.substr(0, slash);
    name = slash == std::string_view::npos ? std::string_view() : name.substr(slash + 1);
    if (!component.empty() && component != ".") components.push_back(component);
  }
  return components;
}

// How a header names the entry otherwise than the central directory does, if it does.
std::optional<std::string> unicode_path_problem(const ZipDirectoryEntry& entry,
                                                const ZipUnicodePaths& paths,
                                                std::string_view header) {
  for (const auto& path : paths) {
    if (!path) {
      return "the entry " + entry.name + " has a damaged Unicode Path field in its " +
             std::string(header);
    }
    if (*path != entry.name) {
      return "the entry " + entry.name + " is named " + *path + " in a Unicode Path field of its " +
             std::string(header);
    }
  }
  return std::nullopt;
}

std::optional<std::string> header_name_problem(const ZipDirectoryEntry& entry,
                                               const LocalHeaderReader& local_header_of) {
  if (auto problem = unicode_path_problem(entry, entry.unicode_paths, "central header")) {
    return problem;
  }
  auto local = local_header_of(entry);
  if (!local) {
    return "the local header of the entry " + entry.name + " cannot be read (" + local.error() +
           ")";
  }
  if (local->name != entry.name) {
    return "the entry " + entry.name + " is named " + local->name + " in its local header";
  }
  return unicode_path_problem(entry, local->unicode_paths, "local header");
}

std::uint64_t saturating_sum(const std::vector<ZipDirectoryEntry>& entries) {
  std::uint64_t sum = 0;
  for (const auto& entry : entries) {
    if (__builtin_add_overflow(sum, entry.size, &sum)) return UINT64_MAX;
  }
  return sum;
}

}  // namespace

std::u32string folding_key(std::string_view component) {
  std::u32string key;
  while (!component.empty()) {
    auto text = valid_utf8_prefix(component);
    auto folded = text.empty() ? std::nullopt : detail::fold_valid_utf8(text);
    if (folded) {
      key += *folded;
      component.remove_prefix(text.size());
    } else {
      key += kRawByteBase + static_cast<unsigned char>(component.front());
      component.remove_prefix(1);
    }
  }
  return key;
}

std::optional<std::string> entry_name_problem(const std::vector<std::string>& names) {
  std::vector<Node> nodes(1);  // the root: the install folder itself
  for (const auto& name : names) {
    if (name.find('\0') != std::string::npos) {
      return "the entry name " + std::string(name.c_str()) + "... holds a NUL byte";
    }
    auto components = components_of(name);
    bool climbs = std::ranges::find(components, "..") != components.end();
    if (name.starts_with('/') || name.starts_with('\\') || climbs) {
      return "the entry " + name + " would land outside the install folder";
    }
    std::size_t at = 0;
    for (auto component : components) {
      auto key = folding_key(component);
      auto found = nodes[at].children.find(key);
      if (found == nodes[at].children.end()) {
        nodes.push_back({at, std::string(component), false, {}});
        nodes[at].children.emplace(std::move(key), nodes.size() - 1);
        at = nodes.size() - 1;
        continue;
      }
      if (nodes[found->second].spelling != component) {
        std::string here = at == 0 ? std::string() : path_of(nodes, at) + "/";
        return "the entries " + path_of(nodes, found->second) + " and " + here +
               std::string(component) + " would be the same file";
      }
      at = found->second;
    }
    if (at == 0) continue;  // the install folder itself
    if (nodes[at].named) return "the entry " + path_of(nodes, at) + " is in the archive twice";
    nodes[at].named = true;
  }
  return std::nullopt;
}

std::optional<std::string> archive_name_problem(const std::vector<ZipDirectoryEntry>& entries,
                                                const LocalHeaderReader& local_header_of) {
  for (const auto& entry : entries) {
    if (auto problem = header_name_problem(entry, local_header_of)) return problem;
  }
  std::vector<std::string> names;
  names.reserve(entries.size());
  for (const auto& entry : entries) names.push_back(entry.name);
  return entry_name_problem(names);
}

Result<ArchiveNames> check_archive_names(const std::filesystem::path& archive) {
  UniqueFd fd(TRY(io_call(::open(archive.c_str(), O_RDONLY | O_CLOEXEC))));
  auto entries = read_zip_directory(fd.get());
  if (!entries) return ArchiveNames{entries.error(), 0};
  auto problem = archive_name_problem(*entries, [&](const ZipDirectoryEntry& entry) {
    return read_zip_local_header(fd.get(), entry);
  });
  if (problem) return fail(LauncherError::install("archive refused: " + *problem));
  return ArchiveNames{std::nullopt, saturating_sum(*entries)};
}

Result<void> require_checked(const ArchiveNames& names) {
  if (!names.unreadable) return {};
  return fail(LauncherError::install("archive refused: its list of entries cannot be read (" +
                                     *names.unreadable + ")"));
}

bool link_target_stays_inside(std::string_view path, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  // How deep the link stands: the folders above it, each one a real folder of the build.
  long depth = 0;
  for (std::size_t at = 0; (at = path.find('/', at)) != std::string_view::npos; ++at) ++depth;
  bool named = false;
  std::size_t start = 0;
  while (start <= target.size()) {
    auto end = std::min(target.find('/', start), target.size());
    auto part = target.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (named || --depth < 0) return false;
    } else {
      named = true;
    }
  }
  return true;
}

}  // namespace tavon
