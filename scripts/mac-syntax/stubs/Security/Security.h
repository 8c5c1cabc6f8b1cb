#pragma once
// Parse-only: the Security.framework declarations used by the launcher (SecBase.h,
// SecItem.h, SecKey.h).
#include <CoreFoundation/CoreFoundation.h>
typedef struct __SecKey* SecKeyRef;
typedef CFStringRef SecKeyAlgorithm;
#ifdef __cplusplus
extern "C" {
#endif
extern const CFStringRef kSecAttrKeyType;
extern const CFStringRef kSecAttrKeyTypeECSECPrimeRandom;
extern const CFStringRef kSecAttrKeyClass;
extern const CFStringRef kSecAttrKeyClassPublic;
extern const SecKeyAlgorithm kSecKeyAlgorithmECDSASignatureMessageX962SHA256;
SecKeyRef SecKeyCreateWithData(CFDataRef keyData, CFDictionaryRef attributes, CFErrorRef* error);
Boolean SecKeyVerifySignature(SecKeyRef key, SecKeyAlgorithm algorithm, CFDataRef signedData,
                              CFDataRef signature, CFErrorRef* error);
#ifdef __cplusplus
}
#endif
