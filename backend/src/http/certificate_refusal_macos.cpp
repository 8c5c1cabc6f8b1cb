#include "http/certificate_refusal.hpp"

namespace tavon {

// The macOS build links no OpenSSL whose verify codes could be named here; libcurl's own
// error text, which the caller notes beside this, names the cause.
std::optional<std::string> certificate_refusal(CURL*) {
  return std::nullopt;
}

}  // namespace tavon
