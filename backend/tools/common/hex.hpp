#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavon::release {

// Lowercase hexadecimal, two digits per byte.
std::string to_hex(std::span<const unsigned char> bytes);

// The bytes of a hexadecimal text (either case); none for an odd length or a non-digit.
std::optional<std::vector<unsigned char>> from_hex(std::string_view text);

}  // namespace tavon::release
