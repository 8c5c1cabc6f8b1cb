/*
 * Walks an unpacked folder into a list of entries, turns that list into line-based text and back,
 * and keeps the texts as files in one folder. take_unpack_record fills a record through
 * list_below, UnpackRecords::write stores its encoded text, and UnpackRecords::read hands it back
 * through decode_unpack_record. One line that does not parse makes the whole record come back as
 * none, not as a partial list. still_as_unpacked compares a recorded entry with what is found on
 * disk, and index_of finds entries by path.
 */
#include "install/unpack_record.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <memory>

#include "files.hpp"
#include "paths.hpp"
#include "unique_fd.hpp"

namespace tavon {
namespace {

// decode_unpack_record compares the first line with this text exactly, so changing it makes the
// records already stored decode to none.
constexpr std::string_view kHeader = "tavon-unpacked 1";
constexpr std::string_view kTemporaryMark = ".tmp-";
// A record holds a line per file; a build of a million files stays well below this.
constexpr std::size_t kRecordSizeLimit = 256u << 20;

UnpackedEntry::Type type_of(mode_t mode) {
  if (S_ISREG(mode)) return UnpackedEntry::Type::File;
  if (S_ISDIR(mode)) return UnpackedEntry::Type::Folder;
  if (S_ISLNK(mode)) return UnpackedEntry::Type::Link;
  return UnpackedEntry::Type::Other;
}

// `prefix` is empty at the top and ends in "/" below it, so file c in folder a/b gets the path
// "a/b/c". `top` serves only the error notes; the walk itself goes through descriptors.
Result<void> list_below(int folder, const std::string& prefix, const std::filesystem::path& top,
                        std::vector<UnpackedEntry>& entries) {
  auto names = TRY(noted(folder_entries(folder), (top / prefix).string()));
  for (const auto& name : names) {
    std::string path = prefix + name;
    struct stat info {};
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      return noted<void>(fail(IoFailure::from_errno(errno)), (top / path).string());
    }
    entries.push_back({path, type_of(info.st_mode), static_cast<std::uint64_t>(info.st_ino),
                       static_cast<std::uint64_t>(info.st_size),
                       static_cast<std::int64_t>(info.st_mtime)});
    if (!S_ISDIR(info.st_mode)) continue;
    // Opened relative to the parent's descriptor and with O_NOFOLLOW: a folder replaced by a link
    // since the fstatat fails here instead of leading the walk elsewhere.
    UniqueFd inner(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!inner) return noted<void>(fail(IoFailure::from_errno(errno)), (top / path).string());
    TRY(list_below(inner.get(), path + "/", top, entries));
  }
  return {};
}

// Bytes that would split a line or a field, and the escape itself, as %XX.
bool needs_escape(unsigned char c) {
  return c <= 0x20 || c == '%' || c == 0x7f;
}

// For example "a b%" becomes "a%20b%25". Bytes from 0x80 up, such as those of UTF-8 names, pass
// unchanged.
std::string escape(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    if (!needs_escape(c)) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    out.push_back('%');
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0xf]);
  }
  return out;
}

// Refuses a raw byte that escape would have encoded, lower-case hexadecimal digits and a cut-off
// escape: in "a%2" the % is at 1, and 1 + 2 >= 3.
std::optional<std::string> unescape(std::string_view text) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      if (needs_escape(static_cast<unsigned char>(text[i]))) return std::nullopt;
      out.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    int high = digit(text[i + 1]), low = digit(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    unsigned char c = static_cast<unsigned char>(high * 16 + low);
    if (!needs_escape(c)) return std::nullopt;  // one spelling per path
    out.push_back(static_cast<char>(c));
    i += 2;
  }
  return out;
}

// Splits off the next blank-separated field.
std::string_view next_field(std::string_view& line) {
  auto blank = line.find(' ');
  auto field = line.substr(0, blank);
  // Without a blank the field was the whole rest, and the line is left empty.
  line.remove_prefix(blank == std::string_view::npos ? line.size() : blank + 1);
  return field;
}

// The number must fill its field: "12x", an empty field and a value too large for Number are
// refused. A minus sign passes only for a signed Number, such as the modification time.
template <class Number>
bool read_number(std::string_view& line, Number& value) {
  auto field = next_field(line);
  auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  return !field.empty() && error == std::errc() && end == field.data() + field.size();
}

