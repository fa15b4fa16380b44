/*
 * Implements a dense matrix that owns its elements, with in-place operations, block access, column
 * sorting and a family of free functions. Storage comes from one zero-filling allocator, and the
 * two dimensions change together with it on assignment and move. The free functions fall into two
 * groups: Multiply, Sum and Difference return a new matrix and assert their shapes, while the
 * others write into a result the caller has sized and throw on a mismatch. The templates are
 * instantiated at the end for double and std::uint64_t.
 */
#include "multiflux/FluxMatrix.h"

#include "multiflux/EngineException.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>

namespace KELMIRO::multiflux {

namespace {

// Returns zeroed storage; the trailing parentheses do the zeroing, which callers rely on for fresh
// matrices.
template <typename T> std::unique_ptr<T[]> allocateFluxElements(std::uint64_t rows, std::uint64_t cols)
{
    // Dividing instead of multiplying keeps the check itself from overflowing. With 8-byte
    // elements and 2 columns, 2^60 rows would need 2^64 bytes and are refused. The test for zero
    // columns also avoids a division by zero.
    if (cols != 0 && rows > std::numeric_limits<std::uint64_t>::max() / sizeof(T) / cols)
        throw std::bad_alloc();
    return std::unique_ptr<T[]>(new T[rows * cols]());
}

void throwFluxShape(const char* text)
{
    throw EngineException(EngineException::ShapeMismatch, text);
}

// std::abs has no overload for unsigned 64-bit integers and the call would be ambiguous, so
// unsigned values are returned as they are.
template <typename T> T fluxAbsoluteValue(T value)
{
    if constexpr (std::is_unsigned_v<T>)
        return value;
    else
        return std::abs(value);
}

// The shape check shared by the scalar-with-matrix family.
template <typename T> void checkFluxScalarResult(const FluxMatrix<T>& result, const FluxMatrix<T>& m)
{
    if (m.rows() != result.rows())
        throwFluxShape("Resulting matrix must have equal dimensions as argument matrix in the elementwise "
                       "division - rows");
    if (m.cols() != result.cols())
        throwFluxShape("Resulting matrix must have equal dimensions as argument matrix in the elementwise "
                       "division - columns");
}

// Checks the shapes before the first write, so a mismatch leaves result untouched. Element k
// depends only on element k of m, so result and m may be the same matrix.
template <typename T, typename Op> void applyFluxScalar(FluxMatrix<T>& result, const FluxMatrix<T>& m, Op op)
{
    checkFluxScalarResult(result, m);
    for (std::uint64_t k = 0; k < m.size(); ++k)
        result[k] = op(m[k]);
}

} // namespace

template <typename T>
FluxMatrix<T>::FluxMatrix(std::uint64_t rows, std::uint64_t cols)
    : data_(allocateFluxElements<T>(rows, cols))
    , rows_(rows)
    , cols_(cols)
{
}

template <typename T>
FluxMatrix<T>::FluxMatrix(const FluxMatrix& other)
    : data_(allocateFluxElements<T>(other.rows_, other.cols_))
    , rows_(other.rows_)
    , cols_(other.cols_)
{
    std::copy_n(other.data_.get(), other.size(), data_.get());
}

// The source is left as a 0 x 0 matrix without storage. noexcept lets std::vector move matrices
// instead of copying them when it grows, as happens in SortColumns.
template <typename T>
FluxMatrix<T>::FluxMatrix(FluxMatrix&& other) noexcept
    : data_(std::move(other.data_))
    , rows_(std::exchange(other.rows_, 0))
    , cols_(std::exchange(other.cols_, 0))
{
}

template <typename T> FluxMatrix<T>& FluxMatrix<T>::operator=(const FluxMatrix& other)
{
    if (this != &other) {
        // The new storage is filled before any member changes, so a failed allocation leaves this
        // matrix as it was.
        auto fresh = allocateFluxElements<T>(other.rows_, other.cols_);
        std::copy_n(other.data_.get(), other.size(), fresh.get());
        data_ = std::move(fresh);
        rows_ = other.rows_;
        cols_ = other.cols_;
    }
    return *this;
}

template <typename T> FluxMatrix<T>& FluxMatrix<T>::operator=(FluxMatrix&& other) noexcept
{
    if (this != &other) {
        // The old elements are released here, and the source ends as a 0 x 0 matrix.
        data_ = std::move(other.data_);
        rows_ = std::exchange(other.rows_, 0);
        cols_ = std::exchange(other.cols_, 0);
    }
    return *this;
}

template <typename T> FluxMatrix<T>& FluxMatrix<T>::Abs()
{
    for (std::uint64_t k = 0; k < size(); ++k)
        data_[k] = fluxAbsoluteValue(data_[k]);
    return *this;
}

// For integers the root is computed in floating point and truncated: 10 becomes 3. A negative
// double becomes NaN.
template <typename T> FluxMatrix<T>& FluxMatrix<T>::Sqrt()
{
    for (std::uint64_t k = 0; k < size(); ++k)
        data_[k] = static_cast<T>(std::sqrt(data_[k]));
    return *this;
}

// Unsigned elements wrap modulo 2^64: 1 becomes 2^64 - 1, and 0 stays 0.
template <typename T> FluxMatrix<T>& FluxMatrix<T>::Negate()
{
    for (std::uint64_t k = 0; k < size(); ++k)
        data_[k] = static_cast<T>(data_[k] * static_cast<T>(-1));
    return *this;
}

template <typename T> FluxMatrix<T>& FluxMatrix<T>::Scale(T factor)
{
    for (std::uint64_t k = 0; k < size(); ++k)
        data_[k] *= factor;
    return *this;
}

template <typename T> FluxMatrix<T>& FluxMatrix<T>::Fill(T value)
{
    std::fill_n(data_.get(), size(), value);
    return *this;
}

// Also accepts a matrix that is not square: a 2 x 3 matrix gets ones at (0, 0) and (1, 1) and
// zeros elsewhere.
template <typename T> FluxMatrix<T>& FluxMatrix<T>::SetIdentity()
{
    for (std::uint64_t j = 0; j < cols_; ++j)
        for (std::uint64_t i = 0; i < rows_; ++i)
            (*this)(i, j) = i == j ? T(1) : T(0);
    return *this;
}

template <typename T>
FluxMatrix<T> FluxMatrix<T>::Block(std::uint64_t r0, std::uint64_t c0, std::uint64_t p, std::uint64_t q) const
{
    // The caller must keep the block inside the matrix; the assert checks this only in builds
    // without NDEBUG. The block is a copy, so later changes to it do not reach this matrix.
    assert(r0 + p <= rows_ && c0 + q <= cols_);
    FluxMatrix block(p, q);
    for (std::uint64_t j = 0; j < q; ++j)
        for (std::uint64_t i = 0; i < p; ++i)
            block(i, j) = (*this)(r0 + i, c0 + j);
    return block;
}

template <typename T>
FluxMatrix<T>& FluxMatrix<T>::SetBlock(std::uint64_t r0, std::uint64_t c0, const FluxMatrix& block)
{
    // The block must fit completely, as in Block(); elements outside its area keep their values.
    assert(r0 + block.rows_ <= rows_ && c0 + block.cols_ <= cols_);
    for (std::uint64_t j = 0; j < block.cols_; ++j)
        for (std::uint64_t i = 0; i < block.rows_; ++i)
            (*this)(r0 + i, c0 + j) = block(i, j);
    return *this;
}

// Builds the result in new storage because the dimensions swap, a 2 x 3 matrix becoming 3 x 2,
// then takes that storage over. Pointers and references to the old elements are invalid
// afterwards.
template <typename T> FluxMatrix<T>& FluxMatrix<T>::Transpose()
{
    FluxMatrix transposed(cols_, rows_);
    for (std::uint64_t j = 0; j < cols_; ++j)
        for (std::uint64_t i = 0; i < rows_; ++i)
            transposed(j, i) = (*this)(i, j);
    *this = std::move(transposed);
    return *this;
}

// Sorts each column in ascending order on its own and returns two matrices: the sorted values,
// then the zero-based row each value came from. The column (3, 1, 2) gives (1, 2, 3) and the rows
// (1, 2, 0). The original matrix is not changed.
template <typename T> std::vector<FluxMatrix<T>> FluxMatrix<T>::SortColumns() const
{
    FluxMatrix sorted(*this);
    FluxMatrix index(rows_, cols_);
    for (std::uint64_t j = 0; j < cols_; ++j)
        for (std::uint64_t i = 0; i < rows_; ++i)
            index(i, j) = static_cast<T>(i);

    // Bubble passes over every column until no column has a descent; the
    // strict comparison keeps equal elements in their order.
    bool isSorted = cols_ == 0 || rows_ < 2;
    // Every comparison with NaN is false, so a NaN never moves and the loop still ends, but values
    // are not ordered across it.
    while (!isSorted) {
        // The inner bound is written k + 1 < rows_ because rows_ - 1 would wrap around for zero
        // rows.
        for (std::uint64_t j = 0; j < cols_; ++j)
            for (std::uint64_t k = 0; k + 1 < rows_; ++k)
                if (sorted(k + 1, j) < sorted(k, j)) {
                    // Values and row numbers must be exchanged together, or the index would no
                    // longer describe the sorted column.
                    std::swap(sorted(k, j), sorted(k + 1, j));
                    std::swap(index(k, j), index(k + 1, j));
                }
        // A separate scan decides whether another pass is needed; the first descent found in any
        // column ends it.
        isSorted = true;
        for (std::uint64_t j = 0; j < cols_ && isSorted; ++j)
            for (std::uint64_t k = 0; k + 1 < rows_; ++k)
                if (sorted(k + 1, j) < sorted(k, j)) {
                    isSorted = false;
                    break;
                }
    }
    // Filled by moves, since an initializer list would copy both matrices.
    std::vector<FluxMatrix> result;
    result.push_back(std::move(sorted));
    result.push_back(std::move(index));
    return result;
}

// The columns of a must match the rows of b. If that shared dimension is zero, every sum is empty
// and the product is all zeros. Integer sums wrap modulo 2^64.
template <typename T> FluxMatrix<T> Multiply(const FluxMatrix<T>& a, const FluxMatrix<T>& b)
{
    assert(a.cols() == b.rows());
    FluxMatrix<T> product(a.rows(), b.cols());
    for (std::uint64_t j = 0; j < b.cols(); ++j)
        for (std::uint64_t i = 0; i < a.rows(); ++i) {
            T sum = T(0);
            for (std::uint64_t k = 0; k < a.cols(); ++k)
                sum += a(i, k) * b(k, j);
            product(i, j) = sum;
        }
    return product;
}

template <typename T> FluxMatrix<T> Sum(const FluxMatrix<T>& a, const FluxMatrix<T>& b)
{
    assert(a.rows() == b.rows() && a.cols() == b.cols());
    FluxMatrix<T> result(a);
    for (std::uint64_t k = 0; k < a.size(); ++k)
        result[k] += b[k];
    return result;
}

// Unsigned elements wrap when b is larger: 2 - 5 gives 2^64 - 3.
template <typename T> FluxMatrix<T> Difference(const FluxMatrix<T>& a, const FluxMatrix<T>& b)
{
    assert(a.rows() == b.rows() && a.cols() == b.cols());
    FluxMatrix<T> result(a);
    for (std::uint64_t k = 0; k < a.size(); ++k)
        result[k] -= b[k];
    return result;
}

// factor is taken by value, so it may be an element of result that is overwritten on the way.
template <typename T> void ScalarMultiply(FluxMatrix<T>& result, T factor, const FluxMatrix<T>& m)
{
    applyFluxScalar(result, m, [factor](T x) { return x * factor; });
}

// For unsigned elements above 1 the difference wraps: 3 gives 2^64 - 2.
template <typename T> void OneMinus(FluxMatrix<T>& result, const FluxMatrix<T>& m)
{
    applyFluxScalar(result, m, [](T x) { return static_cast<T>(T(1) - x); });
}

template <typename T> void Reciprocal(FluxMatrix<T>& result, const FluxMatrix<T>& m)
{
    if constexpr (std::is_integral_v<T>) {
        // Integer 1 / 0 would trap; the double instantiation gives infinity.
        checkFluxScalarResult(result, m);
        // An integer reciprocal has three outcomes: 0 gives the largest value of the type, 1 gives
        // 1, and larger numbers truncate to 0.
        for (std::uint64_t k = 0; k < m.size(); ++k)
            result[k] = m[k] == 0 ? std::numeric_limits<T>::max() : static_cast<T>(T(1) / m[k]);
    } else {
        applyFluxScalar(result, m, [](T x) { return T(1) / x; });
    }
}

// The largest unsigned value wraps to 0.
template <typename T> void PlusOne(FluxMatrix<T>& result, const FluxMatrix<T>& m)
{
    applyFluxScalar(result, m, [](T x) { return static_cast<T>(x + T(1)); });
}

template <typename T> void ElementwiseDivide(FluxMatrix<T>& result, const FluxMatrix<T>& a, const FluxMatrix<T>& b)
{
    // All four shape checks precede the first write, so a mismatch leaves result unchanged.
    if (a.rows() != b.rows())
        throwFluxShape("Matrices must have equal dimensions in the elementwise division - rows");
    if (a.cols() != b.cols())
        throwFluxShape("Matrices must have equal dimensions in the elementwise division - columns");
    if (a.rows() != result.rows())
        throwFluxShape("Resulting matrix must have equal dimensions as argument matrices in the elementwise "
                       "division - rows");
    if (a.cols() != result.cols())
        throwFluxShape("Resulting matrix must have equal dimensions as argument matrices in the elementwise "
                       "division - columns");
    for (std::uint64_t k = 0; k < a.size(); ++k) {
        // Integer division truncates, 7 / 2 giving 3, and a zero divisor yields the largest value
        // of the type, even for 0 / 0. With doubles, a nonzero number over zero gives an infinity
        // and 0 / 0 gives NaN.
        if constexpr (std::is_integral_v<T>)
            result[k] = b[k] == 0 ? std::numeric_limits<T>::max() : static_cast<T>(a[k] / b[k]);
        else
            result[k] = a[k] / b[k];
    }
}

// Demands three equal shapes. Elements are handled one index at a time, so result may also be one
// of the factors.
template <typename T> void ElementwiseMultiply(FluxMatrix<T>& result, const FluxMatrix<T>& a, const FluxMatrix<T>& b)
{
    if (a.rows() != b.rows())
        throwFluxShape("Matrices must have equal dimensions in the elementwise multiplication - rows");
    if (a.cols() != b.cols())
        throwFluxShape("Matrices must have equal dimensions in the elementwise multiplication - columns");
    if (a.rows() != result.rows())
        throwFluxShape("Resulting matrix must have equal dimensions as argument matrices in the elementwise "
                       "multiplication - rows");
    if (a.cols() != result.cols())
        throwFluxShape("Resulting matrix must have equal dimensions as argument matrices in the elementwise "
                       "multiplication - columns");
    for (std::uint64_t k = 0; k < a.size(); ++k)
        result[k] = b[k] * a[k];
}

// Repeats source down and across until result is full. A 2 x 1 source with factors 2 and 3 needs a
// 4 x 3 result, where element (3, 2) comes from source (1, 0).
template <typename T>
void Tile(FluxMatrix<T>& result, const FluxMatrix<T>& source, std::uint64_t rowFactor, std::uint64_t colFactor)
{
    if (rowFactor * source.rows() != result.rows())
        throwFluxShape("Tiling factor and size of the output matrix do not fit - rows");
    if (colFactor * source.cols() != result.cols())
        throwFluxShape("Tiling factor and size of the output matrix do not fit - columns");
    // A source without rows or columns forces the same on result through the checks above, so the
    // remainders below are never taken by zero.
    for (std::uint64_t j = 0; j < result.cols(); ++j)
        for (std::uint64_t i = 0; i < result.rows(); ++i)
            result(i, j) = source(i % source.rows(), j % source.cols());
}

// Works in two directions, chosen by the shape of input: a vector is spread over the diagonal of a
// square matrix, and a matrix has its diagonal read into a vector.
template <typename T> void Diag(FluxMatrix<T>& result, const FluxMatrix<T>& input)
{
    if (input.isVector()) {
        if (result.isVector())
            throwFluxShape("Output must be declared as matrix");
        if (result.rows() != result.cols())
            throwFluxShape("Output matrix is not square -> possibly not all the vector elements are placed "
                           "on the diagonal");
        if (input.cols() == 1 && result.rows() != input.rows())
            throwFluxShape("Size of the input and output columns are not matching (vector input)");
        if (input.rows() == 1 && result.cols() != input.cols())
            throwFluxShape("Size of the input and output rows are not matching (vector input)");
        // Clears what result held before, since the loop writes just the diagonal: (4, 5) gives
        // the rows (4, 0) and (0, 5).
        result.Fill(T(0));
        for (std::uint64_t i = 0; i < result.rows(); ++i)
            result(i, i) = input[i];
        return;
    }
    const std::uint64_t count = std::min(input.rows(), input.cols());
    // An empty result (0 rows or columns) is no vector either: writing the
    // diagonal into it would run past its storage.
    if ((result.rows() > 1 && result.cols() > 1) || (!result.isVector() && count > 0))
        throwFluxShape("Output must be declared as column or row vector (matrix input)");
    // A column result must have as many rows as input, and a row result as many columns. Either
    // length is at least count, so the copy stays within the storage.
    if (result.cols() == 1 && result.rows() != input.rows())
        throwFluxShape("Size of the input and output rows are not matching (matrix input)");
    if (result.rows() == 1 && result.cols() != input.cols())
        throwFluxShape("Size of the input and output are not matching (matrix input)");
    // Only count elements are written. For a 3 x 2 input and a column of 3, count is 2 and the
    // third element keeps its earlier value.
    for (std::uint64_t k = 0; k < count; ++k)
        result[k] = input(k, k);
}

// The member definitions are in this source file, so other code can link only against the element
// types instantiated here.
template class FluxMatrix<double>;
template class FluxMatrix<std::uint64_t>;

// Instantiating the class does not cover the free functions. A new one must be added to this list,
// and a new element type needs both a class instantiation and a use of the macro.
#define KELMIRO_FLUX_MATRIX_FUNCTIONS(T)                                                                               \
    template FluxMatrix<T> Multiply(const FluxMatrix<T>&, const FluxMatrix<T>&);                                       \
    template FluxMatrix<T> Sum(const FluxMatrix<T>&, const FluxMatrix<T>&);                                            \
    template FluxMatrix<T> Difference(const FluxMatrix<T>&, const FluxMatrix<T>&);                                     \
    template void ScalarMultiply(FluxMatrix<T>&, T, const FluxMatrix<T>&);                                             \
    template void OneMinus(FluxMatrix<T>&, const FluxMatrix<T>&);                                                      \
    template void Reciprocal(FluxMatrix<T>&, const FluxMatrix<T>&);                                                    \
    template void PlusOne(FluxMatrix<T>&, const FluxMatrix<T>&);                                                       \
    template void ElementwiseDivide(FluxMatrix<T>&, const FluxMatrix<T>&, const FluxMatrix<T>&);                       \
    template void ElementwiseMultiply(FluxMatrix<T>&, const FluxMatrix<T>&, const FluxMatrix<T>&);                     \
    template void Tile(FluxMatrix<T>&, const FluxMatrix<T>&, std::uint64_t, std::uint64_t);                            \
    template void Diag(FluxMatrix<T>&, const FluxMatrix<T>&);

KELMIRO_FLUX_MATRIX_FUNCTIONS(double)
KELMIRO_FLUX_MATRIX_FUNCTIONS(std::uint64_t)

#undef KELMIRO_FLUX_MATRIX_FUNCTIONS

} // namespace KELMIRO::multiflux
