// Fixed_t: a signed 32-bit number with 10 fraction bits (raw r stands for r / 1024), and the rounding rules
// of its products, quotients and conversions. Sums and differences wrap as 32-bit integers; nothing saturates.
#pragma once

#include <cstdint>

class Fixed_t {
 public:
  static constexpr int kFractionBits = 10;

  Fixed_t() = default;  // left undefined, as a plain int would be
  constexpr explicit Fixed_t(int32_t raw) : raw_(raw) {}
  // A whole number (a grey level g becomes g << 10).
  static constexpr Fixed_t FromInt(int32_t value) {
    return Fixed_t(static_cast<int32_t>(static_cast<uint32_t>(value) << kFractionBits));
  }

  constexpr int32_t Raw() const { return raw_; }

  friend constexpr Fixed_t operator+(Fixed_t a, Fixed_t b) {
    return Fixed_t(static_cast<int32_t>(static_cast<uint32_t>(a.raw_) + static_cast<uint32_t>(b.raw_)));
  }
  friend constexpr Fixed_t operator-(Fixed_t a, Fixed_t b) {
    return Fixed_t(static_cast<int32_t>(static_cast<uint32_t>(a.raw_) - static_cast<uint32_t>(b.raw_)));
  }
  constexpr Fixed_t operator-() const { return Fixed_t(0) - *this; }
  Fixed_t& operator+=(Fixed_t b) { return *this = *this + b; }
  Fixed_t& operator-=(Fixed_t b) { return *this = *this - b; }

  friend constexpr bool operator==(Fixed_t a, Fixed_t b) { return a.raw_ == b.raw_; }
  friend constexpr bool operator!=(Fixed_t a, Fixed_t b) { return a.raw_ != b.raw_; }
  friend constexpr bool operator<(Fixed_t a, Fixed_t b) { return a.raw_ < b.raw_; }
  friend constexpr bool operator<=(Fixed_t a, Fixed_t b) { return a.raw_ <= b.raw_; }
  friend constexpr bool operator>(Fixed_t a, Fixed_t b) { return a.raw_ > b.raw_; }
  friend constexpr bool operator>=(Fixed_t a, Fixed_t b) { return a.raw_ >= b.raw_; }

 private:
  int32_t raw_;
};

// The low 32 bits of a 64-bit value, as a signed value (the wrap of a 32-bit result).
inline int32_t WrapTo32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

// Wrapping 32-bit sum and difference of raw values.
inline int32_t WrapAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t WrapSub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// floor((a * b + 2^(f-1)) / 2^f): the product of two values with f fraction bits, rounded half up.
// The 64-bit form keeps the whole product; the 32-bit form keeps its low 32 bits.
// (Inline: the statistics call them for every element.)
inline int64_t FixMul64(int64_t a, int64_t b, int f) {
  // Wrapping 64-bit product (callers stay well inside 64 bits, and a wrap must not be undefined);
  // >> on a signed value is an arithmetic shift, so it floors.
  const int64_t product = static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
  if (f <= 0) return product;
  return static_cast<int64_t>(static_cast<uint64_t>(product) + (uint64_t{1} << (f - 1))) >> f;
}
inline int32_t FixMul(int32_t a, int32_t b, int f) { return WrapTo32(FixMul64(a, b, f)); }
// (a * 2^f + s) / b truncated toward zero, s = +-floor(|b| / 2) by the sign of a: rounded to nearest,
// halves away from zero. A zero divisor gives 0.
int64_t FixDiv64(int64_t a, int64_t b, int f);
int32_t FixDiv(int32_t a, int32_t b, int f);
// x * 1024 + 0.5 (x > 0) or - 0.5 (otherwise) in single precision, truncated toward zero.
int32_t FixFromFloat(float x);
// r * 2^-f in single precision (the platform's scale table).
float FixToFloat(int32_t r, int f);
// floor((r + 2^(k-1)) / 2^k): 10 fraction bits reduced to 10 - k, rounded half up.
inline int32_t FixRescale(int32_t r, int k) {
  if (k <= 0) return r;
  return static_cast<int32_t>((static_cast<int64_t>(r) + (int64_t{1} << (k - 1))) >> k);
}
// Square root of a value with f fraction bits, returned with f fraction bits, through the platform's root;
// values beyond 32 bits are scaled down by powers of 4 first. Zero or negative gives 0.
int64_t FixSqrt64(int64_t x, int f);
