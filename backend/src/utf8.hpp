#pragma once
// UTF-8 checks for names, paths and a game's error output, which arrive as raw bytes.

#include <cstddef>
#include <string>
#include <string_view>

namespace tavon {

bool is_valid_utf8(std::string_view bytes);

// The longest prefix of `bytes` that is valid UTF-8.
std::string_view valid_utf8_prefix(std::string_view bytes);

// The bytes as text, each maximal invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The bytes without a sequence cut off at their end.
std::string_view whole_sequences_prefix(std::string_view bytes);

struct CodePoint {
  char32_t value;
  std::size_t length;  // in bytes
};

// The code point `bytes` (not empty) starts with; a maximal invalid sequence counts as one
// U+FFFD.
CodePoint first_code_point(std::string_view bytes);

// Valid UTF-8 text without white space (in the Unicode sense) at either end.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace tavon
