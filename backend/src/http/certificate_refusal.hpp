#pragma once
// Why the TLS library under libcurl refused a server's certificate, in words: OpenSSL's
// verify result on Linux (certificate_refusal_openssl.cpp); on macOS libcurl's own error
// text alone (certificate_refusal_macos.cpp).

#include <curl/curl.h>

#include <optional>
#include <string>

namespace tavon {

// For a transfer that ended in CURLE_PEER_FAILED_VERIFICATION: "the server's certificate
// has expired", "... is not trusted ...", and so on; none when the library does not say.
std::optional<std::string> certificate_refusal(CURL* handle);

}  // namespace tavon
