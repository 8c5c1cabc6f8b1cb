/*
 * Gives a compiler the types, constants and C prototypes it needs to check calls into
 * CoreFoundation. Apart from CFRangeMake, the functions have no body here, so code can be parsed
 * against them but gets nothing to link with. Objects obtained from a Create function belong to
 * the caller, who hands them back through CFRelease, while those from a Get function are only
 * borrowed.
 */
#pragma once
// Parse-only: the CoreFoundation declarations used by the launcher (CFBase.h, CFData.h,
// CFDictionary.h, CFString.h, CFURL.h, CFBundle.h).
#include <stdint.h>
typedef unsigned char Boolean;
typedef uint8_t UInt8;
typedef uint16_t UniChar;
typedef uint32_t UInt32;
typedef long CFIndex;
typedef unsigned long CFOptionFlags;
// A plain const void pointer, so every reference type below converts to it, which is what lets
// CFRelease take them all.
typedef const void* CFTypeRef;
// Each reference points to its own incomplete struct, so the compiler can tell a CFDataRef from a
// CFStringRef when one is passed for the other.
typedef const struct __CFAllocator* CFAllocatorRef;
typedef const struct __CFData* CFDataRef;
typedef const struct __CFDictionary* CFDictionaryRef;
typedef const struct __CFString* CFStringRef;
// Without const, unlike CFStringRef: a mutable string can be passed where a constant one is
// expected, but not the other way round.
typedef struct __CFString* CFMutableStringRef;
typedef const struct __CFLocale* CFLocaleRef;
typedef struct __CFError* CFErrorRef;
typedef const struct __CFURL* CFURLRef;
typedef struct __CFBundle* CFBundleRef;
typedef unsigned long CFTypeID;
// Left incomplete, which is enough for taking the address of the extern constants below.
typedef struct CFDictionaryKeyCallBacks CFDictionaryKeyCallBacks;
typedef struct CFDictionaryValueCallBacks CFDictionaryValueCallBacks;
typedef struct {
  CFIndex location;
  CFIndex length;
} CFRange;
typedef UInt32 CFStringEncoding;
enum { kCFStringEncodingUTF8 = 0x08000100 };
typedef CFOptionFlags CFStringCompareFlags;
enum { kCFCompareCaseInsensitive = 1 };
typedef CFIndex CFStringNormalizationForm;
enum { kCFStringNormalizationFormD = 0 };
// Being static inline, it can be included by several source files without clashing definitions.
static inline CFRange CFRangeMake(CFIndex location, CFIndex length) {
  CFRange range = {location, length};
  return range;
}
#ifdef __cplusplus
extern "C" {
#endif
extern const CFAllocatorRef kCFAllocatorDefault;
extern const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks;
extern const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks;
void CFRelease(CFTypeRef cf);
CFDataRef CFDataCreate(CFAllocatorRef allocator, const UInt8* bytes, CFIndex length);
CFDictionaryRef CFDictionaryCreate(CFAllocatorRef allocator, const void** keys,
                                   const void** values, CFIndex numValues,
                                   const CFDictionaryKeyCallBacks* keyCallBacks,
                                   const CFDictionaryValueCallBacks* valueCallBacks);
CFStringRef CFStringCreateWithBytes(CFAllocatorRef alloc, const UInt8* bytes, CFIndex numBytes,
                                    CFStringEncoding encoding, Boolean isExternalRepresentation);
CFMutableStringRef CFStringCreateMutableCopy(CFAllocatorRef alloc, CFIndex maxLength,
                                             CFStringRef theString);
// Changes the string in place, so a constant string first needs CFStringCreateMutableCopy.
void CFStringNormalize(CFMutableStringRef theString, CFStringNormalizationForm theForm);
void CFStringFold(CFMutableStringRef theString, CFStringCompareFlags theFlags,
                  CFLocaleRef theLocale);
// Counts UTF-16 units, not bytes or characters: one character outside the basic plane counts as 2.
CFIndex CFStringGetLength(CFStringRef theString);
CFTypeID CFGetTypeID(CFTypeRef cf);
CFTypeID CFStringGetTypeID(void);
// The size is in bytes and includes the terminating zero; the result is false when the text does
// not fit.
Boolean CFStringGetCString(CFStringRef theString, char* buffer, CFIndex bufferSize,
                           CFStringEncoding encoding);
const void* CFDictionaryGetValue(CFDictionaryRef theDict, const void* key);
CFURLRef CFURLCreateFromFileSystemRepresentation(CFAllocatorRef allocator, const UInt8* buffer,
                                                 CFIndex bufLen, Boolean isDirectory);
CFBundleRef CFBundleCreate(CFAllocatorRef allocator, CFURLRef bundleURL);
// The value can be of any property list type, so compare CFGetTypeID with CFStringGetTypeID before
// using it as a string.
CFTypeRef CFBundleGetValueForInfoDictionaryKey(CFBundleRef bundle, CFStringRef key);
void CFStringGetCharacters(CFStringRef theString, CFRange range, UniChar* buffer);
#ifdef __cplusplus
}
#endif
