#pragma once
// Small text helpers for protocol texts, which are ASCII where these apply.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavon {

// The blanks HTTP allows around a header field's value.
inline constexpr std::string_view kHttpBlanks = " \t";
// White space as the "C" locale's isspace() has it.
inline constexpr std::string_view kAsciiSpace = " \t\n\v\f\r";

// `text` without any of `blanks` at either end.
std::string_view trim(std::string_view text, std::string_view blanks);

// Whether the texts are equal with ASCII letters compared regardless of case; other bytes
// must match exactly.
bool equals_ignoring_case(std::string_view a, std::string_view b);

// Lower-case hexadecimal, two digits per byte.
std::string to_hex(std::span<const unsigned char> bytes);

// The bytes of a hexadecimal text (either case); none for an odd length or a non-digit.
std::optional<std::vector<unsigned char>> from_hex(std::string_view text);

}  // namespace tavon
