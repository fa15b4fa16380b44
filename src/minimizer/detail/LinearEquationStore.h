#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace KELMIRO::minimizer::detail {

// The equations of the linear minimizers that keep them: a row-major matrix
// with one row per equation and the right-hand sides, allocated once for a
// fixed number of rows and never grown.
class LinearEquationStore
{
public:
    // Throws std::bad_alloc when rows × columns does not fit a signed 64-bit
    // count.
    LinearEquationStore(std::int64_t rowCapacity, int columnCount);

    // Throws std::runtime_error "Linear minimizer got more equations than
    // specified" when full; the store is then unchanged.
    // Inline: the colour fits add a few dozen short rows per pixel.
    void add(const float* coefficients, float value)
    {
        checkRoomForOneMore();
        float* to = row(count);
        for (int j = 0; j < columnCount; ++j)
            to[j] = coefficients[j];
        rhs[static_cast<std::size_t>(count)] = value;
        ++count;
    }

    // Equations one after the other, as many calls of add: those that fit
    // are added before the refusal.
    void add(const float* coefficients, const float* values, std::size_t n);

    // Refuses an equation when the store is full, with the same error as
    // add, for callers that must check before handing it on.
    void checkRoomForOneMore() const
    {
        if (count >= rowCapacity)
            throwFull();
    }

    void clear() noexcept { count = 0; }

    std::int64_t size() const noexcept { return count; }
    std::int64_t capacity() const noexcept { return rowCapacity; }
    int columns() const noexcept { return columnCount; }

    float* row(std::int64_t index) noexcept { return matrix.data() + index * columnCount; }
    const float* row(std::int64_t index) const noexcept { return matrix.data() + index * columnCount; }
    float* rhsData() noexcept { return rhs.data(); }
    const float* rhsData() const noexcept { return rhs.data(); }

private:
    [[noreturn]] static void throwFull();

    std::int64_t rowCapacity;
    int columnCount;
    std::vector<float> matrix;
    std::vector<float> rhs;
    std::int64_t count = 0;
};

} // namespace KELMIRO::minimizer::detail
