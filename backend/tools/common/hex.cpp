/*
 * Spells bytes as hexadecimal text, high four bits first, so 0x0f becomes "0f" with its leading
 * zero kept.
 */
#include "common/hex.hpp"

namespace tavon::release {

std::string to_hex(std::span<const unsigned char> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (unsigned char byte : bytes) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0f]);
  }
  return text;
}

}  // namespace tavon::release
