#include "time.hpp"

#include <cstdio>

namespace tavon {
namespace {

using namespace std::chrono;

bool read_digits(std::string_view text, std::size_t& at, std::size_t count, int& out) {
  if (at + count > text.size()) return false;
  out = 0;
  for (std::size_t i = 0; i < count; ++i) {
    char c = text[at + i];
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  at += count;
  return true;
}

bool expect(std::string_view text, std::size_t& at, char wanted) {
  if (at >= text.size() || text[at] != wanted) return false;
  ++at;
  return true;
}

// An instant as whole seconds and the nanoseconds after them.
struct Parts {
  sys_seconds whole;
  long long nanos = 0;  // 0 to 999'999'999
};

// `count` units of 1/per_second seconds, split with plain integers (floor division).
Parts split(long long count, long long per_second) {
  long long fraction = count % per_second;
  long long whole = count / per_second;
  if (fraction < 0) {
    fraction += per_second;
    --whole;
  }
  return {sys_seconds{seconds{whole}}, fraction};
}

std::string format_parts(const Parts& parts) {
  auto day = floor<days>(parts.whole);
  year_month_day date{day};
  hh_mm_ss<seconds> time{parts.whole - day};
  char head[32];
  std::snprintf(head, sizeof head, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  std::string text = head;
  long long nanos = parts.nanos;
  char fraction[32] = "";
  if (nanos == 0) {
  } else if (nanos % 1'000'000 == 0) {
    std::snprintf(fraction, sizeof fraction, ".%03lld", nanos / 1'000'000);
  } else if (nanos % 1'000 == 0) {
    std::snprintf(fraction, sizeof fraction, ".%06lld", nanos / 1'000);
  } else {
    std::snprintf(fraction, sizeof fraction, ".%09lld", nanos);
  }
  return text + fraction + "Z";
}

// Any RFC 3339 date-time, in UTC. Whole seconds cannot overflow for any four-digit year.
std::optional<Parts> parse_parts(std::string_view text) {
  std::size_t at = 0;
  int y, mo, d, h, mi, s;
  if (!read_digits(text, at, 4, y) || !expect(text, at, '-') || !read_digits(text, at, 2, mo) ||
      !expect(text, at, '-') || !read_digits(text, at, 2, d)) {
    return std::nullopt;
  }
  if (at >= text.size() || (text[at] != 'T' && text[at] != 't')) return std::nullopt;
  ++at;
  if (!read_digits(text, at, 2, h) || !expect(text, at, ':') || !read_digits(text, at, 2, mi) ||
      !expect(text, at, ':') || !read_digits(text, at, 2, s)) {
    return std::nullopt;
  }
  year_month_day date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  if (!date.ok() || h > 23 || mi > 59 || s > 59) return std::nullopt;

  long long nanos = 0;
  if (at < text.size() && text[at] == '.') {
    ++at;
    std::size_t digits = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      if (digits < 9) nanos = nanos * 10 + (text[at] - '0');
      ++digits;
      ++at;
    }
    if (digits == 0) return std::nullopt;
    for (std::size_t i = digits; i < 9; ++i) nanos *= 10;
  }

  minutes offset{0};
  if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
    ++at;
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    int sign = text[at] == '-' ? -1 : 1;
    ++at;
    int oh, om;
    if (!read_digits(text, at, 2, oh) || !expect(text, at, ':') || !read_digits(text, at, 2, om) ||
        oh > 23 || om > 59) {
      return std::nullopt;
    }
    offset = minutes{sign * (oh * 60 + om)};
  } else {
    return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;
  return Parts{sys_days{date} + hours{h} + minutes{mi} + seconds{s} - offset, nanos};
}

}  // namespace

Timestamp now_utc() {
  return time_point_cast<nanoseconds>(system_clock::now());
}

std::string format_rfc3339(Timestamp instant) {
  // Split off the fraction with plain integers: near the clock's first instant, the
  // whole second or day before it is not representable in nanoseconds.
  return format_parts(split(instant.time_since_epoch().count(), 1'000'000'000));
}

std::string format_rfc3339(FarTimestamp instant) {
  auto parts = split(instant.time_since_epoch().count(), 1'000'000);
  parts.nanos *= 1'000;
  return format_parts(parts);
}

std::optional<Timestamp> parse_rfc3339(std::string_view text) {
  auto parts = parse_parts(text);
  if (!parts) return std::nullopt;
  // The nanosecond clock spans only about 1677 to 2262. Outside it there is no such
  // instant, rather than a wrapped one.
  long long whole = parts->whole.time_since_epoch().count();
  long long nanos = parts->nanos;
  if (whole < 0 && nanos > 0) {  // keeps the edge second of the negative end reachable
    whole += 1;
    nanos -= 1'000'000'000;
  }
  long long count = 0;
  if (__builtin_mul_overflow(whole, 1'000'000'000LL, &count) ||
      __builtin_add_overflow(count, nanos, &count)) {
    return std::nullopt;
  }
  return Timestamp{nanoseconds{count}};
}

std::optional<FarTimestamp> parse_far_rfc3339(std::string_view text) {
  auto parts = parse_parts(text);
  if (!parts) return std::nullopt;
  // Microseconds reach some 290,000 years either side of 1970: no year overflows them.
  return FarTimestamp{parts->whole} + microseconds{parts->nanos / 1'000};
}

}  // namespace tavon
