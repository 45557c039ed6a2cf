/*
 * Reads leading digits into a clamped 32-bit number, working in 64 bits and applying the sign
 * last.
 */
#include "console/decimal.h"

#include <limits>

namespace velmora::console {

std::int32_t ParseDecimal(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= 9 && text[i] <= 13))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Accumulate the magnitude, stopping growth once it is past any 32-bit value.
  constexpr std::int64_t kCap = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  std::int64_t magnitude = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // The test comes before the growth, so the magnitude stays below 22 billion, far inside 64
    // bits; further digits are passed over.
    if (magnitude <= kCap) magnitude = magnitude * 10 + (text[i] - '0');
  }
  if (negative) {
    // kCap is 2147483648: negated it is the minimum itself, without a sign already one too many.
    return magnitude >= kCap ? std::numeric_limits<std::int32_t>::min() : static_cast<std::int32_t>(-magnitude);
  }
  return magnitude >= kCap ? std::numeric_limits<std::int32_t>::max() : static_cast<std::int32_t>(magnitude);
}

}  // namespace velmora::console
