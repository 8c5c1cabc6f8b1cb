#include "install/entry_names.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include "install/zip_directory.hpp"
#include "unique_fd.hpp"

namespace tavon {
namespace {

struct Decomposition {
  char base;          // an ASCII letter, or 0 when the code point has no decomposition
  char32_t mark = 0;  // the combining mark that follows it
};

// Canonical decompositions of U+00C0 to U+017F, six to a line.
constexpr Decomposition kLatinDecompositions[] = {
    {'A', 0x300}, {'A', 0x301}, {'A', 0x302}, {'A', 0x303}, {'A', 0x308}, {'A', 0x30A},  // U+00C0
    {0, 0},       {'C', 0x327}, {'E', 0x300}, {'E', 0x301}, {'E', 0x302}, {'E', 0x308},  // U+00C6
    {'I', 0x300}, {'I', 0x301}, {'I', 0x302}, {'I', 0x308}, {0, 0},       {'N', 0x303},  // U+00CC
    {'O', 0x300}, {'O', 0x301}, {'O', 0x302}, {'O', 0x303}, {'O', 0x308}, {0, 0},        // U+00D2
    {0, 0},       {'U', 0x300}, {'U', 0x301}, {'U', 0x302}, {'U', 0x308}, {'Y', 0x301},  // U+00D8
    {0, 0},       {0, 0},       {'a', 0x300}, {'a', 0x301}, {'a', 0x302}, {'a', 0x303},  // U+00DE
    {'a', 0x308}, {'a', 0x30A}, {0, 0},       {'c', 0x327}, {'e', 0x300}, {'e', 0x301},  // U+00E4
    {'e', 0x302}, {'e', 0x308}, {'i', 0x300}, {'i', 0x301}, {'i', 0x302}, {'i', 0x308},  // U+00EA
    {0, 0},       {'n', 0x303}, {'o', 0x300}, {'o', 0x301}, {'o', 0x302}, {'o', 0x303},  // U+00F0
    {'o', 0x308}, {0, 0},       {0, 0},       {'u', 0x300}, {'u', 0x301}, {'u', 0x302},  // U+00F6
    {'u', 0x308}, {'y', 0x301}, {0, 0},       {'y', 0x308}, {'A', 0x304}, {'a', 0x304},  // U+00FC
    {'A', 0x306}, {'a', 0x306}, {'A', 0x328}, {'a', 0x328}, {'C', 0x301}, {'c', 0x301},  // U+0102
    {'C', 0x302}, {'c', 0x302}, {'C', 0x307}, {'c', 0x307}, {'C', 0x30C}, {'c', 0x30C},  // U+0108
    {'D', 0x30C}, {'d', 0x30C}, {0, 0},       {0, 0},       {'E', 0x304}, {'e', 0x304},  // U+010E
    {'E', 0x306}, {'e', 0x306}, {'E', 0x307}, {'e', 0x307}, {'E', 0x328}, {'e', 0x328},  // U+0114
    {'E', 0x30C}, {'e', 0x30C}, {'G', 0x302}, {'g', 0x302}, {'G', 0x306}, {'g', 0x306},  // U+011A
    {'G', 0x307}, {'g', 0x307}, {'G', 0x327}, {'g', 0x327}, {'H', 0x302}, {'h', 0x302},  // U+0120
    {0, 0},       {0, 0},       {'I', 0x303}, {'i', 0x303}, {'I', 0x304}, {'i', 0x304},  // U+0126
    {'I', 0x306}, {'i', 0x306}, {'I', 0x328}, {'i', 0x328}, {'I', 0x307}, {0, 0},        // U+012C
    {0, 0},       {0, 0},       {'J', 0x302}, {'j', 0x302}, {'K', 0x327}, {'k', 0x327},  // U+0132
    {0, 0},       {'L', 0x301}, {'l', 0x301}, {'L', 0x327}, {'l', 0x327}, {'L', 0x30C},  // U+0138
    {'l', 0x30C}, {0, 0},       {0, 0},       {0, 0},       {0, 0},       {'N', 0x301},  // U+013E
    {'n', 0x301}, {'N', 0x327}, {'n', 0x327}, {'N', 0x30C}, {'n', 0x30C}, {0, 0},        // U+0144
    {0, 0},       {0, 0},       {'O', 0x304}, {'o', 0x304}, {'O', 0x306}, {'o', 0x306},  // U+014A
    {'O', 0x30B}, {'o', 0x30B}, {0, 0},       {0, 0},       {'R', 0x301}, {'r', 0x301},  // U+0150
    {'R', 0x327}, {'r', 0x327}, {'R', 0x30C}, {'r', 0x30C}, {'S', 0x301}, {'s', 0x301},  // U+0156
    {'S', 0x302}, {'s', 0x302}, {'S', 0x327}, {'s', 0x327}, {'S', 0x30C}, {'s', 0x30C},  // U+015C
    {'T', 0x327}, {'t', 0x327}, {'T', 0x30C}, {'t', 0x30C}, {0, 0},       {0, 0},        // U+0162
    {'U', 0x303}, {'u', 0x303}, {'U', 0x304}, {'u', 0x304}, {'U', 0x306}, {'u', 0x306},  // U+0168
    {'U', 0x30A}, {'u', 0x30A}, {'U', 0x30B}, {'u', 0x30B}, {'U', 0x328}, {'u', 0x328},  // U+016E
    {'W', 0x302}, {'w', 0x302}, {'Y', 0x302}, {'y', 0x302}, {'Y', 0x308}, {'Z', 0x301},  // U+0174
    {'z', 0x301}, {'Z', 0x307}, {'z', 0x307}, {'Z', 0x30C}, {'z', 0x30C}, {0, 0},        // U+017A
};
constexpr char32_t kLatinFirst = 0xC0;
constexpr char32_t kLatinLast = 0x17F;
static_assert(sizeof kLatinDecompositions / sizeof kLatinDecompositions[0] ==
              kLatinLast - kLatinFirst + 1);

// Bytes that are not valid UTF-8 become code points no character has, so they never
// fold into a character.
constexpr char32_t kRawByteBase = 0x110000;

char32_t lower_ascii(char32_t c) {
  return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
}

// Simple lower case of the letters of U+00C0 to U+017F without a decomposition, and of the
// basic Greek and Cyrillic capitals.
char32_t lower_other(char32_t c) {
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;
  if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return c | 1;
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return c % 2 ? c + 1 : c;
  if (c == 0x178) return 0xFF;
  if (c == 0x17F) return 's';
  if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 0x20;
  if (c >= 0x410 && c <= 0x42F) return c + 0x20;
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;
  return c;
}

// Hangul syllables, as the Unicode standard decomposes them.
constexpr char32_t kHangulFirst = 0xAC00;
constexpr char32_t kHangulCount = 11172;
constexpr char32_t kTrailingCount = 28;
constexpr char32_t kVowelTrailingCount = 21 * kTrailingCount;

void append_folded(std::u32string& key, char32_t c) {
  if (c >= kLatinFirst && c <= kLatinLast) {
    const auto& decomposed = kLatinDecompositions[c - kLatinFirst];
    if (decomposed.base != 0) {
      key += lower_ascii(static_cast<char32_t>(decomposed.base));
      key += decomposed.mark;
      return;
    }
  }
  if (c >= kHangulFirst && c < kHangulFirst + kHangulCount) {
    char32_t index = c - kHangulFirst;
    key += 0x1100 + index / kVowelTrailingCount;
    key += 0x1161 + index % kVowelTrailingCount / kTrailingCount;
    if (index % kTrailingCount != 0) key += 0x11A7 + index % kTrailingCount;
    return;
  }
  key += lower_other(lower_ascii(c));
}

// One code point from the front of `text`, or none when it does not start with a valid,
// shortest-form UTF-8 sequence.
std::optional<char32_t> take_code_point(std::string_view& text) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(0);
  std::size_t length = lead < 0x80                    ? 1
                       : lead >= 0xC2 && lead <= 0xDF ? 2
                       : lead >= 0xE0 && lead <= 0xEF ? 3
                       : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                      : 0;
  if (length == 0 || text.size() < length) return std::nullopt;
  char32_t c = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
    c = c << 6 | (byte(i) & 0x3F);
  }
  constexpr char32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kShortest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
  text.remove_prefix(length);
  return c;
}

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

