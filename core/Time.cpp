#include "core/Time.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "core/Patterns.hpp"

namespace hearthmill {

namespace {

bool digitsAt(std::string_view s, size_t pos, size_t count, int& out) {
    if (pos + count > s.size()) {
        return false;
    }
    int value = 0;
    for (size_t i = 0; i < count; ++i) {
        const char c = s[pos + i];
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + (c - '0');
    }
    out = value;
    return true;
}

// By hand rather than through year_month_day and sys_days, which cost more
// than the rest of reading a time.
constexpr bool isLeapYear(int year) {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

constexpr int daysInMonth(int year, int month) {
    constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

// Days from 1970-01-01 to a valid proleptic Gregorian date of year >= 1,
// counting through 400-year eras of 146097 days from 0000-03-01.
constexpr std::int64_t daysSince1970(int year, int month, int day) {
    const int y = month <= 2 ? year - 1 : year;
    const int era = y / 400;
    const int yearOfEra = y - era * 400;
    const int dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return std::int64_t{era} * 146097 + dayOfEra - 719468;
}

std::optional<std::int64_t> digitsAsMilliseconds(std::string_view digits) {
    // "0" followed by the fraction, times 1000, rounded down: the first three
    // digits, read exactly rather than through floating point.
    std::int64_t ms = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        ms = ms * 10 + (i < digits.size() ? digits[i] - '0' : 0);
    }
    return ms;
}

} // namespace

Instant instantFromClock(std::chrono::system_clock::time_point t) {
    return std::chrono::floor<Instant::duration>(t);
}

double secondsBetween(Instant from, Instant to) {
    // Guarded although instants made here stay well inside 64 bits.
    Instant::rep ticks = 0;
    if (__builtin_sub_overflow(to.time_since_epoch().count(), from.time_since_epoch().count(),
                               &ticks)) {
        return secondsSince1970(to) - secondsSince1970(from);
    }
    return std::chrono::duration<double>(Instant::duration(ticks)).count();
}

Instant addingSeconds(Instant t, double seconds) {
    // A shift that could leave the kept range is clamped to it rather than
    // overflowing.
    constexpr double limit = instantLimitSeconds;
    if (!std::isfinite(seconds)) {
        return t;
    }
    seconds = std::clamp(seconds, -2 * limit, 2 * limit);
    const double base = secondsSince1970(t);
    if (base + seconds > limit) {
        seconds = limit - base;
    } else if (base + seconds < -limit) {
        seconds = -limit - base;
    }
    return t + std::chrono::round<Instant::duration>(std::chrono::duration<double>(seconds));
}

double secondsSince1970(Instant t) {
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

Instant instantFromSecondsSince1970(double seconds) {
    return addingSeconds(Instant{}, seconds);
}

double secondsSinceReferenceDate(Instant t) {
    // Subtract in integer ticks first so the fraction survives the offset,
    // then add whole seconds and the fraction apart: a count of nanoseconds
    // this large is past what a double holds, and rounding it first could
    // move a stored time by a microsecond.
    const auto reference = Instant{} + std::chrono::seconds(978307200);
    const auto since = t - reference;
    const auto whole = std::chrono::floor<std::chrono::seconds>(since);
    return static_cast<double>(whole.count()) +
           std::chrono::duration<double>(since - whole).count();
}

Instant instantFromSecondsSinceReferenceDate(double seconds) {
    const auto reference = Instant{} + std::chrono::seconds(978307200);
    return addingSeconds(reference, seconds);
}

double millisecondsSince1970(Instant t) {
    return std::chrono::duration<double, std::milli>(t.time_since_epoch()).count();
}

std::optional<Instant> instantFromUtc(int year, int month, int day, int hour, int minute,
                                      int second) {
    using namespace std::chrono;
    // RFC 3339 has four-digit years; year 0 is not one a CLI writes.
    if (year < minimumYear || year > maximumYear || month < 1 || month > 12 || hour < 0 ||
        hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || day < 1) {
        return std::nullopt;
    }
    if (day > daysInMonth(year, month)) {
        return std::nullopt;
    }
    const std::int64_t secondsOfDay = hour * 3600 + minute * 60 + second;
    return Instant{} + seconds{daysSince1970(year, month, day) * 86400 + secondsOfDay};
}

std::optional<Instant> parseRfc3339WithoutFraction(std::string_view s) {
    // 0123456789012345678
    // YYYY-MM-DDTHH:MM:SS
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (s.size() < 20 || !digitsAt(s, 0, 4, year) || s[4] != '-' || !digitsAt(s, 5, 2, month) ||
        s[7] != '-' || !digitsAt(s, 8, 2, day) || s[10] != 'T' || !digitsAt(s, 11, 2, hour) ||
        s[13] != ':' || !digitsAt(s, 14, 2, minute) || s[16] != ':' ||
        !digitsAt(s, 17, 2, second)) {
        return std::nullopt;
    }
    const auto local = instantFromUtc(year, month, day, hour, minute, second);
    if (!local) {
        return std::nullopt;
    }
    const std::string_view zone = s.substr(19);
    if (zone == "Z") {
        return local;
    }
    int offH = 0, offM = 0;
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || !digitsAt(zone, 1, 2, offH) ||
        zone[3] != ':' || !digitsAt(zone, 4, 2, offM) || offH > 23 || offM > 59) {
        return std::nullopt;
    }
    const auto offset = std::chrono::hours{offH} + std::chrono::minutes{offM};
    // Local time = UTC + offset, so UTC = local - offset.
    return zone[0] == '+' ? *local - offset : *local + offset;
}

std::optional<Instant> parseMenuTime(const std::optional<std::string>& text) {
    if (!text) {
        return std::nullopt;
    }
    return parseMenuTime(std::string_view(*text));
}

std::optional<Instant> parseMenuTime(std::string_view text) {
    // The first full stop followed by digits is the fraction; the rest must
    // be a whole-second RFC 3339 time.
    std::size_t dot = std::string_view::npos;
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == '.' && patterns::isDigit(text[i + 1])) {
            dot = i;
            break;
        }
    }
    if (dot == std::string_view::npos) {
        return parseRfc3339WithoutFraction(text);
    }
    std::size_t end = dot + 1;
    while (end < text.size() && patterns::isDigit(text[end])) {
        ++end;
    }
    // The remainder of a valid time is 20 to 25 characters; anything longer
    // cannot be one, and a stack buffer keeps this off the heap.
    char rest[32];
    const std::size_t restSize = dot + (text.size() - end);
    if (restSize > sizeof rest) {
        return std::nullopt;
    }
    std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(dot), rest);
    std::copy(text.begin() + static_cast<std::ptrdiff_t>(end), text.end(), rest + dot);
    auto whole = parseRfc3339WithoutFraction(std::string_view(rest, restSize));
    if (!whole) {
        return std::nullopt;
    }
    const auto ms = digitsAsMilliseconds(text.substr(dot + 1, end - dot - 1));
    return *whole + std::chrono::milliseconds(*ms);
}

