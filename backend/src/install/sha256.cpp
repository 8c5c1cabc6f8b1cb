/*
 * Ends the platform's hash and spells its raw digest as hexadecimal text.
 */
#include "install/sha256.hpp"

#include "text.hpp"

namespace tavon {

Result<std::string> Sha256::finish_hex() {
  Digest digest{};
  if (!finish(digest)) return fail(IoFailure::message("out of memory"));
  return to_hex(digest);
}

}  // namespace tavon
