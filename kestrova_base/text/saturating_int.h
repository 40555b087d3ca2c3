// Signed 64-bit arithmetic that sticks at the largest value instead of overflowing: memory
// estimates and pruning costs must stay ordered, never wrap.
#pragma once

#include <cstdint>
#include <limits>

namespace kestrova::base {

inline constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();

// For non-negative operands.
inline std::int64_t saturatingAdd(std::int64_t a, std::int64_t b)
{
    std::int64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? kInt64Max : sum;
}

// For non-negative operands.
inline std::int64_t saturatingMul(std::int64_t a, std::int64_t b)
{
    std::int64_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? kInt64Max : product;
}

} // namespace kestrova::base
