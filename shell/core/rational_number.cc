#include "shell/core/rational_number.h"

#include <cmath>
#include <sstream>

#include "shell/core/logging.h"

namespace lwv_shell {
namespace core {
namespace {

constexpr unsigned kMaxDecimalDigits = 19;

constexpr uint64_t kPowersOfTen[kMaxDecimalDigits + 1] = {
    1ULL,
    10ULL,
    100ULL,
    1000ULL,
    10000ULL,
    100000ULL,
    1000000ULL,
    10000000ULL,
    100000000ULL,
    1000000000ULL,
    10000000000ULL,
    100000000000ULL,
    1000000000000ULL,
    10000000000000ULL,
    100000000000000ULL,
    1000000000000000ULL,
    10000000000000000ULL,
    100000000000000000ULL,
    1000000000000000000ULL,
    10000000000000000000ULL,
};

// 2^63 as a double, exactly.
constexpr double kTwoPow63 = 9223372036854775808.0;

// The products of the arithmetic wrap modulo 2^64 instead of overflowing a
// signed type: results are exact whenever they fit, never undefined.
int64_t WrapToSigned(uint64_t value) { return static_cast<int64_t>(value); }

uint64_t AsUnsigned(int64_t value) { return static_cast<uint64_t>(value); }

// The sign of a.numerator * b.denominator - b.numerator * a.denominator,
// exactly: each product needs up to 127 bits (their difference would not
// fit, so they are compared instead).
int CompareCross(const RationalNumber& a, const RationalNumber& b) {
  const __int128 left = static_cast<__int128>(a.numerator()) * b.denominator();
  const __int128 right = static_cast<__int128>(b.numerator()) * a.denominator();
  return left < right ? -1 : (left > right ? 1 : 0);
}

}  // namespace

RationalNumber RationalNumber::FromDouble(double value, unsigned decimal_digits) {
  const uint64_t denominator =
      kPowersOfTen[decimal_digits < kMaxDecimalDigits ? decimal_digits : kMaxDecimalDigits];
  const double scaled = value * static_cast<double>(denominator);
  // NaN fails this test too.
  if (!(std::fabs(scaled) < kTwoPow63)) return RationalNumber(0, 0);
  // round() takes halves away from zero; the result fits in int64 because
  // every double below 2^63 in magnitude rounds to one that does too.
  return RationalNumber(static_cast<int64_t>(std::round(scaled)), denominator);
}

double RationalNumber::GetTimeInMS() const {
  if (!IsValid()) {
    LOG(ERROR) << "GetTimeInMS() called on an invalid rational number " << *this;
    return 0.0;
  }
  return static_cast<double>(numerator_) * 1000.0 / static_cast<double>(denominator_);
}

int64_t RationalNumber::GetTimeInNS() const {
  if (!IsValid()) {
    LOG(ERROR) << "GetTimeInNS() called on an invalid rational number " << *this;
    return 0;
  }
  const double ns = std::round(GetTimeInMS() * 1000000.0);
  if (ns >= kTwoPow63) return INT64_MAX;
  if (ns < -kTwoPow63) return INT64_MIN;
  return static_cast<int64_t>(ns);
}

std::string RationalNumber::ToString() const {
  std::ostringstream out;
  out << *this;
  return out.str();
}

RationalNumber& RationalNumber::operator+=(const RationalNumber& other) {
  *this = *this + other;
  return *this;
}

RationalNumber& RationalNumber::operator-=(const RationalNumber& other) {
  *this = *this - other;
  return *this;
}

RationalNumber operator+(const RationalNumber& a, const RationalNumber& b) {
  const uint64_t numerator =
      AsUnsigned(a.numerator_) * b.denominator_ + AsUnsigned(b.numerator_) * a.denominator_;
  return RationalNumber(WrapToSigned(numerator), a.denominator_ * b.denominator_);
}

RationalNumber operator-(const RationalNumber& a, const RationalNumber& b) {
  const uint64_t numerator =
      AsUnsigned(a.numerator_) * b.denominator_ - AsUnsigned(b.numerator_) * a.denominator_;
  return RationalNumber(WrapToSigned(numerator), a.denominator_ * b.denominator_);
}

RationalNumber operator*(const RationalNumber& a, int k) {
  const uint64_t numerator = AsUnsigned(a.numerator_) * AsUnsigned(k);
  return RationalNumber(WrapToSigned(numerator), a.denominator_);
}

bool operator<(const RationalNumber& a, const RationalNumber& b) { return CompareCross(a, b) < 0; }
bool operator<=(const RationalNumber& a, const RationalNumber& b) {
  return CompareCross(a, b) <= 0;
}
bool operator>(const RationalNumber& a, const RationalNumber& b) { return CompareCross(a, b) > 0; }
bool operator>=(const RationalNumber& a, const RationalNumber& b) {
  return CompareCross(a, b) >= 0;
}
bool operator==(const RationalNumber& a, const RationalNumber& b) {
  return CompareCross(a, b) == 0;
}
bool operator!=(const RationalNumber& a, const RationalNumber& b) {
  return CompareCross(a, b) != 0;
}

std::ostream& operator<<(std::ostream& out, const RationalNumber& value) {
  return out << value.numerator() << '/' << value.denominator();
}

}  // namespace core
}  // namespace lwv_shell
