/*
 * Parses, writes and decodes JSON on top of nlohmann's SAX interface, with errors returned as
 * values. parse_json drives DomBuilder, which leaves a marker where an object repeats a key, so a
 * document with duplicates still parses and holds_duplicate or a decoder can object later.
 * top_level_string drives a second handler that builds no document. The decode functions check the
 * type of a single value and word their errors through describe_unexpected.
 */
#include "json.hpp"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <vector>

namespace tavon {
namespace {

// The marker stored in place of a repeated key's value. "discarded" never comes out of a
// successful parse, so it cannot be confused with real data.
Json duplicate_marker() {
  return Json(Json::value_t::discarded);
}

// Builds the document like nlohmann's own DOM parser, but keeps going on a repeated key.
class DomBuilder : public nlohmann::json_sax<Json> {
 public:
  explicit DomBuilder(Json& root) : root_(root) {}

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool value) override { return put(Json(value)); }
  bool number_integer(number_integer_t value) override { return put(Json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return put(Json(value)); }
  bool number_float(number_float_t value, const string_t&) override { return put(Json(value)); }
  bool string(string_t& value) override { return put(Json(value)); }
  bool binary(binary_t& value) override { return put(Json::binary(value)); }

  bool start_object(std::size_t) override { return open(Json::object()); }
  bool key(string_t& key) override {
    pending_key_ = key;
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_array() override { return close(); }

  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& error) override {
    // Only the message is kept here; parse_json later extracts the position from it.
    error_ = JsonFailure{error.what(), std::nullopt};
    return false;
  }

  // Set on a syntax error or on too deep nesting, and read by parse_json after the parse.
  std::optional<JsonFailure> error_;

 private:
  // Returns where the value now lives, so that open can make it the parent of what follows. These
  // pointers stay valid while on the stack because only the innermost container grows; its
  // ancestors are not touched until it closes.
  Json* place(Json value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    if (parent.contains(pending_key_)) {
      // The earlier value is lost as well, so neither of the two can be used by mistake. A third
      // occurrence finds the marker under the key and ends up here again.
      parent[pending_key_] = duplicate_marker();
      // Keep parsing into a scratch value so nested content stays well-formed.
      scratch_.push_back(std::move(value));
      return &scratch_.back();
    }
    parent[pending_key_] = std::move(value);
    return &parent[pending_key_];
  }
  bool put(Json value) {
    place(std::move(value));
    return true;
  }
  bool open(Json value) {
    // Tested before placing, so exactly kMaxJsonDepth containers may be open at once and the next
    // one ends the parse.
    if (stack_.size() >= kMaxJsonDepth) {
      error_ = JsonFailure{"nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels",
                           std::nullopt};
      return false;
    }
    stack_.push_back(place(std::move(value)));
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  Json& root_;
  std::vector<Json*> stack_;
  std::string pending_key_;
  std::deque<Json> scratch_;  // deque: pointers into it stay valid as it grows
};

// Follows the parse without building anything, keeping only one top-level string member.
class TopLevelString : public nlohmann::json_sax<Json> {
 public:
  // Keeps a view of the key, which must outlive the reader.
  explicit TopLevelString(std::string_view key) : key_(key) {}

  bool null() override { return other(); }
  bool boolean(bool) override { return other(); }
  bool number_integer(number_integer_t) override { return other(); }
  bool number_unsigned(number_unsigned_t) override { return other(); }
  bool number_float(number_float_t, const string_t&) override { return other(); }
  bool binary(binary_t&) override { return other(); }
  bool string(string_t& value) override {
    if (depth_ == 1 && at_key_) {
      // A second occurrence makes the answer ambiguous, whatever the first value was, and nothing
      // later could change that, so the parse stops.
      if (seen_) return fail();
      seen_ = true;
      value_ = value;
    }
    at_key_ = false;
    return true;
  }
  bool start_object(std::size_t) override { return open(); }
  bool start_array(std::size_t) override {
    // A document that is an array has no top-level members, so reading on would be useless.
    if (depth_ == 0) return fail();
    return open();
  }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& key) override {
    // The depth test keeps a key of the same name in a nested object from matching.
    at_key_ = depth_ == 1 && key == key_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

  std::optional<std::string> found() const {
    return seen_ && !ambiguous_ ? value_ : std::optional<std::string>();
  }

 private:
  bool other() {
    // A value of another type under the key counts as seen and ambiguous, which also spoils a
    // string found earlier or later.
    if (depth_ == 1 && at_key_) seen_ = ambiguous_ = true;
    at_key_ = false;
    // At depth 0 the whole document is a lone scalar, and the parse ends there.
    return depth_ > 0;
  }
  bool open() {
    // Runs before depth_ grows, while the container still counts as the value of a top-level key.
    if (depth_ == 1 && at_key_) seen_ = ambiguous_ = true;
    at_key_ = false;
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }
  bool fail() {
    ambiguous_ = true;
    return false;
  }

  std::string_view key_;
  std::size_t depth_ = 0;
  bool at_key_ = false;
  bool seen_ = false;
  bool ambiguous_ = false;
  std::optional<std::string> value_;
};

std::pair<std::size_t, std::size_t> line_and_column(std::string_view text, std::size_t offset) {
  std::string_view before = text.substr(0, offset);
  std::size_t line_start = before.rfind('\n');
  line_start = line_start == std::string_view::npos ? 0 : line_start + 1;
  return {static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n')) + 1,
          offset - line_start + 1};
}

// nlohmann's messages read "[json.exception.parse_error.101] parse error at line 1,
// column 5: syntax error while parsing value - ..."; keep the reader's own words and move
// the position to the end, where every JSON failure puts it.
JsonFailure tidy_parse_error(const std::string& what) {
  std::string text = what;
  if (auto bracket = text.find("] ");
      text.starts_with("[json.exception") && bracket != std::string::npos) {
    text = text.substr(bracket + 2);
  }
  std::optional<std::pair<std::size_t, std::size_t>> position;
  unsigned long line = 0, column = 0;
  // Only a message with both numbers is rearranged; others, such as the depth message, pass
  // through unchanged. The example above becomes "parse error: syntax error while parsing value -
  // ..." with position (1, 5).
  if (auto at = text.find(" at line ");
      at != std::string::npos &&
      std::sscanf(text.c_str() + at, " at line %lu, column %lu", &line, &column) == 2) {
    auto colon = text.find(": ", at);
    std::string head = text.substr(0, at);
    text = colon == std::string::npos ? head : head + text.substr(colon);
    position = std::make_pair(line, column);
  }
  return JsonFailure{text, position};
}

std::expected<std::string, JsonFailure> dump(const Json& value, int indent) {
  try {
    return value.dump(indent);
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(tidy_parse_error(error.what()));
  }
}

// Quotes the text for an error message. Only the five characters below are escaped; other control
// characters and non-ASCII bytes go through as they are.
std::string escape_debug(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
  return out + "\"";
}

}  // namespace

namespace detail {
bool is_duplicate_marker(const Json& value) {
  return value.is_discarded();
}
}  // namespace detail

std::expected<Json, JsonFailure> parse_json(std::string_view text) {
  // The reader takes a NUL byte for the end of the text and would ignore what follows.
  if (auto nul = text.find('\0'); nul != std::string_view::npos) {
    return std::unexpected(JsonFailure{"NUL byte in JSON text", line_and_column(text, nul)});
  }
  Json root;
  DomBuilder builder(root);
  bool ok =
      Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json,
                      /*strict=*/true);
  // On failure the partly built root is dropped, so callers get a complete document or none.
  if (!ok || builder.error_) {
    return std::unexpected(
        tidy_parse_error(builder.error_ ? builder.error_->message : "invalid JSON"));
  }
  return root;
}

std::optional<std::string> top_level_string(std::string_view text, std::string_view key) {
  TopLevelString reader(key);
  // The parse result is not consulted: the handlers stop early on purpose, and a string met before
  // a syntax error is still given.
  Json::sax_parse(text.begin(), text.end(), &reader, nlohmann::detail::input_format_t::json,
                  /*strict=*/true);
  return reader.found();
}

// Looks at the value itself and at everything nested in it. The content of a repeated key is not
// there to be searched, but its marker is enough.
bool holds_duplicate(const Json& value) {
  // A work list rather than recursion: the check must hold for any depth.
  std::vector<const Json*> pending{&value};
  while (!pending.empty()) {
    const Json* next = pending.back();
    pending.pop_back();
    if (detail::is_duplicate_marker(*next)) return true;
    if (next->is_structured()) {
      for (const Json& member : *next) pending.push_back(&member);
    }
  }
  return false;
}

std::expected<std::string, JsonFailure> dump_compact(const Json& value) {
  // A negative indent makes nlohmann write everything on one line.
  return dump(value, -1);
}
std::expected<std::string, JsonFailure> dump_pretty(const Json& value) {
  return dump(value, 2);
}

std::string describe_unexpected(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float: {
      std::string text = value.dump();
      // Keeps a float recognisable as one in the message. The "n" covers "null", which nlohmann
      // writes for NaN and infinities and which must not become "null.0".
      if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
      return "floating point `" + text + "`";
    }
    case Json::value_t::string:
      return "string " + escape_debug(value.get<std::string>());
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    case Json::value_t::binary:
      return "byte array";
    case Json::value_t::discarded:
      return "value";
  }
  return "value";
}

