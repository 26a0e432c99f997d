/*
 * Tests RationalNumber, an exact fraction with a signed 64-bit numerator and an unsigned 64-bit
 * denominator kept in lowest terms, where a zero denominator marks an invalid value. The cases
 * cover reduction at the edges of both ranges, arithmetic that adds no rounding drift, comparisons
 * whose cross products need more than 64 bits, conversion from a double at a given number of
 * decimal digits, time conversions that clamp at the int64 limits or log on invalid input, and the
 * shared time constants.
 */
#include "shell/core/rational_number.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "tests/support/log_capture.h"

namespace lwv_shell {
namespace core {
namespace {

// Streaming the value into the message shows the whole fraction when a check fails.
void ExpectFraction(const RationalNumber& value, int64_t numerator, uint64_t denominator) {
  EXPECT_EQ(value.numerator(), numerator) << value;
  EXPECT_EQ(value.denominator(), denominator) << value;
}

TEST(RationalNumberTest, ConstructionReduces) {
  struct Case {
    int64_t numerator;
    uint64_t denominator;
    int64_t reduced_numerator;
    uint64_t reduced_denominator;
  };
  // Zero reduces to 0/1 but 0/0 does not, and n/0 is kept unreduced. For INT64_MIN, -2^63 over 2
  // gives -2^62/1, over 2^63 gives -1/1, and over 3 nothing cancels, since 2^63 has no factor but
  // 2.
  const Case cases[] = {
      {2, 4, 1, 2},
      {-2, 4, -1, 2},
      {0, 7, 0, 1},
      {0, 0, 0, 0},  // stays invalid
      {5, 0, 5, 0},  // stays as it is, invalid
      {7, 1, 7, 1},
      {-6, 3, -2, 1},
      {1001, 30000, 1001, 30000},
      // The most negative numerator: its magnitude 2^63 does not fit int64.
      {INT64_MIN, 2, INT64_MIN / 2, 1},
      {INT64_MIN, uint64_t{1} << 63, -1, 1},
      {INT64_MIN, 3, INT64_MIN, 3},
      {INT64_MAX, UINT64_MAX, INT64_MAX, UINT64_MAX},  // coprime
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.numerator << "/" << c.denominator);
    ExpectFraction(RationalNumber(c.numerator, c.denominator), c.reduced_numerator,
                   c.reduced_denominator);
  }
  // The default value is zero time, 0/1, which is valid.
  ExpectFraction(RationalNumber(), 0, 1);
  EXPECT_TRUE(RationalNumber(1, 2).IsValid());
  EXPECT_FALSE(RationalNumber(0, 0).IsValid());
  EXPECT_FALSE(RationalNumber(5, 0).IsValid());
}

TEST(RationalNumberTest, SharedConstants) {
  ExpectFraction(kZeroTime, 0, 1);
  ExpectFraction(kUndefinedTime, -1, 1);
  ExpectFraction(kAudioSampleDuration, 1, 48000);
}

TEST(RationalNumberTest, Arithmetic) {
  // 1/3 + 1/6 = 2/6 + 1/6 = 3/6, reduced to 1/2.
  ExpectFraction(RationalNumber(1, 3) + RationalNumber(1, 6), 1, 2);
  ExpectFraction(RationalNumber(1, 2) - RationalNumber(1, 2), 0, 1);
  ExpectFraction(RationalNumber(1, 2) - RationalNumber(3, 4), -1, 4);
  ExpectFraction(RationalNumber(3, 4) * 2, 3, 2);
  ExpectFraction(RationalNumber(3, 4) * -2, -3, 2);
  ExpectFraction(RationalNumber(-1, 30) + RationalNumber(1, 30), 0, 1);

  RationalNumber time = kZeroTime;
  for (int frame = 0; frame < 90; ++frame) time += RationalNumber(1001, 30000);
  // 90 × 1001/30000 = 90090/30000; dividing both by 30 gives 3003/1000, and subtracting 3 then
  // leaves 3/1000.
  ExpectFraction(time, 3003, 1000);  // 90 frames of 29.97 fps, no drift
  time -= RationalNumber(3, 1);
  ExpectFraction(time, 3, 1000);
}

TEST(RationalNumberTest, ComparisonsAreSignedAndExact) {
  EXPECT_LT(RationalNumber(-1, 1), RationalNumber(0, 1));
  EXPECT_LT(kUndefinedTime, kZeroTime);
  EXPECT_GT(kAudioSampleDuration, kZeroTime);
  EXPECT_EQ(RationalNumber(1, 2), RationalNumber(2, 4));
  EXPECT_NE(RationalNumber(1, 2), RationalNumber(1, 3));
  EXPECT_LE(RationalNumber(1, 2), RationalNumber(2, 4));
  EXPECT_GE(RationalNumber(1, 2), RationalNumber(1, 3));
  EXPECT_FALSE(RationalNumber(1, 2) < RationalNumber(1, 2));
  EXPECT_FALSE(RationalNumber(-1, 2) > RationalNumber(1, 2));

  // Cross products far beyond 64 bits still compare exactly.
  const RationalNumber huge_positive(INT64_MAX, 3);
  const RationalNumber huge_negative(INT64_MIN, 3);
  const RationalNumber tiny(1, UINT64_MAX);
  EXPECT_LT(huge_negative, tiny);
  EXPECT_GT(huge_positive, tiny);
  EXPECT_LT(huge_negative, huge_positive);
  EXPECT_LT(RationalNumber(INT64_MAX - 1, UINT64_MAX), RationalNumber(INT64_MAX, UINT64_MAX));
  // The same numerator over a smaller denominator has a larger magnitude, so with a negative
  // numerator it is the smaller value.
  EXPECT_LT(RationalNumber(INT64_MIN, UINT64_MAX - 2), RationalNumber(INT64_MIN, UINT64_MAX));
}

TEST(RationalNumberTest, FromDouble) {
  ExpectFraction(RationalNumber::FromDouble(0.5, 3), 1, 2);
  // The digits set the decimal places kept: 0.1 at 1 digit is 1/10 and 0.5 at 3 digits is
  // 500/1000, reduced to 1/2.
  ExpectFraction(RationalNumber::FromDouble(0.1, 1), 1, 10);
  ExpectFraction(RationalNumber::FromDouble(-0.25, 2), -1, 4);
  ExpectFraction(RationalNumber::FromDouble(2.5, 0), 3, 1);    // halves away from zero
  ExpectFraction(RationalNumber::FromDouble(-2.5, 0), -3, 1);
  ExpectFraction(RationalNumber::FromDouble(0.0, 5), 0, 1);
  // The power is capped at 10^19.
  ExpectFraction(RationalNumber::FromDouble(0.5, 25), 1, 2);
  // Any count above 19 acts as 19.
  EXPECT_EQ(RationalNumber::FromDouble(0.1, 25), RationalNumber::FromDouble(0.1, 19));

  // Each of these has a scaled magnitude of at least 2^63 or is not finite, and becomes 0/0; 1.0
  // counts here only because it is paired with 19 digits.
  const double kInvalidValues[] = {
      1e300,
      -1e300,
      std::numeric_limits<double>::quiet_NaN(),
      std::numeric_limits<double>::infinity(),
      -std::numeric_limits<double>::infinity(),
      9223372036854775808.0,   // exactly 2^63
      -9223372036854775808.0,  // -2^63
      1.0,                     // 10^19 is above 2^63
  };
  for (const double value : kInvalidValues) {
    SCOPED_TRACE(value);
    const unsigned digits = value == 1.0 ? 19 : 0;
    ExpectFraction(RationalNumber::FromDouble(value, digits), 0, 0);
  }
  // The largest magnitude below 2^63 still converts.
  ExpectFraction(RationalNumber::FromDouble(9223372036854774784.0, 0), 9223372036854774784, 1);
}

TEST(RationalNumberTest, TimeConversions) {
  EXPECT_DOUBLE_EQ(kAudioSampleDuration.GetTimeInMS(), 1000.0 / 48000.0);
  EXPECT_DOUBLE_EQ(RationalNumber(3, 2).GetTimeInMS(), 1500.0);
  // 1/30 s is 33333333.3 ns and 2/3 s is 666666666.7 ns, so the result is the nearest whole
  // nanosecond, with negative values rounded the same way.
  EXPECT_EQ(RationalNumber(1, 30).GetTimeInNS(), 33333333);
  EXPECT_EQ(RationalNumber(-1, 30).GetTimeInNS(), -33333333);
  EXPECT_EQ(RationalNumber(2, 3).GetTimeInNS(), 666666667);
  // Beyond the int64 range of nanoseconds: kept at the limit.
  EXPECT_EQ(RationalNumber(INT64_MAX, 1).GetTimeInNS(), INT64_MAX);
  EXPECT_EQ(RationalNumber(INT64_MIN, 1).GetTimeInNS(), INT64_MIN);
}

TEST(RationalNumberTest, TimeConversionsOfInvalidValuesLog) {
  // The log names the method called and the fraction, and only the call actually made is logged.
  lwv_test::ScopedLogCapture log;
  EXPECT_EQ(RationalNumber(0, 0).GetTimeInMS(), 0.0);
  EXPECT_EQ(RationalNumber(5, 0).GetTimeInNS(), 0);
  EXPECT_TRUE(log.Contains("GetTimeInMS() called on an invalid rational number 0/0"));
  EXPECT_TRUE(log.Contains("GetTimeInNS() called on an invalid rational number 5/0"));
  EXPECT_FALSE(log.Contains("GetTimeInMS() called on an invalid rational number 5/0"));
}

TEST(RationalNumberTest, CopyReducesAndAssignmentCopies) {
  const RationalNumber half(1, 2);
  RationalNumber copy(half);
  ExpectFraction(copy, 1, 2);
  // Assigning an invalid value copies it as it is, without reducing it.
  copy = RationalNumber(5, 0);
  ExpectFraction(copy, 5, 0);
  EXPECT_EQ(RationalNumber(-3, 9).ToString(), "-1/3");
}

}  // namespace
}  // namespace core
}  // namespace lwv_shell
