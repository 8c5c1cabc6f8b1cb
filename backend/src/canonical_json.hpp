#pragma once
// The canonical text of a JSON value (RFC 8785, the JSON Canonicalization Scheme): members
// sorted by the UTF-16 code units of their keys, no white space, the shortest string
// escaping, integers as plain digits. What a release signature covers, so the signing tool
// and the launcher must produce the same bytes from the same value.

#include <expected>
#include <string>

#include "json.hpp"

namespace tavon {

// The largest integer every JSON reader holds exactly (2^53); the page's reader turns larger
// ones into approximations.
inline constexpr std::uint64_t kMaxExactJsonInteger = 9007199254740992ull;

// Fails, saying why, for a value this scheme cannot give one agreed form for here: a number
// with a fraction or an exponent, an integer beyond ±2^53, a string that is not UTF-8 or a
// repeated key. Such a value cannot be signed or checked.
std::expected<std::string, std::string> canonical_json(const Json& value);

}  // namespace tavon
