/*
 * Declares what is needed to parse two kinds of check: verifying a signature with a public key,
 * and examining the code signature of a bundle on disk. The first goes from raw key bytes through
 * SecKeyCreateWithData to SecKeyVerifySignature; the second starts at SecStaticCodeCreateWithPath,
 * whose result the other code functions take.
 */
#pragma once
// Parse-only: the Security.framework declarations used by the launcher (SecBase.h,
// SecItem.h, SecKey.h, CSCommon.h, SecCode.h, SecStaticCode.h).
#include <CoreFoundation/CoreFoundation.h>
typedef struct __SecKey* SecKeyRef;
// Only another name for a string reference, so the compiler does not object to an unrelated
// CFStringRef in its place.
typedef CFStringRef SecKeyAlgorithm;
typedef int32_t OSStatus;
enum { errSecSuccess = 0 };
typedef struct __SecCode* SecCodeRef;
typedef const struct __SecCode* SecStaticCodeRef;
typedef struct __SecRequirement* SecRequirementRef;
typedef uint32_t SecCSFlags;
// Single bits, to be joined with |: nested code and strict validation together give 8 + 16 = 24.
enum {
  kSecCSDefaultFlags = 0,
  kSecCSCheckAllArchitectures = 1 << 0,
  kSecCSSigningInformation = 1 << 1,
  kSecCSCheckNestedCode = 1 << 3,
  kSecCSStrictValidate = 1 << 4,
};
#ifdef __cplusplus
extern "C" {
#endif
extern const CFStringRef kSecAttrKeyType;
extern const CFStringRef kSecAttrKeyTypeECSECPrimeRandom;
extern const CFStringRef kSecAttrKeyClass;
extern const CFStringRef kSecAttrKeyClassPublic;
// The Message form takes the signed data itself and hashes it; passing a digest would hash twice
// and fail to verify.
extern const SecKeyAlgorithm kSecKeyAlgorithmECDSASignatureMessageX962SHA256;
SecKeyRef SecKeyCreateWithData(CFDataRef keyData, CFDictionaryRef attributes, CFErrorRef* error);
extern const CFStringRef kSecCodeInfoIdentifier;
extern const CFStringRef kSecCodeInfoTeamIdentifier;
OSStatus SecStaticCodeCreateWithPath(CFURLRef path, SecCSFlags flags,
                                     SecStaticCodeRef* staticCode);
OSStatus SecStaticCodeCheckValidity(SecStaticCodeRef staticCode, SecCSFlags flags,
                                    SecRequirementRef requirement);
// A Copy function: the dictionary it hands out belongs to the caller, who must release it.
OSStatus SecCodeCopySigningInformation(SecStaticCodeRef code, SecCSFlags flags,
                                       CFDictionaryRef* information);
OSStatus SecCodeCopyDesignatedRequirement(SecStaticCodeRef code, SecCSFlags flags,
                                          SecRequirementRef* requirement);
Boolean SecKeyVerifySignature(SecKeyRef key, SecKeyAlgorithm algorithm, CFDataRef signedData,
                              CFDataRef signature, CFErrorRef* error);
#ifdef __cplusplus
}
#endif
