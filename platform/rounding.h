#pragma once

#include <cfenv>
#include <cmath>
#include <cstdint>

namespace mozarina {

// Nearest integer, ties to the even integer (12.5 gives 12, 13.5 gives 14),
// whatever rounding mode the caller left behind.
inline double RoundHalfEven(double v)
{
    double r = std::round(v); // ties away from zero
    if (std::fabs(v - std::trunc(v)) == 0.5)
        r = 2.0 * std::round(v / 2.0);
    return r;
}

inline std::int64_t RoundHalfEvenToInt(double v) { return static_cast<std::int64_t>(RoundHalfEven(v)); }

// Keeps the low 16 bits, as a 16-bit signed value.
inline std::int16_t NarrowTo16(std::int64_t v)
{
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(v & 0xFFFF));
}

} // namespace mozarina
