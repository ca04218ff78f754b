#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hearthmill {

// One point-in-time type for the whole system: microseconds since 1970 in 64
// bits on the system clock. That holds every RFC 3339 time, years 0001 to
// 9999, at the milliseconds the readers and writers keep, with room to spare.
using Instant = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

// A reading of the system clock as an Instant (rounded down to the microsecond).
Instant instantFromClock(std::chrono::system_clock::time_point t);

// Durations are seconds as double everywhere except fields named ...Ms.
double secondsBetween(Instant from, Instant to);
Instant addingSeconds(Instant t, double seconds);

// Seconds since 1970-01-01 00:00:00 UTC, with fraction.
double secondsSince1970(Instant t);
Instant instantFromSecondsSince1970(double seconds);

// The stored update presentation counts from 2001-01-01 00:00:00 UTC.
inline constexpr double referenceDateOffset = 978307200.0;
double secondsSinceReferenceDate(Instant t);
Instant instantFromSecondsSinceReferenceDate(double seconds);

// Log lines carry milliseconds since 1970, fraction kept.
double millisecondsSince1970(Instant t);

// The calendar years a time is read in.
inline constexpr int minimumYear = 1;
inline constexpr int maximumYear = 9999;

// Shifts and conversions keep instants within this many seconds of 1970
// (about 31,000 years), so the difference of any two stays within 64 bits.
inline constexpr double instantLimitSeconds = 1.0e12;

// Builds an instant from a UTC calendar date and time; nullopt when a field is
// out of range (month 13, February 30, hour 24, year 0 or 10000, ...).
std::optional<Instant> instantFromUtc(int year, int month, int day, int hour, int minute,
                                      int second);

// RFC 3339 date-time without a fractional part:
// YYYY-MM-DDTHH:MM:SS followed by Z or a numeric offset +hh:mm / -hh:mm.
std::optional<Instant> parseRfc3339WithoutFraction(std::string_view text);

// RFC 3339 with or without a fractional part; the fraction is truncated to
// the millisecond.
std::optional<Instant> parseMenuTime(std::string_view text);
std::optional<Instant> parseMenuTime(const std::optional<std::string>& text);

// RFC 3339 as the CLI writes its own stamps: the fractional part is required,
// right after the seconds.
std::optional<Instant> parseRfc3339WithFraction(std::string_view text);

// ISO 8601 in UTC with milliseconds, e.g. 2026-03-01T09:30:00.250Z.
std::string iso8601Milliseconds(Instant t);

// ISO 8601 in UTC with whole seconds (the fraction dropped), e.g. 2026-12-17T12:34:56Z.
std::string iso8601Seconds(Instant t);

} // namespace hearthmill
