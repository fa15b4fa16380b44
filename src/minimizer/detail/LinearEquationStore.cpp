#include "minimizer/detail/LinearEquationStore.h"

#include <algorithm>
#include <limits>
#include <new>
#include <stdexcept>

namespace KELMIRO::minimizer::detail {

namespace {

std::size_t checkedElementCount(std::int64_t rows, int columns)
{
    if (rows < 0 || columns < 0)
        throw std::bad_alloc();
    if (columns != 0 && rows > std::numeric_limits<std::int64_t>::max() / columns)
        throw std::bad_alloc();
    const auto elements = static_cast<std::size_t>(rows * columns);
    if (elements > std::vector<float>().max_size())
        throw std::bad_alloc();
    return elements;
}

} // namespace

LinearEquationStore::LinearEquationStore(std::int64_t rowCapacity, int columnCount)
    : rowCapacity(rowCapacity)
    , columnCount(columnCount)
    , matrix(checkedElementCount(rowCapacity, columnCount), 0.0f)
    , rhs(static_cast<std::size_t>(rowCapacity), 0.0f)
{
}

void LinearEquationStore::checkRoomForOneMore() const
{
    if (count >= rowCapacity)
        throw std::runtime_error("Linear minimizer got more equations than specified");
}

void LinearEquationStore::add(const float* coefficients, float value)
{
    checkRoomForOneMore();
    std::copy_n(coefficients, columnCount, row(count));
    rhs[static_cast<std::size_t>(count)] = value;
    ++count;
}

} // namespace KELMIRO::minimizer::detail
