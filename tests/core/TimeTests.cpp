/*
 * Pins the conversions between RFC 3339 text, calendar fields, seconds held as doubles, and
 * Instant, which counts microseconds from 1970. Most values are taken through a conversion and
 * compared with a known number or written back as text. The rest press on the edges: the first and
 * last four-digit years, the ends of the Instant type itself, and shifts too large to represent.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/Time.hpp"

using namespace hearthmill;

TEST(Time, ReadsRfc3339WithZoneDesignators) {
    // All three name one moment: 11:30 less two hours is 09:30, and 04:00 plus five and a half
    // hours is 09:30 as well.
    auto z = parseRfc3339WithoutFraction("2026-03-01T09:30:00Z");
    auto plus = parseRfc3339WithoutFraction("2026-03-01T11:30:00+02:00");
    auto minus = parseRfc3339WithoutFraction("2026-03-01T04:00:00-05:30");
    ASSERT_TRUE(z && plus && minus);
    EXPECT_EQ(*z, *plus);
    EXPECT_EQ(*z, *minus);
    EXPECT_EQ(iso8601Milliseconds(*z), "2026-03-01T09:30:00.000Z");
}

TEST(Time, RejectsMalformedDates) {
    // The shape is strict: a "T", padded fields, a zone, a colon in the offset and nothing after
    // it. Values are checked too, so hour 24, February 30 and years outside 1 to 9999 fail, as
    // does February 29 in year 1, which is no leap year.
    for (const char* text :
         {"2026-03-01 09:30:00Z", "2026-03-01T09:30:00", "2026-02-30T00:00:00Z",
          "2026-13-01T00:00:00Z", "2026-03-01T24:00:00Z", "2026-3-1T09:30:00Z",
          "2026-03-01T09:30:00+0200", "2026-03-01T09:30:00Zjunk", "", "Z", "0000-01-01T00:00:00Z",
          "10000-01-01T00:00:00Z", "-001-01-01T00:00:00Z", "0001-02-29T00:00:00Z"}) {
        EXPECT_FALSE(parseRfc3339WithoutFraction(text)) << text;
    }
}

TEST(Time, ReferenceDateKeepsSubSecondPrecision) {
    auto t = *parseRfc3339WithoutFraction("2026-03-01T09:30:00Z") + std::chrono::milliseconds(250);
    double s = secondsSinceReferenceDate(t);
    // Exact equality is fair here because a quarter second is exact in binary and the whole sum
    // fits in a double.
    EXPECT_EQ(instantFromSecondsSinceReferenceDate(s), t);
    EXPECT_DOUBLE_EQ(
        secondsSinceReferenceDate(*parseRfc3339WithoutFraction("2001-01-01T00:00:00Z")), 0.0);
    EXPECT_EQ(iso8601Milliseconds(t), "2026-03-01T09:30:00.250Z");
}

TEST(Time, ReadsEveryFourDigitYearToTheMillisecond) {
    struct Case {
        const char* text;
        double secondsSince1970;
        const char* written;
    };
    // The 1677 and 2262 rows lie just outside what a signed 64-bit count of nanoseconds from 1970
    // can hold. Before 1970 a fraction still moves forward in time: .001 after the start of year 1
    // is -62'135'596'800 plus 0.001.
    const Case cases[] = {
        {"0001-01-01T00:00:00Z", -62'135'596'800.0, "0001-01-01T00:00:00.000Z"},
        {"0001-01-01T00:00:00.001Z", -62'135'596'799.999, "0001-01-01T00:00:00.001Z"},
        {"1600-02-29T12:00:00.5Z", -11'670'955'199.5, "1600-02-29T12:00:00.500Z"},
        {"1677-09-21T00:12:43.145Z", -9'223'372'036.855, "1677-09-21T00:12:43.145Z"},
        {"2262-04-12T00:00:00Z", 9'223'372'800.0, "2262-04-12T00:00:00.000Z"},
        {"4052-03-01T09:29:30+01:00", 65'706'798'570.0, "4052-03-01T08:29:30.000Z"},
        {"9999-12-31T23:59:59.999Z", 253'402'300'799.999, "9999-12-31T23:59:59.999Z"},
        {"9999-12-31T23:59:59Z", 253'402'300'799.0, "9999-12-31T23:59:59.000Z"},
    };
    for (const auto& c : cases) {
        const auto t = parseMenuTime(std::string_view(c.text));
        ASSERT_TRUE(t) << c.text;
        EXPECT_DOUBLE_EQ(secondsSince1970(*t), c.secondsSince1970) << c.text;
        EXPECT_EQ(iso8601Milliseconds(*t), c.written) << c.text;
    }
}

TEST(Time, ClockReadingsKeepMicroseconds) {
    const auto reading = std::chrono::system_clock::time_point{} +
                         std::chrono::nanoseconds(1'772'357'400'123'456'789LL);
    // The trailing 789 nanoseconds are cut off, not rounded; rounding would end in 457.
    EXPECT_EQ(instantFromClock(reading).time_since_epoch(),
              std::chrono::microseconds(1'772'357'400'123'456LL));
}

TEST(Time, ShiftsStayInsideTheRepresentableRange) {
    const auto t = *parseRfc3339WithoutFraction("2026-03-01T09:30:00Z");
    const auto last = *parseRfc3339WithoutFraction("9999-12-31T23:59:59Z");
    // Starting from the type's own extremes means that even a moderate shift can overflow unless
    // the result is limited.
    for (const auto from :
         {t, last, Instant{Instant::duration::max()}, Instant{Instant::duration::min()}}) {
        // 1e300 fits no 64-bit count at all, while 9.2e12 seconds fits alone but not on top of an
        // Instant already at its maximum.
        for (double huge : {1e300, -1e300, 2e12, -2e12, 9.2e12, -9.2e12}) {
            const auto shifted = addingSeconds(from, huge);
            EXPECT_LE(std::abs(secondsSince1970(shifted)), instantLimitSeconds + 1) << huge;
        }
    }
    // NaN leaves the instant where it was.
    EXPECT_EQ(addingSeconds(t, std::nan("")), t);
    EXPECT_EQ(addingSeconds(last, 0.001), last + std::chrono::milliseconds(1));
    // Both values are far out of range and must end at the same limit.
    EXPECT_EQ(instantFromSecondsSinceReferenceDate(1e308),
              instantFromSecondsSinceReferenceDate(1e300));
}

TEST(Time, DistantInstantsAreSubtractedWithoutOverflow) {
    const auto early = *parseRfc3339WithoutFraction("1701-01-01T00:00:00Z");
    const auto late = *parseRfc3339WithoutFraction("2199-12-31T00:00:00Z");
    // This span of about 499 years exceeds a signed 64-bit count of nanoseconds. The sign follows
    // second minus first.
    EXPECT_NEAR(secondsBetween(early, late), 15'746'832'000.0, 1.0);
    EXPECT_NEAR(secondsBetween(late, early), -15'746'832'000.0, 1.0);
    // The subtraction has to happen before the change to double: near this date doubles are about
    // a microsecond apart, too coarse for this comparison.
    EXPECT_DOUBLE_EQ(secondsBetween(late, late + std::chrono::milliseconds(1)), 0.001);
    const auto first = *parseRfc3339WithoutFraction("0001-01-01T00:00:00Z");
    const auto last = *parseRfc3339WithoutFraction("9999-12-31T23:59:59Z");
    EXPECT_DOUBLE_EQ(secondsBetween(first, last), 315'537'897'599.0);
    // The true difference doesn't fit in a signed 64-bit count of microseconds. Doubles of this
    // size are about 0.004 apart, hence the tolerance.
    EXPECT_NEAR(
        secondsBetween(Instant{Instant::duration::min()}, Instant{Instant::duration::max()}),
        2 * 9'223'372'036'854.775807, 0.01);
}

// Every year's edges of every month, and the days just outside them, as the
// calendar of the standard library has them.
TEST(Time, CalendarDatesMatchTheStandardCalendar) {
    using namespace std::chrono;
    for (int year = minimumYear; year <= maximumYear; ++year) {
        for (int month = 1; month <= 12; ++month) {
            // Days 0 and 32 exist in no month; 28 to 31 straddle the month ends, so February 29 is
            // tried in leap and common years alike.
            for (int day : {0, 1, 2, 27, 28, 29, 30, 31, 32}) {
                // This type can hold an impossible date, and only ok() tells, so it is asked
                // before the conversion to sys_days.
                const year_month_day ymd{std::chrono::year{year},
                                         std::chrono::month{static_cast<unsigned>(month)},
                                         std::chrono::day{static_cast<unsigned>(day)}};
                const auto expected =
                    ymd.ok() ? std::optional<Instant>(Instant{sys_days{ymd}} + hours{23} +
                                                      minutes{59} + seconds{58})
                             : std::nullopt;
                // Minute and second differ so that swapping them would show. ASSERT stops at the
                // first wrong date instead of reporting thousands.
                ASSERT_EQ(instantFromUtc(year, month, day, 23, 59, 58), expected)
                    << year << '-' << month << '-' << day;
            }
        }
    }
}
