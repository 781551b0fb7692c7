#pragma once
// TSet: a set of the values of a small enumeration (at most 64 values), the
// platform's form for option sets such as index options or filter options.

#include <cstdint>
#include <initializer_list>
#include <type_traits>

#include "platform/rtl/visibility.h"

namespace platform HALVEX_PUBLIC {

// A set of enumeration values.
template <typename E>
class TSet {
  static_assert(std::is_enum_v<E>);

 public:
  constexpr TSet() noexcept = default;
  constexpr TSet(std::initializer_list<E> items) noexcept {
    for (E item : items) Include(item);
  }

  constexpr bool Contains(E item) const noexcept { return (bits_ & Bit(item)) != 0; }
  constexpr bool Empty() const noexcept { return bits_ == 0; }
  constexpr TSet& Include(E item) noexcept {
    bits_ |= Bit(item);
    return *this;
  }
  constexpr TSet& Exclude(E item) noexcept {
    bits_ &= ~Bit(item);
    return *this;
  }
  constexpr std::uint64_t Bits() const noexcept { return bits_; }

  friend constexpr TSet operator|(TSet a, TSet b) noexcept { return FromBits(a.bits_ | b.bits_); }
  friend constexpr TSet operator&(TSet a, TSet b) noexcept { return FromBits(a.bits_ & b.bits_); }
  friend constexpr TSet operator-(TSet a, TSet b) noexcept { return FromBits(a.bits_ & ~b.bits_); }
  friend constexpr bool operator==(TSet a, TSet b) noexcept = default;

 private:
  static constexpr std::uint64_t Bit(E item) noexcept {
    return std::uint64_t{1} << static_cast<std::underlying_type_t<E>>(item);
  }
  static constexpr TSet FromBits(std::uint64_t bits) noexcept {
    TSet s;
    s.bits_ = bits;
    return s;
  }

  std::uint64_t bits_ = 0;
};

}  // namespace platform
