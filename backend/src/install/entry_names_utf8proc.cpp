// Name folding with utf8proc, the Unicode library of the Linux build.

#include <utf8proc.h>

#include <new>
#include <optional>
#include <vector>

#include "install/entry_names.hpp"

namespace tavon::detail {

std::optional<std::u32string> fold_valid_utf8(std::string_view text) {
  // Decomposition also puts combining marks in their canonical order.
  constexpr auto kOptions = static_cast<utf8proc_option_t>(UTF8PROC_DECOMPOSE | UTF8PROC_CASEFOLD);
  auto bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  auto length = static_cast<utf8proc_ssize_t>(text.size());
  std::vector<utf8proc_int32_t> folded;
  // The first call measures; utf8proc writes no more than the size it is given.
  for (utf8proc_ssize_t needed = 0;;) {
    folded.resize(static_cast<std::size_t>(needed));
    needed = utf8proc_decompose(bytes, length, folded.data(), needed, kOptions);
    if (needed == UTF8PROC_ERROR_NOMEM) throw std::bad_alloc();
    if (needed < 0) return std::nullopt;
    if (static_cast<std::size_t>(needed) <= folded.size()) {
      return std::u32string(folded.begin(), folded.begin() + needed);
    }
  }
}

}  // namespace tavon::detail
