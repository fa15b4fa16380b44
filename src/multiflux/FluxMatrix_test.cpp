/*
 * Pins down the observable behaviour of the column-major matrix and of the engine's exception
 * class. Test data goes in row by row through one helper and comes back through an exact
 * comparison, so a mix-up of the storage order shows up as wrong elements. Refused shapes are
 * checked through a second helper that compares both the error code and the full message text. The
 * same result matrix is often reused from one call to the next, which means each operation has to
 * overwrite what the previous one left.
 */
#include "multiflux/FluxMatrix.h"

#include "multiflux/EngineException.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

namespace KELMIRO::multiflux {
namespace {

using DoubleFluxMatrix = FluxMatrix<double>;

// Takes the values in reading order and stores them by (i, j), so literals look like the matrix on
// paper: with 2 x 3 and {1, 2, 3, 4, 5, 6}, the 4 lands at (1, 0), which is data()[1]. The list
// must hold at least rows * cols values, since the iterator is not compared with its end.
DoubleFluxMatrix fromRows(std::uint64_t rows, std::uint64_t cols, std::initializer_list<double> values)
{
    DoubleFluxMatrix m(rows, cols);
    auto it = values.begin();
    for (std::uint64_t i = 0; i < rows; ++i)
        for (std::uint64_t j = 0; j < cols; ++j)
            m(i, j) = *it++;
    return m;
}

// Compares with ==, so expected values must be exactly representable results; a NaN on either side
// fails.
void expectEqual(const DoubleFluxMatrix& actual, const DoubleFluxMatrix& expected)
{
    // A fatal shape mismatch returns from this helper before the loop, which keeps expected[k]
    // within range. The calling test still carries on.
    ASSERT_EQ(actual.rows(), expected.rows());
    ASSERT_EQ(actual.cols(), expected.cols());
    for (std::uint64_t k = 0; k < actual.size(); ++k)
        EXPECT_EQ(actual[k], expected[k]) << "element " << k;
}

// Runs op and expects EngineException code 2 with the given text.
void expectShapeError(const std::function<void()>& op, const std::string& text)
{
    try {
        op();
        // Reached when op returns normally. ADD_FAILURE records the failure without throwing, so
        // the handler below does not see it; an exception of another type leaves the helper.
        ADD_FAILURE() << "no exception, expected \"" << text << "\"";
    } catch (const EngineException& e) {
        EXPECT_EQ(e.Code(), 2);
        EXPECT_EQ(std::string(e.what()), text);
    }
}

TEST(FluxMatrixTest, StoresColumnMajorAndStartsAtZero)
{
    DoubleFluxMatrix m(2, 3);
    for (std::uint64_t k = 0; k < m.size(); ++k)
        EXPECT_EQ(m[k], 0.0);
    m(1, 2) = 7.0;
    // Two rows put (1, 2) at index 1 + 2 * 2 = 5, the last of the six elements.
    EXPECT_EQ(m.data()[1 + 2 * 2], 7.0);
    FluxMatrix<std::uint64_t> counts(2, 1);
    EXPECT_EQ(counts(0, 0), 0u);
    EXPECT_EQ(counts(1, 0), 0u);
}

TEST(FluxMatrixTest, OverflowingSizeThrowsBadAlloc)
{
    // About 2^62 rows times 3 columns still fits in 64 bits. Multiplying that count by the 8 bytes
    // of a double does not, so this hits the byte-size limit rather than an overflow of rows *
    // cols.
    const auto huge = std::numeric_limits<std::uint64_t>::max() / 4;
    EXPECT_THROW(DoubleFluxMatrix(huge, 3), std::bad_alloc);
}

TEST(FluxMatrixTest, CopiesAreIndependentAndSelfAssignmentKeepsData)
{
    DoubleFluxMatrix a = fromRows(2, 2, {1, 2, 3, 4});
    DoubleFluxMatrix b(a);
    b(0, 0) = 9;
    EXPECT_EQ(a(0, 0), 1);
    // Starts with another shape, so the assignment has to replace the dimensions and the storage
    // as well as the values.
    DoubleFluxMatrix c(1, 1);
    c = a;
    c(1, 1) = 8;
    EXPECT_EQ(a(1, 1), 4);
    // Assigning through the reference copies the matrix onto itself. An operator that released its
    // storage before reading the source would lose the four values.
    const DoubleFluxMatrix& alias = a;
    a = alias;
    expectEqual(a, fromRows(2, 2, {1, 2, 3, 4}));
}

TEST(FluxMatrixTest, ArithmeticAndInPlaceHelpers)
{
    const DoubleFluxMatrix a = fromRows(2, 3, {1, 2, 3, 4, 5, 6});
    const DoubleFluxMatrix b = fromRows(3, 2, {1, 0, 0, 1, 2, -1});
    // Top left is 1*1 + 2*0 + 3*2 = 7 and bottom right is 4*0 + 5*1 + 6*(-1) = -1.
    expectEqual(Multiply(a, b), fromRows(2, 2, {7, -1, 16, -1}));
    expectEqual(Sum(a, a), fromRows(2, 3, {2, 4, 6, 8, 10, 12}));
    expectEqual(Difference(a, a), DoubleFluxMatrix(2, 3));

    DoubleFluxMatrix m = fromRows(2, 2, {-4, 9, 16, -1});
    m.Abs();
    expectEqual(m, fromRows(2, 2, {4, 9, 16, 1}));
    // The roots are real only because Abs ran first; the square root of the original -4 would be
    // NaN and fail the comparison. The chained calls work on m itself, giving 2, 3, 4, 1 and then
    // their negatives.
    m.Sqrt().Negate();
    expectEqual(m, fromRows(2, 2, {-2, -3, -4, -1}));
    m.Scale(0.5);
    expectEqual(m, fromRows(2, 2, {-1, -1.5, -2, -0.5}));
    DoubleFluxMatrix id(2, 3);
    // Filling with 5 first shows that SetIdentity clears the off-diagonal elements too. With 2
    // rows and 3 columns the ones stop at (1, 1) and the third column is zero.
    id.Fill(5).SetIdentity();
    expectEqual(id, fromRows(2, 3, {1, 0, 0, 0, 1, 0}));

    // Starts at row 0, column 1 and takes two of each, so column 0 with its 1 and 4 is left out.
    expectEqual(a.Block(0, 1, 2, 2), fromRows(2, 2, {2, 3, 5, 6}));
    DoubleFluxMatrix big(3, 3);
    big.SetBlock(1, 1, fromRows(2, 2, {1, 2, 3, 4}));
    expectEqual(big, fromRows(3, 3, {0, 0, 0, 0, 1, 2, 0, 3, 4}));

    DoubleFluxMatrix t = a;
    t.Transpose();
    expectEqual(t, fromRows(3, 2, {1, 4, 2, 5, 3, 6}));
}

TEST(FluxMatrixTest, ElementwiseOperationsCompute)
{
    const DoubleFluxMatrix a = fromRows(1, 3, {1, 2, 4});
    const DoubleFluxMatrix b = fromRows(1, 3, {2, 0, 8});
    // Shared by the five operations below. Each result differs from the one before, so an
    // operation that wrote nothing would be noticed.
    DoubleFluxMatrix r(1, 3);
    ElementwiseMultiply(r, a, b);
    expectEqual(r, fromRows(1, 3, {2, 0, 32}));
    ElementwiseDivide(r, a, b);
    EXPECT_EQ(r[0], 0.5);
    // 2 / 0 follows floating-point rules and gives infinity; a zero divisor is not refused.
    EXPECT_TRUE(std::isinf(r[1]));
    EXPECT_EQ(r[2], 0.5);
    ScalarMultiply(r, 3.0, a);
    expectEqual(r, fromRows(1, 3, {3, 6, 12}));
    OneMinus(r, a);
    expectEqual(r, fromRows(1, 3, {0, -1, -3}));
    Reciprocal(r, a);
    expectEqual(r, fromRows(1, 3, {1, 0.5, 0.25}));
    PlusOne(r, a);
    expectEqual(r, fromRows(1, 3, {2, 3, 5}));
}

TEST(FluxMatrixTest, CheckedOperationsRefuseShapesAndLeaveResultUnchanged)
{
    // The digits in the names are rows and columns. The arguments hold zeros, so an operation that
    // wrote into r23 despite the mismatch would replace its ones with 0, or with NaN for 0 / 0.
    const DoubleFluxMatrix a23(2, 3), a32(3, 2), a22(2, 2), a33(3, 3);
    DoubleFluxMatrix r23 = fromRows(2, 3, {1, 1, 1, 1, 1, 1});
    DoubleFluxMatrix r32(3, 2), r22(2, 2);
    const std::string div = "in the elementwise division - ";
    const std::string mul = "in the elementwise multiplication - ";
    // Scaling, OneMinus, Reciprocal and PlusOne share this text, division wording included,
    // whichever of them refuses the shape.
    const std::string resultDiv = "Resulting matrix must have equal dimensions as argument matrix " + div;
    struct Case
    {
        std::function<void()> op;
        std::string text;
    };
    // Where both dimensions differ, the message names the rows, as with OneMinus on a 3 x 2 result
    // and a 2 x 3 argument, so rows are compared before columns. The cases with a mismatch between
    // the two arguments use a result that fits the first one, which leaves the arguments as the
    // sole reason to refuse.
    const Case cases[] = {
        {[&] { ScalarMultiply(r32, 2.0, a22); }, resultDiv + "rows"},
        {[&] { ScalarMultiply(r23, 2.0, a22); }, resultDiv + "columns"},
        {[&] { OneMinus(r32, a23); }, resultDiv + "rows"},
        {[&] { Reciprocal(r22, a23); }, resultDiv + "columns"},
        {[&] { PlusOne(r32, a22); }, resultDiv + "rows"},
        {[&] { ElementwiseDivide(r23, a23, a33); }, "Matrices must have equal dimensions " + div + "rows"},
        {[&] { ElementwiseDivide(r23, a23, a22); }, "Matrices must have equal dimensions " + div + "columns"},
        {[&] { ElementwiseDivide(r32, a23, a23); },
         "Resulting matrix must have equal dimensions as argument matrices " + div + "rows"},
        {[&] { ElementwiseDivide(r22, a23, a23); },
         "Resulting matrix must have equal dimensions as argument matrices " + div + "columns"},
        {[&] { ElementwiseMultiply(r23, a23, a33); }, "Matrices must have equal dimensions " + mul + "rows"},
        {[&] { ElementwiseMultiply(r23, a23, a22); }, "Matrices must have equal dimensions " + mul + "columns"},
        {[&] { ElementwiseMultiply(r32, a23, a23); },
         "Resulting matrix must have equal dimensions as argument matrices " + mul + "rows"},
        {[&] { ElementwiseMultiply(r22, a23, a23); },
         "Resulting matrix must have equal dimensions as argument matrices " + mul + "columns"},
    };
    for (const auto& c : cases)
        expectShapeError(c.op, c.text);
    // r23 was the target of five refused calls and must still hold its ones, which shows that the
    // shape check comes before the first write.
    expectEqual(r23, fromRows(2, 3, {1, 1, 1, 1, 1, 1}));
}

TEST(FluxMatrixTest, TileRepeatsSource)
{
    const DoubleFluxMatrix row = fromRows(1, 3, {1, 2, 3});
    DoubleFluxMatrix tiled(4, 3);
    Tile(tiled, row, 4, 1);
    expectEqual(tiled, fromRows(4, 3, {1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3}));
    // Factors in both directions: 1 x 2 repeated twice down and twice across needs 2 x 4.
    DoubleFluxMatrix twoByTwo(2, 4);
    Tile(twoByTwo, fromRows(1, 2, {5, 6}), 2, 2);
    expectEqual(twoByTwo, fromRows(2, 4, {5, 6, 5, 6, 5, 6, 5, 6}));

    // Tiling the 1 x 3 row by (4, 1) needs 4 x 3, so 4 x 4 fails on columns alone. By (3, 1) it
    // needs 3 x 3, both dimensions are off, and the rows are reported.
    DoubleFluxMatrix wrong(4, 4);
    expectShapeError([&] { Tile(wrong, row, 4, 1); },
                     "Tiling factor and size of the output matrix do not fit - columns");
    expectShapeError([&] { Tile(wrong, row, 3, 1); }, "Tiling factor and size of the output matrix do not fit - rows");
}

TEST(FluxMatrixTest, DiagOfVectorFillsSquareMatrix)
{
    DoubleFluxMatrix result(4, 4);
    // The sevens must vanish off the diagonal, so Diag has to write the zeros itself instead of
    // relying on a fresh matrix.
    result.Fill(7);
    Diag(result, fromRows(4, 1, {1, 2, 3, 4}));
    expectEqual(result, fromRows(4, 4, {1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4}));
    DoubleFluxMatrix fromRow(2, 2);
    Diag(fromRow, fromRows(1, 2, {5, 6}));
    expectEqual(fromRow, fromRows(2, 2, {5, 0, 0, 6}));
}

TEST(FluxMatrixTest, DiagOfMatrixWritesOnlyTheDiagonalLength)
{
    // A column result needs as many elements as the input has rows, here 3, yet a 3 x 2 matrix has
    // only min(3, 2) = 2 diagonal elements. The third element keeps its old -1.
    DoubleFluxMatrix column = fromRows(3, 1, {-1, -1, -1});
    Diag(column, fromRows(3, 2, {1, 2, 3, 4, 5, 6}));
    expectEqual(column, fromRows(3, 1, {1, 4, -1}));
    // A row result is sized by the input's columns. The diagonal 1, 5 fills two places and the
    // third keeps the zero from construction.
    DoubleFluxMatrix row(1, 3);
    Diag(row, fromRows(2, 3, {1, 2, 3, 4, 5, 6}));
    expectEqual(row, fromRows(1, 3, {1, 5, 0}));
}

TEST(FluxMatrixTest, DiagRefusesShapes)
{
    struct Case
    {
        std::uint64_t resultRows, resultCols, inputRows, inputCols;
        const char* text;
    };
    // Each entry reaches one check. The order matters: a 3 x 1 result for a vector input is not
    // square either, but is reported as not being a matrix. A 1 x 1 result counts as a vector, so
    // even a 1 x 1 input cannot be expanded into it.
    const Case cases[] = {
        {1, 1, 1, 1, "Output must be declared as matrix"},
        {3, 1, 3, 1, "Output must be declared as matrix"},
        {3, 4, 3, 1,
         "Output matrix is not square -> possibly not all the vector elements are placed on the "
         "diagonal"},
        {4, 4, 3, 1, "Size of the input and output columns are not matching (vector input)"},
        {4, 4, 1, 3, "Size of the input and output rows are not matching (vector input)"},
        {3, 3, 3, 3, "Output must be declared as column or row vector (matrix input)"},
        {2, 1, 3, 3, "Size of the input and output rows are not matching (matrix input)"},
        {1, 2, 3, 3, "Size of the input and output are not matching (matrix input)"},
        // An empty result has no room for the diagonal.
        {0, 2, 2, 2, "Output must be declared as column or row vector (matrix input)"},
    };
    for (const auto& c : cases) {
        DoubleFluxMatrix result(c.resultRows, c.resultCols);
        const DoubleFluxMatrix input(c.inputRows, c.inputCols);
        expectShapeError([&] { Diag(result, input); }, c.text);
    }
}

TEST(FluxMatrixTest, SortColumnsIsStableAndReturnsSourceRows)
{
    // The two ones come from rows 1 and 3 and must keep that order, giving the source rows 1, 3,
    // 2, 0.
    const auto sorted = fromRows(4, 1, {3, 1, 2, 1}).SortColumns();
    ASSERT_EQ(sorted.size(), 2u);
    expectEqual(sorted[0], fromRows(4, 1, {1, 1, 2, 3}));
    expectEqual(sorted[1], fromRows(4, 1, {1, 3, 2, 0}));

    // Columns are sorted independently: 5, 4, 3 is reversed with sources 2, 1, 0, while 0, 2, 1
    // gives sources 0, 2, 1. Row partners do not stay together.
    const auto twoColumns = fromRows(3, 2, {5, 0, 4, 2, 3, 1}).SortColumns();
    expectEqual(twoColumns[0], fromRows(3, 2, {3, 0, 4, 1, 5, 2}));
    expectEqual(twoColumns[1], fromRows(3, 2, {2, 0, 1, 2, 0, 1}));

    // With one row each column has a single element, so nothing moves and the source rows are all
    // zero.
    const auto oneRow = fromRows(1, 3, {3, 1, 2}).SortColumns();
    expectEqual(oneRow[0], fromRows(1, 3, {3, 1, 2}));
    expectEqual(oneRow[1], DoubleFluxMatrix(1, 3));

    FluxMatrix<std::uint64_t> counts(2, 1);
    counts(0, 0) = 9;
    counts(1, 0) = 4;
    const auto sortedCounts = counts.SortColumns();
    EXPECT_EQ(sortedCounts[0](0, 0), 4u);
    EXPECT_EQ(sortedCounts[1](0, 0), 1u);
    EXPECT_EQ(sortedCounts[1](1, 0), 0u);
}

TEST(FluxMatrixTest, EmptyMatricesLoopZeroTimes)
{
    // Zero rows with three columns: the size is 0 while the column count still takes part in the
    // shape checks.
    const DoubleFluxMatrix empty(0, 3);
    DoubleFluxMatrix result(0, 3);
    ElementwiseMultiply(result, empty, empty);
    EXPECT_EQ(empty.SortColumns()[0].size(), 0u);
    // The shape rule also holds when empty: 0 * 5 rows and 3 * 2 columns.
    DoubleFluxMatrix tiled(0, 6);
    Tile(tiled, empty, 5, 2);
    DoubleFluxMatrix t = empty;
    // No element moves, but the two dimensions must still be exchanged.
    t.Transpose();
    EXPECT_EQ(t.rows(), 3u);
    EXPECT_EQ(t.cols(), 0u);
}

TEST(EngineExceptionTest, KeepsMessageUnexpandedWithCodeAndArguments)
{
    // The placeholder stays in what(), and the value to put there travels separately as an
    // argument.
    const EngineException e(2, "Number of columns must be equal %1 - Linspace", "7");
    EXPECT_STREQ(e.what(), "Number of columns must be equal %1 - Linspace");
    EXPECT_EQ(e.Code(), 2);
    ASSERT_EQ(e.Arguments().size(), 1u);
    EXPECT_EQ(e.Arguments()[0], "7");
    const EngineException copy = EngineException(1, "a %1 %2", "x", "y");
    EXPECT_EQ(copy.Arguments(), (std::vector<std::string>{"x", "y"}));
    EXPECT_TRUE(EngineException(3, "m").Arguments().empty());
}

TEST(EngineExceptionTest, ExpandedMessageCarriesTheArguments)
{
    EXPECT_EQ(expandedMessage(EngineException(2, "Number of columns must be equal %1 - Linspace", "7")),
              "Number of columns must be equal 7 - Linspace");
    // Placeholders are matched by number, not by their order in the text, so %2 takes "y" although
    // it comes first. A percent sign without a digit after it is kept.
    EXPECT_EQ(expandedMessage(EngineException(1, "%2 then %1, 100%", "x", "y")), "y then x, 100%");
    // A placeholder whose number exceeds the argument count stays in the text as it is.
    EXPECT_EQ(expandedMessage(EngineException(1, "%1 and %3 stay", "a")), "a and %3 stay");
    EXPECT_EQ(formatEngineNumber(1.0), "1");
    EXPECT_EQ(formatEngineNumber(1.25), "1.25");
}

} // namespace
} // namespace KELMIRO::multiflux
