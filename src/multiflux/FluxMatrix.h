#pragma once

#include <cassert>
#include <cstdint>
#include <memory>
#include <vector>

namespace KELMIRO::multiflux {

// Small dense column-major matrix of the discretized-flux solver: element
// (i, j) sits at data()[i + j * rows()]. The solver uses it for double
// (all numeric work) and std::uint64_t (counts and index sets).
//
// Checked operations write into a result the caller has already shaped;
// they compare shapes first and throw EngineException (code 2) before
// writing anything. Unchecked ones trust the caller's shapes.
template <typename T> class FluxMatrix
{
public:
    FluxMatrix() = default;
    // Every element starts at zero; an element count whose byte size
    // overflows throws std::bad_alloc.
    FluxMatrix(std::uint64_t rows, std::uint64_t cols);
    FluxMatrix(const FluxMatrix& other);
    FluxMatrix(FluxMatrix&& other) noexcept;
    FluxMatrix& operator=(const FluxMatrix& other);
    FluxMatrix& operator=(FluxMatrix&& other) noexcept;
    ~FluxMatrix() = default;

    std::uint64_t rows() const noexcept { return rows_; }
    std::uint64_t cols() const noexcept { return cols_; }
    std::uint64_t size() const noexcept { return rows_ * cols_; }
    bool isVector() const noexcept { return rows_ == 1 || cols_ == 1; }

    T* data() noexcept { return data_.get(); }
    const T* data() const noexcept { return data_.get(); }

    T& operator()(std::uint64_t i, std::uint64_t j)
    {
        assert(i < rows_ && j < cols_);
        return data_[i + j * rows_];
    }
    const T& operator()(std::uint64_t i, std::uint64_t j) const
    {
        assert(i < rows_ && j < cols_);
        return data_[i + j * rows_];
    }
    // Element k of the column-major storage; for a vector, its element k.
    T& operator[](std::uint64_t k)
    {
        assert(k < size());
        return data_[k];
    }
    const T& operator[](std::uint64_t k) const
    {
        assert(k < size());
        return data_[k];
    }

    // In-place elementwise helpers.
    FluxMatrix& Abs();
    FluxMatrix& Sqrt();
    FluxMatrix& Negate();
    FluxMatrix& Scale(T factor);
    FluxMatrix& Fill(T value);
    FluxMatrix& SetIdentity();

    // Copy of rows r0 .. r0 + p - 1 and columns c0 .. c0 + q - 1 (unchecked).
    FluxMatrix Block(std::uint64_t r0, std::uint64_t c0, std::uint64_t p, std::uint64_t q) const;
    // Writes block into this matrix with its (0, 0) at (r0, c0) (unchecked).
    FluxMatrix& SetBlock(std::uint64_t r0, std::uint64_t c0, const FluxMatrix& block);

    // Replaces the matrix by its transpose.
    FluxMatrix& Transpose();

    // Ascending, stable sort of every column: [sorted copy, source row of
    // each sorted element]. The indices have the element type T.
    std::vector<FluxMatrix> SortColumns() const;

private:
    std::unique_ptr<T[]> data_;
    std::uint64_t rows_ = 0;
    std::uint64_t cols_ = 0;
};

// Unchecked arithmetic. B has A.cols() rows for the product, A's shape for
// the sum and difference.
template <typename T> FluxMatrix<T> Multiply(const FluxMatrix<T>& a, const FluxMatrix<T>& b);
template <typename T> FluxMatrix<T> Sum(const FluxMatrix<T>& a, const FluxMatrix<T>& b);
template <typename T> FluxMatrix<T> Difference(const FluxMatrix<T>& a, const FluxMatrix<T>& b);

// Checked elementwise operations; result has the argument's shape.
template <typename T> void ScalarMultiply(FluxMatrix<T>& result, T factor, const FluxMatrix<T>& m);
// result = 1 - m
template <typename T> void OneMinus(FluxMatrix<T>& result, const FluxMatrix<T>& m);
// result = 1 / m
template <typename T> void Reciprocal(FluxMatrix<T>& result, const FluxMatrix<T>& m);
// result = m + 1
template <typename T> void PlusOne(FluxMatrix<T>& result, const FluxMatrix<T>& m);
template <typename T> void ElementwiseDivide(FluxMatrix<T>& result, const FluxMatrix<T>& a, const FluxMatrix<T>& b);
template <typename T> void ElementwiseMultiply(FluxMatrix<T>& result, const FluxMatrix<T>& a, const FluxMatrix<T>& b);

// source repeated rowFactor times down and colFactor times across.
template <typename T>
void Tile(FluxMatrix<T>& result, const FluxMatrix<T>& source, std::uint64_t rowFactor, std::uint64_t colFactor);

// A vector input becomes the diagonal of the square result (zeros
// elsewhere); a matrix input gives its diagonal as a row or column vector.
template <typename T> void Diag(FluxMatrix<T>& result, const FluxMatrix<T>& input);

extern template class FluxMatrix<double>;
extern template class FluxMatrix<std::uint64_t>;

} // namespace KELMIRO::multiflux