std::vector<std::string_view> components_of(std::string_view name) {
  std::vector<std::string_view> components;
  while (!name.empty()) {
    auto slash = name.find('/');
    auto component = name.substr(0, slash);
    name = slash == std::string_view::npos ? std::string_view() : name.substr(slash + 1);
    if (!component.empty() && component != ".") components.push_back(component);
  }
  return components;
}

}  // namespace

std::u32string folding_key(std::string_view component) {
  std::u32string key;
  while (!component.empty()) {
    if (auto c = take_code_point(component)) {
      append_folded(key, *c);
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
    if (name.starts_with('/') || climbs) {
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

Result<ArchiveNames> check_archive_names(const std::filesystem::path& archive) {
  UniqueFd fd(TRY(io_call(::open(archive.c_str(), O_RDONLY | O_CLOEXEC))));
  auto entries = read_zip_directory(fd.get());
  if (!entries) return ArchiveNames{entries.error()};
  std::vector<std::string> names;
  names.reserve(entries->size());
  for (auto& entry : *entries) names.push_back(std::move(entry.name));
  if (auto problem = entry_name_problem(names)) {
    return fail(LauncherError::install("archive refused: " + *problem));
  }
  return ArchiveNames{};
}

Result<void> require_checked(const ArchiveNames& names) {
  if (!names.unreadable) return {};
  return fail(LauncherError::install("archive refused: its list of entries cannot be read (" +
                                     *names.unreadable + ")"));
}

}  // namespace tavon
