#pragma once
// UTC instants and their RFC 3339 text.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tavon {

using Timestamp = std::chrono::sys_time<std::chrono::nanoseconds>;

Timestamp now_utc();

// "2025-03-01T08:15:30.123456Z": the fraction is left out when zero, else written with
// 3, 6 or 9 digits, whichever is the shortest exact form.
std::string format_rfc3339(Timestamp instant);

// Any RFC 3339 date-time ("T" or "t", "Z"/"z" or a numeric offset), converted to UTC.
// Fractions beyond nanoseconds are cut off; instants a Timestamp cannot hold (before 1677
// or after 2262) are refused.
std::optional<Timestamp> parse_rfc3339(std::string_view text);

}  // namespace tavon
