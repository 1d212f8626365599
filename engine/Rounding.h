#pragma once

#include <cmath>

/** Rounds half away from zero and converts, bounded in double first: a value
    far out of the ordinary (a host position of millions of beats, a NaN, a
    length from a damaged project) must not become an undefined conversion.
    A NaN gives the lower bound. */
inline int roundToIntWithin (double value, int lowest, int highest) noexcept
{
    const auto rounded = std::round (value);

    if (! (rounded >= (double) lowest))
        return lowest;

    if (rounded > (double) highest)
        return highest;

    return (int) rounded;
}