// "1.2.tmp-381" is a temporary name; "1.2.tmp-beta" is not, for want of digits, nor is ".tmp-381",
// which has no target name before the mark.
bool is_temporary_name(std::string_view name) {
  auto mark = name.rfind(kTemporaryMark);
  if (mark == std::string_view::npos || mark == 0) return false;
  auto digits = name.substr(mark + kTemporaryMark.size());
  return !digits.empty() &&
         std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// Device and inode are read from the same open descriptor that is then listed, so they belong to
// the folder whose entries are recorded even if its name changes hands meanwhile.
Result<UnpackRecord> take_unpack_record(const std::filesystem::path& folder) {
  UniqueFd top(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!top) return noted<UnpackRecord>(fail(IoFailure::from_errno(errno)), folder.string());
  struct stat info {};
  TRY(noted(io_call(::fstat(top.get(), &info)), folder.string()));
  UnpackRecord record;
  record.device = static_cast<std::uint64_t>(info.st_dev);
  record.inode = static_cast<std::uint64_t>(info.st_ino);
  TRY(list_below(top.get(), "", folder, record.entries));
  return record;
}

bool still_as_unpacked(const UnpackedEntry& entry, const struct stat& found) {
  if (type_of(found.st_mode) != entry.type) return false;
  if (static_cast<std::uint64_t>(found.st_ino) != entry.inode) return false;
  // A folder's size and modification time change as entries are added to or deleted from it, so
  // comparing them would reject a folder that is still the same one.
  if (entry.type == UnpackedEntry::Type::Folder) return true;
  return static_cast<std::uint64_t>(found.st_size) == entry.size &&
         static_cast<std::int64_t>(found.st_mtime) == entry.modified;
}

// A file "a b" with inode 12, size 5 and time 100 gives the line "f 12 5 100 a%20b". The path
// comes last, and the type is written as the enum's own letter.
std::string encode_unpack_record(const UnpackRecord& record) {
  std::string text(kHeader);
  text += "\nfolder " + std::to_string(record.device) + " " + std::to_string(record.inode) + "\n";
  for (const auto& entry : record.entries) {
    text.push_back(static_cast<char>(entry.type));
    text += " " + std::to_string(entry.inode) + " " + std::to_string(entry.size) + " " +
            std::to_string(entry.modified) + " " + escape(entry.path) + "\n";
  }
  return text;
}

std::optional<UnpackRecord> decode_unpack_record(std::string_view text) {
  auto take_line = [&text]() -> std::optional<std::string_view> {
    auto end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;  // every line ends so
    auto line = text.substr(0, end);
    text.remove_prefix(end + 1);
    return line;
  };
  // Empty text ends here too: a missing line compares unequal to the header.
  if (take_line() != kHeader) return std::nullopt;
  auto folder = take_line();
  if (!folder || next_field(*folder) != "folder") return std::nullopt;
  UnpackRecord record;
  if (!read_number(*folder, record.device) || !read_number(*folder, record.inode) ||
      !folder->empty()) {
    return std::nullopt;
  }
  while (!text.empty()) {
    auto line = take_line();
    if (!line) return std::nullopt;
    UnpackedEntry entry;
    auto type = next_field(*line);
    if (type.size() != 1 || std::string_view("fdlo").find(type[0]) == std::string_view::npos) {
      return std::nullopt;
    }
    entry.type = static_cast<UnpackedEntry::Type>(type[0]);
    if (!read_number(*line, entry.inode) || !read_number(*line, entry.size) ||
        !read_number(*line, entry.modified)) {
      return std::nullopt;
    }
    // All that is left after the three numbers is the path; a stray blank in it makes unescape
    // refuse the line.
    auto path = unescape(*line);
    if (!path || path->empty()) return std::nullopt;
    entry.path = std::move(*path);
    record.entries.push_back(std::move(entry));
  }
  return record;
}

Result<UnpackRecords> UnpackRecords::of(const AppContext& app) {
  return UnpackRecords(TRY(app_data_dir(app)) / "unpacked");
}

std::optional<UnpackRecord> UnpackRecords::read(const std::string& name) const {
  auto text = read_regular_file(folder_ / name, kRecordSizeLimit);
  if (!text) return std::nullopt;
  return decode_unpack_record(*text);
}

Result<void> UnpackRecords::write(const std::string& name, const UnpackRecord& record) const {
  TRY(noted(tavon::create_directories(folder_), folder_.string()));
  return noted(write_file_atomically(folder_ / name, encode_unpack_record(record)),
               (folder_ / name).string());
}

bool UnpackRecords::rename(const std::string& from, const std::string& to) const {
  return ::rename((folder_ / from).c_str(), (folder_ / to).c_str()) == 0;
}

// The result of unlink is ignored, so removing a record that does not exist does nothing.
void UnpackRecords::remove(const std::string& name) const {
  ::unlink((folder_ / name).c_str());
}

// A folder that cannot be opened gives an empty list, and an error midway ends it early. Sorting
// makes the order independent of the directory's own.
std::vector<std::string> UnpackRecords::names() const {
  std::vector<std::string> names;
  std::error_code error;
  std::filesystem::directory_iterator entries(folder_, error);
  for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    std::string name = entries->path().filename().string();
    if (!is_temporary_name(name)) names.push_back(std::move(name));
  }
  std::ranges::sort(names);
  return names;
}

void UnpackRecords::remove_stale_temporaries() const {
  std::error_code error;
  std::filesystem::directory_iterator entries(folder_, error);
  for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    std::string name = entries->path().filename().string();
    if (!is_temporary_name(name)) continue;
    // The mark and digits are cut off to get the file the temporary was meant for: "1.2.tmp-381"
    // leads to "1.2".
    tavon::remove_stale_temporaries(folder_ / name.substr(0, name.rfind(kTemporaryMark)));
  }
}

// The index points into `record.entries`: the record must outlive it, and adding or removing
// entries meanwhile can leave the pointers dangling. If a path occurs twice, emplace keeps the
// first entry.
UnpackIndex index_of(const UnpackRecord& record) {
  UnpackIndex index;
  index.reserve(record.entries.size());
  for (const auto& entry : record.entries) index.emplace(entry.path, &entry);
  return index;
}

}  // namespace tavon
