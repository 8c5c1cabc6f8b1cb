#pragma once
// UTC instants and their RFC 3339 text.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tavon {

using Timestamp = std::chrono::sys_time<std::chrono::nanoseconds>;

// An instant to the microsecond, over every year an RFC 3339 time can name (0000 to 9999):
// for far-off instants such as a signed release's expiry, which the nanosecond clock of
// Timestamp cannot hold past 2262.
using FarTimestamp = std::chrono::sys_time<std::chrono::microseconds>;

Timestamp now_utc();

// "2025-03-01T08:15:30.123456Z": the fraction is left out when zero, else written with
// 3, 6 or 9 digits, whichever is the shortest exact form.
std::string format_rfc3339(Timestamp instant);
std::string format_rfc3339(FarTimestamp instant);

// Any RFC 3339 date-time ("T" or "t", "Z"/"z" or a numeric offset), converted to UTC.
// Fractions beyond nanoseconds are cut off. None for text that is not such a date-time,
// and for an instant the nanosecond clock cannot hold (before 1677 or after 2262).
std::optional<Timestamp> parse_rfc3339(std::string_view text);

// The same for any year, to the microsecond: a finer fraction is cut off.
std::optional<FarTimestamp> parse_far_rfc3339(std::string_view text);

}  // namespace tavon