std::optional<Instant> parseRfc3339WithFraction(std::string_view text) {
    if (text.size() < 21 || text[19] != '.' || !patterns::isDigit(text[20])) {
        return std::nullopt;
    }
    return parseMenuTime(text);
}

std::string iso8601Seconds(Instant t) {
    using namespace std::chrono;
    const auto whole = floor<seconds>(t);
    const auto day = floor<days>(whole);
    const year_month_day ymd{day};
    const hh_mm_ss<seconds> tod{whole - day};
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02ld:%02ld:%02lldZ",
                  static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()), static_cast<long>(tod.hours().count()),
                  static_cast<long>(tod.minutes().count()),
                  static_cast<long long>(tod.seconds().count()));
    return buf;
}

std::string iso8601Milliseconds(Instant t) {
    using namespace std::chrono;
    const auto ms = floor<milliseconds>(t);
    std::string out = iso8601Seconds(ms);
    const auto millis = static_cast<int>((ms - floor<seconds>(ms)).count()); // 0..999
    const char fraction[] = {'.', static_cast<char>('0' + millis / 100),
                             static_cast<char>('0' + millis / 10 % 10),
                             static_cast<char>('0' + millis % 10), '\0'};
    out.insert(out.size() - 1, fraction);
    return out;
}

} // namespace hearthmill
