/*
 * Converts the launcher's feed between JSON and LauncherFeed, and orders the two kinds of version
 * it carries. Decoding checks the members' types first and then tries both version texts on the
 * parsers that the comparisons use, so a decoded feed's own versions can be compared later. Both
 * comparisons read their two texts in full before ordering them.
 */
#include "update/launcher_feed.hpp"

#include <array>
#include <charconv>
#include <vector>

#include "error.hpp"

namespace tavon {
namespace {

// A run of digits without a leading zero (but "0"), as a number.
std::optional<std::uint64_t> number(std::string_view text, bool allow_leading_zero = false) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first non-digit and takes no sign for an unsigned type, so "12x" fails
  // on the end check and "-1" on the error, as does a number too large for 64 bits.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (!allow_leading_zero && text.size() > 1 && text.front() == '0') return std::nullopt;
  return value;
}

// Empty parts are kept, so that callers can refuse them: "1..2" gives "1", "" and "2", and an
// empty text gives one empty part.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    auto at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? at : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

struct Version {
  std::array<std::uint64_t, 3> core{};
  // Views into the text given to parse_version, which must outlive this. Empty means a release.
  std::vector<std::string_view> pre_release;
};

std::optional<Version> parse_version(std::string_view text) {
  // The build text goes first because it may hold a dash of its own: "1.0.0+a-b" has no
  // pre-release.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    if (plus + 1 == text.size()) return std::nullopt;
    text = text.substr(0, plus);
  }
  Version version;
  // Only the first dash separates: "1.0.0-rc-1" has the single identifier "rc-1".
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    version.pre_release = split(text.substr(dash + 1), '.');
    for (auto part : version.pre_release) {
      // Also refuses "1.0.0-", whose pre-release splits into one empty part; an empty list
      // therefore cannot come from a text with a dash.
      if (part.empty()) return std::nullopt;
    }
    text = text.substr(0, dash);
  }
  auto parts = split(text, '.');
  if (parts.size() != 3) return std::nullopt;
  for (std::size_t i = 0; i < 3; ++i) {
    auto value = number(parts[i]);
    if (!value) return std::nullopt;
    version.core[i] = *value;
  }
  return version;
}

int order(auto a, auto b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

// Pre-release identifiers: numbers below words, numbers by value, words by their bytes, a
// shorter list first when all it has is equal.
int order_pre_release(const std::vector<std::string_view>& a,
                      const std::vector<std::string_view>& b) {
  // A release ranks above its pre-releases: with `a` empty and `b` not, this is order(1, 0) = 1.
  // Two releases give order(0, 0) = 0.
  if (a.empty() || b.empty()) return order(b.empty() ? 0 : 1, a.empty() ? 0 : 1);
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    auto x = number(a[i]);
    auto y = number(b[i]);
    // By value "rc.2" comes before "rc.10", although as bytes "10" would come before "2".
    int step = x && y ? order(*x, *y) : (x ? -1 : (y ? 1 : a[i].compare(b[i])));
    // compare() may return any negative or positive number; order() brings it to -1 or 1.
    if (step != 0) return order(step, 0);
  }
  return order(a.size(), b.size());
}

}  // namespace

Decoded<LauncherFeed> decode_launcher_feed(const Json& value) {
  static const auto fields = std::to_array<FieldRule<LauncherFeed>>({
      {"product", true, into(&LauncherFeed::product, decode_string)},
      {"platform", true, into(&LauncherFeed::platform, decode_string)},
      {"version", true, into(&LauncherFeed::version, decode_string)},
      {"downloadUrl", true, into(&LauncherFeed::download_url, decode_string)},
      {"sha256", true, into(&LauncherFeed::sha256, decode_string)},
      {"sizeBytes", true, into(&LauncherFeed::size_bytes, decode_u64)},
      {"minimumSystemVersion", true, into(&LauncherFeed::minimum_system_version, decode_string)},
  });
  auto feed = TRY(decode_record<LauncherFeed>(value, "LauncherFeed", fields));
  if (!parse_version(feed.version)) {
    return std::unexpected("LauncherFeed.version: `" + feed.version + "` is not a version");
  }
  // Used only for its syntax check: a result of any sign passes, and none means the text could not
  // be read.
  if (!compare_system_versions(feed.minimum_system_version, "0")) {
    return std::unexpected("LauncherFeed.minimumSystemVersion: `" + feed.minimum_system_version +
                           "` is not a system version");
  }
  return feed;
}

Json encode_launcher_feed(const LauncherFeed& feed) {
  return Json{{"product", feed.product},
              {"platform", feed.platform},
              {"version", feed.version},
              {"downloadUrl", feed.download_url},
              {"sha256", feed.sha256},
              {"sizeBytes", feed.size_bytes},
              {"minimumSystemVersion", feed.minimum_system_version}};
}

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  auto x = parse_version(a);
  auto y = parse_version(b);
  if (!x || !y) return std::nullopt;
  for (std::size_t i = 0; i < 3; ++i) {
    if (int step = order(x->core[i], y->core[i]); step != 0) return step;
  }
  return order_pre_release(x->pre_release, y->pre_release);
}

std::optional<int> compare_system_versions(std::string_view a, std::string_view b) {
  // Every part is read before any is compared: "12.x" is no version, whatever it meets.
  auto parts = [](std::string_view text) -> std::optional<std::vector<std::uint64_t>> {
    std::vector<std::uint64_t> numbers;
    for (auto part : split(text, '.')) {
      // Leading zeros are fine in system versions: the "04" of "10.04" counts as 4.
      auto value = number(part, true);
      if (!value) return std::nullopt;
      numbers.push_back(*value);
    }
    return numbers;
  };
  auto x = parts(a);
  auto y = parts(b);
  if (!x || !y) return std::nullopt;
  // Runs to the longer list's end: "12" against "12.0.1" compares 12 with 12, 0 with 0, then 0
  // with 1, and gives -1.
  for (std::size_t i = 0; i < x->size() || i < y->size(); ++i) {
    auto p = i < x->size() ? (*x)[i] : 0;
    auto q = i < y->size() ? (*y)[i] : 0;
    if (p != q) return order(p, q);
  }
  return 0;
}

}  // namespace tavon
