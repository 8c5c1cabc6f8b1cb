#pragma once

#include <span>
#include <string>

namespace tavon::release {

// Lowercase hexadecimal, two digits per byte.
std::string to_hex(std::span<const unsigned char> bytes);

}  // namespace tavon::release
