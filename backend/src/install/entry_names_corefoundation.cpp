// Name folding with CoreFoundation, the Unicode library of the macOS build.

#include <new>
#include <optional>
#include <vector>

#include "cf_held.hpp"
#include "install/entry_names.hpp"

namespace tavon::detail {

// Builds a comparison key that is the same for names differing only in case or in composed against
// decomposed accents: the text is decomposed, folded and decomposed again, then its UTF-16 units
// are joined into code points.
std::optional<std::u32string> fold_valid_utf8(std::string_view text) {
  CfHeld<CFStringRef> source(
      CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(text.data()),
                              static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, false));
  // Bytes that are not valid UTF-8 give no string, hence no key.
  if (!source) return std::nullopt;
  CfHeld<CFMutableStringRef> folded(
      CFStringCreateMutableCopy(kCFAllocatorDefault, 0, source.get()));
  if (!folded) throw std::bad_alloc();
  // Decomposed again after folding: a folded character may have a decomposition of its own.
  CFStringNormalize(folded.get(), kCFStringNormalizationFormD);
  CFStringFold(folded.get(), kCFCompareCaseInsensitive, nullptr);
  CFStringNormalize(folded.get(), kCFStringNormalizationFormD);

  CFIndex length = CFStringGetLength(folded.get());
  std::vector<UniChar> units(static_cast<std::size_t>(length));
  CFStringGetCharacters(folded.get(), CFRangeMake(0, length), units.data());
  std::u32string key;
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t unit = units[i];
    bool pair = unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() &&
                units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF;
    // Joins a surrogate pair, and ++i skips its second half: D83D DE00 gives 0x10000 + 0xF400 +
    // 0x200 = 0x1F600. An unpaired surrogate is kept as it is.
    if (pair) unit = 0x10000 + ((unit - 0xD800) << 10) + (units[++i] - 0xDC00);
    key += unit;
  }
  return key;
}

}  // namespace tavon::detail
