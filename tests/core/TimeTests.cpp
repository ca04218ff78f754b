#include <gtest/gtest.h>

#include <cmath>

#include "Time.hpp"

using namespace hearthmill;

TEST(Time, ReadsRfc3339WithZoneDesignators) {
    auto z = parseRfc3339WithoutFraction("2026-03-01T09:30:00Z");
    auto plus = parseRfc3339WithoutFraction("2026-03-01T11:30:00+02:00");
    auto minus = parseRfc3339WithoutFraction("2026-03-01T04:00:00-05:30");
    ASSERT_TRUE(z && plus && minus);
    EXPECT_EQ(*z, *plus);
    EXPECT_EQ(*z, *minus);
    EXPECT_EQ(iso8601Milliseconds(*z), "2026-03-01T09:30:00.000Z");
}

TEST(Time, RejectsMalformedDates) {
    for (const char* text :
         {"2026-03-01 09:30:00Z", "2026-03-01T09:30:00", "2026-02-30T00:00:00Z",
          "2026-13-01T00:00:00Z", "2026-03-01T24:00:00Z", "2026-3-1T09:30:00Z",
          "2026-03-01T09:30:00+0200", "2026-03-01T09:30:00Zjunk", "", "Z", "4052-03-01T09:30:00Z",
          "9999-12-31T23:59:59Z", "0001-01-01T00:00:00Z"}) {
        EXPECT_FALSE(parseRfc3339WithoutFraction(text)) << text;
    }
}

TEST(Time, ReferenceDateKeepsSubSecondPrecision) {
    auto t = *parseRfc3339WithoutFraction("2026-03-01T09:30:00Z") + std::chrono::milliseconds(250);
    double s = secondsSinceReferenceDate(t);
    EXPECT_EQ(instantFromSecondsSinceReferenceDate(s), t);
    EXPECT_DOUBLE_EQ(
        secondsSinceReferenceDate(*parseRfc3339WithoutFraction("2001-01-01T00:00:00Z")), 0.0);
    EXPECT_EQ(iso8601Milliseconds(t), "2026-03-01T09:30:00.250Z");
}

TEST(Time, ShiftsStayInsideTheRepresentableRange) {
    const auto t = *parseRfc3339WithoutFraction("2026-03-01T09:30:00Z");
    for (double huge : {1e300, -1e300, 9.2e9, -9.2e9}) {
        const auto shifted = addingSeconds(t, huge);
        EXPECT_LE(std::abs(secondsSince1970(shifted)), 9.0e9 + 1) << huge;
    }
    EXPECT_EQ(addingSeconds(t, std::nan("")), t);
    EXPECT_EQ(instantFromSecondsSinceReferenceDate(1e308),
              instantFromSecondsSinceReferenceDate(1e300));
}

TEST(Time, DistantInstantsAreSubtractedWithoutOverflow) {
    const auto early = *parseRfc3339WithoutFraction("1701-01-01T00:00:00Z");
    const auto late = *parseRfc3339WithoutFraction("2199-12-31T00:00:00Z");
    EXPECT_NEAR(secondsBetween(early, late), 15'746'832'000.0, 1.0);
    EXPECT_NEAR(secondsBetween(late, early), -15'746'832'000.0, 1.0);
    EXPECT_DOUBLE_EQ(secondsBetween(late, late + std::chrono::milliseconds(1)), 0.001);
}
