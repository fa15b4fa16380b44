/*
 * Allocates the equation storage once and copies blocks of equations into it. The size is checked
 * before allocation, and a block that does not fit is stored as far as there is room before the
 * error is thrown.
 */
#include "minimizer/detail/LinearEquationStore.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace KELMIRO::minimizer::detail {

namespace {

std::size_t checkedElementCount(std::int64_t rows, int columns)
{
    if (rows < 0 || columns < 0)
        throw std::bad_alloc();
    // Dividing the limit avoids overflowing the product it guards; zero columns are excluded
    // because they would divide by zero.
    if (columns != 0 && rows > std::numeric_limits<std::int64_t>::max() / columns)
        throw std::bad_alloc();
    const auto elements = static_cast<std::size_t>(rows * columns);
    if (elements > std::vector<float>().max_size())
        throw std::bad_alloc();
    return elements;
}

} // namespace

// The matrix is initialised before rhs, so a negative capacity is rejected before it is cast to an
// unsigned size.
LinearEquationStore::LinearEquationStore(std::int64_t rowCapacity, int columnCount)
    : rowCapacity(rowCapacity)
    , columnCount(columnCount)
    , matrix(checkedElementCount(rowCapacity, columnCount), 0.0f)
    , rhs(static_cast<std::size_t>(rowCapacity), 0.0f)
{
}

void LinearEquationStore::add(const float* coefficients, const float* values, std::size_t n)
{
    const auto room = static_cast<std::size_t>(rowCapacity - count);
    const std::size_t added = std::min(n, room);
    const auto columns = static_cast<std::size_t>(columnCount);
    // The colour fits' records of three rows of six inline; a library call
    // costs more than copying them.
    if (added == 3 && columns == 6) {
        std::memcpy(row(count), coefficients, 18 * sizeof(float));
        std::memcpy(rhs.data() + count, values, 3 * sizeof(float));
    } else {
        std::copy_n(coefficients, added * columns, row(count));
        std::copy_n(values, added, rhs.data() + count);
    }
    // The count rises before the refusal, so the rows that fit are kept: with room for 2, a block
    // of 5 adds 2 and then throws.
    count += static_cast<std::int64_t>(added);
    if (added < n)
        throwFull();
}

void LinearEquationStore::throwFull()
{
    throw std::runtime_error("Linear minimizer got more equations than specified");
}

} // namespace KELMIRO::minimizer::detail
