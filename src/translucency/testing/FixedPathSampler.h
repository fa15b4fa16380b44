#pragma once

#include "translucency/SampleGenerator.h"

#include <cstddef>
#include <stdexcept>
#include <vector>

namespace KELMIRO::translucency::testing {

// Hands out the given numbers in order, so a test decides every random
// choice; running out is a test error.
class FixedPathSampler : public PathSampleGenerator
{
public:
    explicit FixedPathSampler(std::vector<double> numbers)
        : values(std::move(numbers))
    {
    }

    void nextValues(int count, double* out) override
    {
        for (int i = 0; i < count; ++i) {
            if (next >= values.size())
                throw std::logic_error("FixedPathSampler ran out of numbers");
            out[i] = values[next++];
        }
    }
    int nextVertex() override { return 0; }
    void setSampleIndex(std::uint64_t) override { }

    std::size_t used() const noexcept { return next; }

private:
    std::vector<double> values;
    std::size_t next = 0;
};

} // namespace KELMIRO::translucency::testing