Decoded<std::string> decode_string(const Json& value) {
  if (!value.is_string()) {
    return std::unexpected("invalid type: " + describe_unexpected(value) + ", expected a string");
  }
  return value.get<std::string>();
}

Decoded<std::uint64_t> decode_u64(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  // The parser stores integers from 0 up as unsigned, so a signed one from parsed text is
  // negative: right type, wrong value. An integer too large for 64 bits arrives as a float and is
  // reported as a wrong type.
  if (value.is_number_integer()) {
    return std::unexpected("invalid value: " + describe_unexpected(value) + ", expected u64");
  }
  return std::unexpected("invalid type: " + describe_unexpected(value) + ", expected u64");
}

Decoded<std::uint16_t> decode_u16(const Json& value) {
  if (value.is_number_unsigned() && value.get<std::uint64_t>() <= 0xFFFF) {
    return static_cast<std::uint16_t>(value.get<std::uint64_t>());
  }
  // is_number_integer is true for unsigned numbers too, so 70000 and -1 both give "invalid value",
  // while 1.5 falls through to "invalid type".
  if (value.is_number_integer()) {
    return std::unexpected("invalid value: " + describe_unexpected(value) + ", expected u16");
  }
  return std::unexpected("invalid type: " + describe_unexpected(value) + ", expected u16");
}

Decoded<bool> decode_bool(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  return std::unexpected("invalid type: " + describe_unexpected(value) + ", expected a boolean");
}

}  // namespace tavon
