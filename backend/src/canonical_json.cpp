/*
 * Turns a JSON value into canonical text by walking it recursively and appending to one output
 * string. Objects have their keys checked and sorted before their members are written, and strings
 * share one escaping routine. The first failure stops the walk and is passed up unchanged, and the
 * partly written text is dropped with it.
 */
#include "canonical_json.hpp"

#include <algorithm>
#include <vector>

#include "utf8.hpp"

namespace tavon {
namespace {

using Failure = std::unexpected<std::string>;

// The UTF-16 code units of valid UTF-8 text, the order keys are sorted in.
std::u16string utf16_units(std::string_view text) {
  // The text must already be checked as UTF-8: the lead byte alone decides how many bytes are
  // read, with no bounds check.
  std::u16string units;
  for (std::size_t i = 0; i < text.size();) {
    auto byte = static_cast<unsigned char>(text[i]);
    char32_t point = 0;
    int length = 1;
    if (byte < 0x80) {
      point = byte;
    } else if (byte < 0xe0) {
      point = byte & 0x1f;
      length = 2;
    } else if (byte < 0xf0) {
      point = byte & 0x0f;
      length = 3;
    } else {
      point = byte & 0x07;
      length = 4;
    }
    for (int k = 1; k < length; ++k) {
      point = (point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
    }
    i += length;
    // Points beyond 16 bits become a surrogate pair: U+1F600 less 0x10000 is 0xf600, giving 0xd83d
    // and 0xde00. So it sorts before U+FF61, although its UTF-8 bytes sort after.
    if (point >= 0x10000) {
      point -= 0x10000;
      units.push_back(static_cast<char16_t>(0xd800 + (point >> 10)));
      units.push_back(static_cast<char16_t>(0xdc00 + (point & 0x3ff)));
    } else {
      units.push_back(static_cast<char16_t>(point));
    }
  }
  return units;
}

std::expected<void, std::string> append_string(std::string& out, std::string_view text) {
  if (!is_valid_utf8(text)) return Failure("a string is not UTF-8");
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (char c : text) {
    // Unsigned, because where char is signed the bytes of non-ASCII text would be negative and
    // pass for control characters below.
    auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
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
        if (byte < 0x20) {
          out += {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0x0f]};
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return {};
}

std::expected<void, std::string> append(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      out += "null";
      return {};
    case Json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return {};
    case Json::value_t::string:
      return append_string(out, value.get_ref<const std::string&>());
    case Json::value_t::number_unsigned: {
      auto number = value.get<std::uint64_t>();
      // The limit itself passes: 9007199254740992 is written, 9007199254740993 is refused.
      if (number > kMaxExactJsonInteger) return Failure("an integer is beyond 2^53");
      out += std::to_string(number);
      return {};
    }
    case Json::value_t::number_integer: {
      auto number = value.get<std::int64_t>();
      // The limit is made signed before the minus; negated as unsigned it would wrap round to a
      // huge value.
      if (number < -static_cast<std::int64_t>(kMaxExactJsonInteger) ||
          number > static_cast<std::int64_t>(kMaxExactJsonInteger)) {
        return Failure("an integer is beyond 2^53");
      }
      out += std::to_string(number);
      return {};
    }
    case Json::value_t::number_float:
      return Failure("a number has a fraction or an exponent");
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& element : value) {
        if (!first) out.push_back(',');
        first = false;
        if (auto done = append(out, element); !done) return done;
      }
      out.push_back(']');
      return {};
    }
    case Json::value_t::object: {
      // Key and value are pointers into the object being written, which stays unchanged meanwhile;
      // only the sort key is built anew.
      struct Member {
        std::u16string order;
        const std::string* key;
        const Json* value;
      };
      std::vector<Member> members;
      members.reserve(value.size());
      for (auto it = value.begin(); it != value.end(); ++it) {
        // Refused before anything of this object is written, since a repeated key leaves no single
        // value to write.
        if (detail::is_duplicate_marker(*it)) return Failure("a key is repeated");
        if (!is_valid_utf8(it.key())) return Failure("a key is not UTF-8");
        members.push_back({utf16_units(it.key()), &it.key(), &*it});
      }
      std::ranges::sort(members, {}, &Member::order);
      out.push_back('{');
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (i > 0) out.push_back(',');
        if (auto done = append_string(out, *members[i].key); !done) return done;
        out.push_back(':');
        if (auto done = append(out, *members[i].value); !done) return done;
      }
      out.push_back('}');
      return {};
    }
    default:
      // Binary values and the marker of a repeated key: never part of parsed text.
      return Failure("a value has no JSON text");
  }
}

}  // namespace

std::expected<std::string, std::string> canonical_json(const Json& value) {
  std::string out;
  if (auto done = append(out, value); !done) return std::unexpected(done.error());
  return out;
}

}  // namespace tavon
