#include <openssl/x509_vfy.h>

#include "http/certificate_refusal.hpp"

namespace tavon {

std::optional<std::string> certificate_refusal(CURL* handle) {
  long result = X509_V_OK;
  if (curl_easy_getinfo(handle, CURLINFO_SSL_VERIFYRESULT, &result) != CURLE_OK) {
    return std::nullopt;
  }
  switch (result) {
    // libcurl checks the name itself, before it records OpenSSL's verdict on the chain:
    // what is left then is a trusted chain's "ok", or "unspecified", which libcurl sets
    // while nothing is verified yet.
    case X509_V_OK:
    case X509_V_ERR_UNSPECIFIED:
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return "the server's certificate is for another name than the address's";
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return "the server's certificate has expired";
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return "the server's certificate is not valid yet (or this computer's clock is behind)";
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      return "the server's certificate is not trusted: no certificate authority of this "
             "system's store vouches for it";
    default:
      return std::string("the server's certificate was refused: ") +
             X509_verify_cert_error_string(result);
  }
}

}  // namespace tavon
