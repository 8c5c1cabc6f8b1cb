#pragma once
// JSON reading and writing shared by every record: strict parsing that remembers repeated
// keys, and the small decoding vocabulary ("missing field `k`", "invalid type: ...").

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "error.hpp"

namespace tavon {

// Objects keep their keys in document order, so records encode in field order.
using Json = nlohmann::ordered_json;

// Arrays and objects nest at most this deep. Copying, comparing and writing a document
// recurse, so a deeper one must never be built.
inline constexpr std::size_t kMaxJsonDepth = 128;

// Parses JSON text. A key repeated inside one object does not fail the parse; its value
// is replaced by a marker that makes decoding the object fail with "duplicate field".
// Nesting deeper than kMaxJsonDepth and a NUL byte anywhere in the text are failures.
std::expected<Json, JsonFailure> parse_json(std::string_view text);

// The string value of the key `key` of a top-level object, read without building the
// document, so that a call which fails to parse can still be answered. None when the
// text is not an object, the key is absent, repeated, not a string, or not read whole
// before a fault in the text.
std::optional<std::string> top_level_string(std::string_view text, std::string_view key);

// Compact text (the form of replies and events). Fails only on strings that are not UTF-8.
std::expected<std::string, JsonFailure> dump_compact(const Json& value);
// Two-space indentation, no final line feed.
std::expected<std::string, JsonFailure> dump_pretty(const Json& value);

// Decoding failures are plain texts; the caller decides how they reach the page.
template <class T>
using Decoded = std::expected<T, std::string>;

// How a value appears in an "invalid type" message: `string "abc"`, "integer `5`", "map"...
std::string describe_unexpected(const Json& value);

Decoded<std::string> decode_string(const Json& value);
Decoded<std::uint64_t> decode_u64(const Json& value);
Decoded<std::uint16_t> decode_u16(const Json& value);
Decoded<bool> decode_bool(const Json& value);

// One field of a record: its key, whether it must be present, and how to read a
// non-null value into the record.
template <class Record>
struct FieldRule {
  std::string_view key;
  bool required;
  std::function<Decoded<void>(const Json&, Record&)> read;
};

namespace detail {
bool is_duplicate_marker(const Json& value);
}

// Whether a repeated key was found anywhere inside `value`. Such a value cannot be
// written out as JSON.
bool holds_duplicate(const Json& value);

// Decodes an object into a record: unknown keys are ignored, a repeated key is an
// error, null and absence both leave an optional field empty, and the first absent
// required field (in field order) is reported.
template <class Record>
Decoded<Record> decode_record(const Json& value, std::string_view struct_name,
                              std::span<const FieldRule<Record>> fields) {
  if (!value.is_object()) {
    return std::unexpected("invalid type: " + describe_unexpected(value) + ", expected struct " +
                           std::string(struct_name));
  }
  Record record{};
  std::vector<bool> seen(fields.size(), false);
  for (const auto& [key, member] : value.items()) {
    if (detail::is_duplicate_marker(member))
      return std::unexpected("duplicate field `" + key + "`");
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].key != key) continue;
      seen[i] = true;
      if (member.is_null() && !fields[i].required) break;
      if (auto read = fields[i].read(member, record); !read) return std::unexpected(read.error());
      break;
    }
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].required && !seen[i]) {
      return std::unexpected("missing field `" + std::string(fields[i].key) + "`");
    }
  }
  return record;
}

// Builds a field reader from a decoder and a member pointer, for plain and optional members.
template <class Record, class T, class Decoder>
std::function<Decoded<void>(const Json&, Record&)> into(T Record::*member, Decoder decode) {
  return [member, decode](const Json& value, Record& record) -> Decoded<void> {
    auto decoded = decode(value);
    if (!decoded) return std::unexpected(decoded.error());
    record.*member = std::move(*decoded);
    return {};
  };
}

}  // namespace tavon
