#pragma once
// How a transfer comes to trust one more certificate authority (the tests' own), which
// depends on the TLS library under libcurl: OpenSSL on Linux (extra_authority_openssl.cpp),
// Apple's TLS on macOS (extra_authority_macos.cpp).

#include <curl/curl.h>

namespace tavon {

// Sets the transfer's options; false when libcurl refuses one. The file must outlive the
// transfer.
bool trust_extra_authority(CURL* handle, const char* ca_file);

}  // namespace tavon
