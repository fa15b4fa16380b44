#pragma once

#include <cstdint>

namespace KELMIRO::fitting::utils {

// Running mean and (sample) variance by Welford's method; V needs a zero
// value from V{}, element-wise + - * and division by a scalar.
template <class V> class RunningStatistics
{
public:
    virtual ~RunningStatistics() = default;

    virtual void reset()
    {
        mean = V{};
        variance = V{};
        m2 = V{};
        count = 0;
    }

    virtual void push(const V& x)
    {
        if (count == 0) {
            mean = x;
            m2 = V{};
            variance = V{};
            count = 1;
            return;
        }
        const std::uint64_t n = count + 1;
        const V d = x - mean;
        mean = mean + d / static_cast<double>(n);
        m2 = m2 + d * (x - mean);
        variance = m2 / static_cast<double>(n - 1);
        count = n;
    }

    V mean{};
    V variance{};
    V m2{};
    std::uint64_t count = 0;
};

} // namespace KELMIRO::fitting::utils
