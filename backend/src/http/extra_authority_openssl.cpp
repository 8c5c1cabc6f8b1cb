#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "http/extra_authority.hpp"

namespace tavon {
namespace {

// Adds the tests' own certificate authority to the store curl has already filled from the
// system's, so both are trusted.
CURLcode add_extra_authority(CURL*, void* ssl_context, void* file) {
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_context));
  if (store == nullptr || X509_STORE_load_file(store, static_cast<const char*>(file)) != 1) {
    return CURLE_SSL_CACERT_BADFILE;
  }
  return CURLE_OK;
}

}  // namespace

bool trust_extra_authority(CURL* handle, const char* ca_file) {
  return curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, &add_extra_authority) == CURLE_OK &&
         curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, const_cast<char*>(ca_file)) == CURLE_OK;
}

}  // namespace tavon
