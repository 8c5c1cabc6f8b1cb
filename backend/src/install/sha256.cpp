#include "install/sha256.hpp"

namespace tavon {

Result<std::string> Sha256::finish_hex() {
  static constexpr char kDigits[] = "0123456789abcdef";
  Digest digest{};
  if (!finish(digest)) return fail(IoFailure::message("out of memory"));
  std::string text;
  text.reserve(digest.size() * 2);
  for (unsigned char byte : digest) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0xf]);
  }
  return text;
}

}  // namespace tavon
