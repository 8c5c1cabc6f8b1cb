#include "http/extra_authority.hpp"

namespace tavon {

// The system's libcurl runs on Apple's TLS, which has no OpenSSL context to add to: the
// tests' authority is trusted instead of the system's (they reach only their own servers).
bool trust_extra_authority(CURL* handle, const char* ca_file) {
  return curl_easy_setopt(handle, CURLOPT_CAINFO, ca_file) == CURLE_OK;
}

}  // namespace tavon
