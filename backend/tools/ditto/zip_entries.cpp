/*
 * Opens zip archives through libarchive and decides whether their entries may be unpacked.
 * check_entries is a dry pass with a reader of its own: it collects the split names and the
 * archive's symbolic links, and compares the two only after the last header, because a link may be
 * listed after the entries below it. The rule for names sits in safe_components, so that a later
 * pass which writes can apply the same one to its own reading. Failures travel back as text, taken
 * from the libarchive handle while it is still open.
 */
#include "zip_entries.hpp"

#include <cstring>
#include <set>

namespace ditto {

std::string error_text(archive* handle) {
  if (const char* text = archive_error_string(handle)) return text;
  // libarchive uses -1 for an error of no particular kind, and 0 means that no number was
  // recorded; strerror has no useful text for either.
  if (int number = archive_errno(handle); number > 0) return std::strerror(number);
  return "damaged archive";
}

std::expected<Reader, std::string> open_zip(const char* path) {
  Reader reader(archive_read_new());
  if (!reader) return std::unexpected("out of memory");
  // By the central directory only, as ditto does: read front to back, an archive cut or
  // zeroed half-way would look like a shorter, valid one.
  archive_read_support_format_zip_seekable(reader.get());
  if (archive_read_open_filename(reader.get(), path, 64 * 1024) != ARCHIVE_OK) {
    return std::unexpected(std::string(path) + ": " + error_text(reader.get()));
  }
  return reader;
}

std::optional<std::vector<std::string>> safe_components(const char* name) {
  if (name == nullptr) return std::nullopt;
  std::string_view rest = name;
  if (rest.starts_with('/')) return std::nullopt;
  std::vector<std::string> components;
  while (!rest.empty()) {
    auto slash = rest.find('/');
    auto component = rest.substr(0, slash);
    // After the last component rest is emptied by hand, since npos + 1 wraps to 0 and would start
    // the name over. "a//./b/" gives "a" and "b".
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (component.empty() || component == ".") continue;
    if (component == "..") return std::nullopt;
    components.emplace_back(component);
  }
  return components;
}

// The count must not exceed the number of components, as the index is not checked; 0 gives an
// empty path.
std::string join(const std::vector<std::string>& components, std::size_t count) {
  std::string path;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) path += '/';
    path += components[i];
  }
  return path;
}

std::expected<void, std::string> check_entries(const char* archive_path) {
  auto reader = open_zip(archive_path);
  if (!reader) return std::unexpected(reader.error());
  std::set<std::string> links;
  std::vector<std::vector<std::string>> names;
  archive_entry* entry = nullptr;
  int status;
  while ((status = archive_read_next_header(reader->get(), &entry)) == ARCHIVE_OK ||
         status == ARCHIVE_WARN) {
    const char* raw_name = archive_entry_pathname(entry);
    std::string shown = raw_name ? raw_name : "(unreadable name)";
    auto components = safe_components(raw_name);
    if (!components) return std::unexpected(shown + ": refusing a name outside the destination");
    auto type = archive_entry_filetype(entry);
    if ((type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) ||
        archive_entry_hardlink(entry) != nullptr) {
      return std::unexpected(shown + ": refusing an entry that is not a file, folder or link");
    }
    if (components->empty() && type != AE_IFDIR) {
      return std::unexpected(shown + ": refusing an entry without a name");
    }
    if (type == AE_IFLNK) links.insert(join(*components, components->size()));
    names.push_back(std::move(*components));
    // A mere warning passes here; only the results below it, a failed or fatal skip, refuse the
    // archive.
    if (archive_read_data_skip(reader->get()) < ARCHIVE_WARN) {
      return std::unexpected(shown + ": " + error_text(reader->get()));
    }
  }
  if (status != ARCHIVE_EOF) return std::unexpected(error_text(reader->get()));
  for (const auto& components : names) {
    // Only the folders above an entry are looked up: for "a/b/c" these are "a" and "a/b". The full
    // name is left out, or every link would be refused for being itself.
    for (std::size_t depth = 1; depth < components.size(); ++depth) {
      if (links.contains(join(components, depth))) {
        return std::unexpected(join(components, components.size()) +
                               ": refusing to write through the symbolic link " +
                               join(components, depth));
      }
    }
  }
  return {};
}

}  // namespace ditto
