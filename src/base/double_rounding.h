#pragma once
// The i686 build computes with doubles in the x87 unit, whose registers keep 64 mantissa bits: there
// 0.85 * 40 stays 33.99999999999999911 where the x86_64 build (SSE) rounds it to 34.0. A rule that
// truncates such a result to an integer rounds it to double first, so that every build agrees.
namespace nivo {

inline double roundedToDouble(double value)
{
    volatile double stored = value; // the store to memory drops the x87 unit's extra precision
    return stored;
}

} // namespace nivo
