/*
 * Builds rows of polar angles that follow the given edges through refraction and then fill the gap
 * up to 90 degrees. Both AddAngles functions first call refractedGridAngles and hand back their
 * input when it yields nothing. They differ in the filling: one walks from a decade in a given
 * step, the other lets Linspace divide the remaining range. Input that does not fit is reported by
 * an EngineException.
 */
#include "multiflux/AngleGrids.h"

#include "multiflux/EngineException.h"

#include <cmath>
#include <numbers>
#include <optional>
#include <string>

namespace KELMIRO::multiflux {

namespace {

// The outside edges refracted into the layer, or nothing when the two
// indices are not ordered (n equal to 1, or NaN).
std::optional<FluxMatrix<double>> refractedGridAngles(const FluxMatrix<double>& angles, double n)
{
    FluxMatrix<double> indices(2, 1);
    indices[0] = n;
    indices[1] = 1.0;
    // Sorting puts the smaller index in s0, so for positive n the ratio s0 / s1 stays below 1 and
    // asin keeps a valid argument on either side of index 1. With n = 1.5, an edge at 30 gives
    // asin(0.5 / 1.5) = 19.47.
    const auto sorted = indices.SortColumns()[0];
    const double s0 = sorted[0];
    const double s1 = sorted[1];
    if (!(s1 > s0))
        return std::nullopt;
    constexpr double toRadians = std::numbers::pi / 180.0;
    constexpr double toDegrees = 180.0 / std::numbers::pi;
    FluxMatrix<double> refracted(1, angles.size());
    for (std::uint64_t k = 0; k < angles.size(); ++k)
        refracted[k] = std::asin(std::sin(angles[k] * toRadians) * s0 / s1) * toDegrees;
    return refracted;
}

} // namespace

FluxMatrix<double> AddAnglesForOneLayer(const FluxMatrix<double>& angles, double n, double step)
{
    auto refracted = refractedGridAngles(angles, n);
    if (!refracted)
        return angles;
    const std::uint64_t m = refracted->size();
    // Without a finite last edge there is no decade to start from.
    const double last = m > 0 ? (*refracted)[m - 1] : std::nan("");
    // Must come before the cast below, since converting NaN to an integer is undefined.
    if (!std::isfinite(last) || last >= 90.0)
        throw EngineException(EngineException::ShapeMismatch, "AddAnglesForOneLayer not initialized properly");
    // For last = 41.81 the decade is 4 and 5 edges are added, 50 to 90 in steps of 10.
    const double decade = std::floor(last / 10.0);
    const auto added = static_cast<std::uint64_t>(9.0 - decade);

    FluxMatrix<double> result(1, m + added);
    for (std::uint64_t k = 0; k < m; ++k)
        result[k] = (*refracted)[k];
    double angle = 10.0 * decade;
    for (std::uint64_t k = 0; k < added; ++k) {
        angle += step;
        result[m + k] = angle;
    }
    // The number of added edges assumes steps of 10, so another step misses 90: from 40, five
    // steps of 5 end at 65.
    if (angle != 90.0)
        throw EngineException(EngineException::ShapeMismatch, "AddAnglesForOneLayer not initialized properly");
    return result;
}

void Linspace(FluxMatrix<double>& values, double v, std::uint64_t count)
{
    if (values.rows() != 1)
        throw EngineException(EngineException::ShapeMismatch, "Number of rows must be equal 1 - Linspace");
    if (count + 1 != values.cols())
        throw EngineException(EngineException::ShapeMismatch, "Number of columns must be equal %1 - Linspace",
                              std::to_string(count + 1));
    // count is the number of intervals, not of values: v = 60 and count = 3 give a delta of 10 and
    // the values 60, 70, 80, 90.
    const double delta = (90.0 - v) / static_cast<double>(count);
    for (std::uint64_t i = 0; i <= count; ++i)
        values[i] = static_cast<double>(i) * delta + v;
}

FluxMatrix<double> AddAnglesForOneLayerByCount(const FluxMatrix<double>& angles, double n, std::uint64_t count)
{
    const std::uint64_t m = angles.size();
    // Checked before any row is built: with fewer slots than edges the
    // refracted edges would not fit.
    if (m == 0 || count < m)
        throw EngineException(EngineException::ShapeMismatch,
                              "Number of angles must not exceed the count - AddAnglesForOneLayerByCount");
    // The count has been checked by now, so a count that is too small throws even for n equal to
    // 1. The row returned here keeps its m entries, even if count is larger.
    auto refracted = refractedGridAngles(angles, n);
    if (!refracted)
        return angles;

    FluxMatrix<std::uint64_t> lengths(2, 1);
    lengths[0] = count;
    lengths[1] = m;
    const auto sortedLengths = lengths.SortColumns()[0];
    // Larger minus smaller length; after the check above this is count - m, the number of edges to
    // add.
    const std::uint64_t d = sortedLengths[1] - sortedLengths[0];

    FluxMatrix<double> result(1, count);
    for (std::uint64_t k = 0; k < m; ++k)
        result[k] = (*refracted)[k];
    const double v = (*refracted)[m - 1];
    FluxMatrix<double> filled(1, count - m + 1);
    Linspace(filled, v, d);
    // filled[0] repeats the last refracted edge, so copying starts at filled[1]. With count = 14
    // and m = 9, filled has 6 values and 5 are used. With count equal to m nothing is copied.
    for (std::uint64_t k = m; k < count; ++k)
        result[k] = filled[k - m + 1];
    return result;
}

} // namespace KELMIRO::multiflux
