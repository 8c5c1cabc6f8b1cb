/*
 * Checks an ECDSA P-256 signature with Security.framework, first turning the key's trailing point,
 * the message and the signature into Core Foundation objects. A key that is too short, an object
 * that cannot be made and a signature that does not match all come back as false.
 */
#include <Security/Security.h>

#include "cf_held.hpp"
#include "install/signature.hpp"

namespace tavon::detail {
namespace {

// CFDataCreate copies the bytes, so the result does not depend on the caller's buffer. It gives
// null on failure, which verify_p256_sha256 tests before using the data.
CfHeld<CFDataRef> data_of(const void* bytes, std::size_t size) {
  return CfHeld<CFDataRef>(CFDataCreate(kCFAllocatorDefault, static_cast<const UInt8*>(bytes),
                                        static_cast<CFIndex>(size)));
}

}  // namespace

bool verify_p256_sha256(const ReleaseKey& key, std::string_view message,
                        std::span<const unsigned char> signature) {
  // Security.framework takes an elliptic-curve public key as its X9.63 point, which is the
  // last 65 bytes of the SubjectPublicKeyInfo (parse_release_key checked the rest).
  if (key.spki.size() < 65) return false;
  auto point = std::span(key.spki).last(65);
  const void* names[] = {kSecAttrKeyType, kSecAttrKeyClass};
  const void* values[] = {kSecAttrKeyTypeECSECPrimeRandom, kSecAttrKeyClassPublic};
  CfHeld<CFDictionaryRef> attributes(CFDictionaryCreate(kCFAllocatorDefault, names, values, 2,
                                                        &kCFTypeDictionaryKeyCallBacks,
                                                        &kCFTypeDictionaryValueCallBacks));
  auto point_data = data_of(point.data(), point.size());
  auto message_data = data_of(message.data(), message.size());
  auto signature_data = data_of(signature.data(), signature.size());
  if (!attributes || !point_data || !message_data || !signature_data) return false;
  CfHeld<SecKeyRef> public_key(SecKeyCreateWithData(point_data.get(), attributes.get(), nullptr));
  if (!public_key) return false;
  // This algorithm hashes the message itself, so the full text goes in, not a digest.
  return SecKeyVerifySignature(public_key.get(), kSecKeyAlgorithmECDSASignatureMessageX962SHA256,
                               message_data.get(), signature_data.get(), nullptr);
}

}  // namespace tavon::detail
