/*
 * Measures, repairs, cuts and trims UTF-8 held in raw byte views. One scanner sizes the sequence
 * at the front of a view and reports a bad one as a negative length; the public functions build on
 * that number, so they agree on what is invalid. Decoding does no checks of its own and counts on
 * a well-formed sequence. Views that are returned point into the caller's bytes, which must
 * outlive them.
 */
#include "utf8.hpp"

#include <cstdint>

namespace tavon {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of the well-formed sequence at the start of `bytes`, or, negated, the length
// of the maximal invalid prefix that stands for one replacement character.
int sequence_length(std::string_view bytes) {
  // The cast matters where char is signed: 0xE2 would read as a negative number and pass the ASCII
  // test below. Byte 0 is read at once, so the view must not be empty.
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  std::uint8_t lead = byte(0);
  if (lead < 0x80) return 1;
  int length = 0;
  std::uint8_t low = 0x80, high = 0xBF;  // the allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong forms
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong forms
    if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF
  } else {
    // A stray continuation byte, C0, C1 or anything above F4 cannot start a sequence, so it is
    // rejected alone.
    return -1;
  }
  // For E2 82 41 the third byte does not fit and the result is -2: those two bytes are invalid
  // together, and 41 is left to be scanned as a character of its own.
  for (int i = 1; i < length; ++i) {
    if (static_cast<std::size_t>(i) >= bytes.size()) return -i;
    std::uint8_t next = byte(i);
    bool fits = i == 1 ? (next >= low && next <= high) : (next >= 0x80 && next <= 0xBF);
    if (!fits) return -i;
  }
  return length;
}

char32_t decode(std::string_view sequence) {
  auto byte = [&](std::size_t i) {
    return static_cast<char32_t>(static_cast<std::uint8_t>(sequence[i]));
  };
  switch (sequence.size()) {
    case 1:
      return byte(0);
    case 2:
      return (byte(0) & 0x1F) << 6 | (byte(1) & 0x3F);
    case 3:
      return (byte(0) & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
    default:
      // Reached with four bytes only, as the scanner gives no longer length. The masks drop the
      // marker bits: in the three-byte case E2 82 AC gives 2000 + 80 + 2C, which is U+20AC.
      return (byte(0) & 0x07) << 18 | (byte(1) & 0x3F) << 12 | (byte(2) & 0x3F) << 6 |
             (byte(3) & 0x3F);
  }
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  return valid_utf8_prefix(bytes).size() == bytes.size();
}

std::string_view valid_utf8_prefix(std::string_view bytes) {
  std::size_t end = 0;
  while (end < bytes.size()) {
    int length = sequence_length(bytes.substr(end));
    if (length < 0) break;
    end += static_cast<std::size_t>(length);
  }
  return bytes.substr(0, end);
}

std::string utf8_lossy(std::string_view bytes) {
  std::string text;
  // Only a starting size: one bad byte turns into three.
  text.reserve(bytes.size());
  while (!bytes.empty()) {
    int length = sequence_length(bytes);
    if (length > 0) {
      text.append(bytes.substr(0, static_cast<std::size_t>(length)));
    } else {
      text.append(kReplacement);
      length = -length;
    }
    bytes.remove_prefix(static_cast<std::size_t>(length));
  }
  return text;
}

std::string_view whole_sequences_prefix(std::string_view bytes) {
  // A sequence is at most four bytes long, so only the last three can start a cut one.
  for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
    std::size_t start = bytes.size() - back;
    auto lead = static_cast<std::uint8_t>(bytes[start]);
    if ((lead & 0xC0) == 0x80) continue;
    // At the end of the input E2 82 gives -2 with back at 2 and is dropped. F0 80 gives -1,
    // because 80 may not follow F0, so it stays.
    if (lead >= 0xC0 && sequence_length(bytes.substr(start)) < 0 &&
        -sequence_length(bytes.substr(start)) == static_cast<int>(back)) {
      bytes.remove_suffix(back);
    }
    break;
  }
  return bytes;
}

CodePoint first_code_point(std::string_view bytes) {
  int length = sequence_length(bytes);
  if (length < 0) return {U'\uFFFD', static_cast<std::size_t>(-length)};
  return {decode(bytes.substr(0, static_cast<std::size_t>(length))),
          static_cast<std::size_t>(length)};
}

std::string_view trim_unicode_space(std::string_view text) {
  while (!text.empty()) {
    auto length = static_cast<std::size_t>(sequence_length(text));
    if (!is_white_space(decode(text.substr(0, length)))) break;
    text.remove_prefix(length);
  }
  // The end has to go by whole sequences too: a final E3 80 80 is U+3000, found at E3 and removed
  // as three bytes.
  while (!text.empty()) {
    // Step back over continuation bytes to the last sequence's lead byte.
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) --start;
    if (!is_white_space(decode(text.substr(start)))) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

}  // namespace tavon
