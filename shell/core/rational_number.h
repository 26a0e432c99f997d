// An exact fraction for media times, durations and frame rates, so that frame
// times and sample positions add up without rounding drift.
//
// The numerator is signed and 64-bit, the denominator unsigned and 64-bit;
// the sign always lives in the numerator. Every constructor and arithmetic
// operation leaves the fraction reduced by the greatest common divisor of
// |numerator| and denominator, and 0/d becomes 0/1. A zero denominator marks
// an invalid value (0/0, or n/0 kept as it is); invalid values are not errors
// by themselves, callers refuse them where a valid one is required.
//
// Comparisons are exact for every pair of values (128-bit cross products).
// Sums, differences and products use plain 64-bit products that wrap for
// huge values; media times and frame rates stay far below that.

#ifndef SHELL_CORE_RATIONAL_NUMBER_H_
#define SHELL_CORE_RATIONAL_NUMBER_H_

#include <cstdint>
#include <ostream>
#include <string>

namespace lwv_shell {
namespace core {

class RationalNumber {
 public:
  // 0/1.
  constexpr RationalNumber() : numerator_(0), denominator_(1) {}

  constexpr RationalNumber(int64_t numerator, uint64_t denominator)
      : numerator_(numerator), denominator_(denominator) {
    Reduce();
  }

  constexpr RationalNumber(const RationalNumber& other)
      : numerator_(other.numerator_), denominator_(other.denominator_) {
    Reduce();
  }

  // Copies both fields as they are.
  RationalNumber& operator=(const RationalNumber& other) = default;

  // value rounded to decimal_digits decimals (at most 19; halves away from
  // zero), reduced: 0.5 with 3 digits gives 500/1000 = 1/2. NaN, infinities
  // and values whose magnitude times 10^digits reaches 2^63 give 0/0.
  static RationalNumber FromDouble(double value, unsigned decimal_digits);

  constexpr bool IsValid() const { return denominator_ != 0; }

  constexpr int64_t numerator() const { return numerator_; }
  constexpr uint64_t denominator() const { return denominator_; }

  // The value times 1000 (seconds to milliseconds) in double precision.
  // An invalid value logs an error and gives 0.0.
  double GetTimeInMS() const;

  // GetTimeInMS() times 1000000, rounded to the nearest integer and kept
  // within the int64 range. An invalid value logs an error and gives 0.
  int64_t GetTimeInNS() const;

  // "numerator/denominator", the form of the query parameters and the logs.
  std::string ToString() const;

  RationalNumber& operator+=(const RationalNumber& other);
  RationalNumber& operator-=(const RationalNumber& other);

  friend RationalNumber operator+(const RationalNumber& a, const RationalNumber& b);
  friend RationalNumber operator-(const RationalNumber& a, const RationalNumber& b);
  friend RationalNumber operator*(const RationalNumber& a, int k);

  // Compare a.numerator * b.denominator with b.numerator * a.denominator.
  // Validity is not checked.
  friend bool operator<(const RationalNumber& a, const RationalNumber& b);
  friend bool operator<=(const RationalNumber& a, const RationalNumber& b);
  friend bool operator>(const RationalNumber& a, const RationalNumber& b);
  friend bool operator>=(const RationalNumber& a, const RationalNumber& b);
  friend bool operator==(const RationalNumber& a, const RationalNumber& b);
  friend bool operator!=(const RationalNumber& a, const RationalNumber& b);

 private:
  constexpr void Reduce() {
    if (numerator_ == 0) {
      if (denominator_ != 0) denominator_ = 1;
      return;
    }
    if (denominator_ <= 1) return;
    // |numerator| as unsigned, so the most negative numerator (2^63) fits.
    const bool negative = numerator_ < 0;
    const uint64_t magnitude =
        negative ? 0 - static_cast<uint64_t>(numerator_) : static_cast<uint64_t>(numerator_);
    uint64_t a = magnitude;
    uint64_t b = denominator_;
    while (b != 0) {
      const uint64_t rest = a % b;
      a = b;
      b = rest;
    }
    if (a < 2) return;
    // magnitude / a is at most 2^62 here, so negating it cannot overflow.
    const int64_t reduced = static_cast<int64_t>(magnitude / a);
    numerator_ = negative ? -reduced : reduced;
    denominator_ /= a;
  }

  int64_t numerator_;
  uint64_t denominator_;
};

// Streams ToString().
std::ostream& operator<<(std::ostream& out, const RationalNumber& value);

// Shared media times.
inline constexpr RationalNumber kZeroTime{0, 1};
// No time given; as an end time: up to the end of the media.
inline constexpr RationalNumber kUndefinedTime{-1, 1};
// One sample at the shell's audio rate of 48000 Hz.
inline constexpr RationalNumber kAudioSampleDuration{1, 48000};

}  // namespace core
}  // namespace lwv_shell

#endif  // SHELL_CORE_RATIONAL_NUMBER_H_
