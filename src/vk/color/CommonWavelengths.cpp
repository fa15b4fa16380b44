/*
 * Relates two wavelength grids and picks one on which both can be compared. The constructor does
 * the work on sorted copies: the subset flags come first, so they are set even when it returns
 * early with an empty common grid, then the overlap, then the choice of grid.
 */
#include "vk/color/CommonWavelengths.h"

#include "vk/color/Resampling.h"

#include <algorithm>
#include <vector>

namespace vk {

namespace {

constexpr float sameWavelength = 1e-3f;

// The binary search in gridContains and the use of front and back as minimum and maximum both need
// sorted values.
std::vector<float> sortedGrid(const Eigen::VectorXf& grid)
{
    std::vector<float> values(grid.data(), grid.data() + grid.size());
    std::sort(values.begin(), values.end());
    return values;
}

bool gridContains(const std::vector<float>& grid, float lambda)
{
    const auto at = std::lower_bound(grid.begin(), grid.end(), lambda - sameWavelength);
    return at != grid.end() && *at <= lambda + sameWavelength;
}

float meanGridSpacing(const std::vector<float>& grid)
{
    return grid.size() < 2 ? 0.0f : (grid.back() - grid.front()) / float(grid.size() - 1);
}

bool isSubgrid(const std::vector<float>& part, const std::vector<float>& whole)
{
    return std::all_of(part.begin(), part.end(), [&](float lambda) { return gridContains(whole, lambda); });
}

} // namespace

CommonWavelengths::CommonWavelengths(const Eigen::VectorXf& first, const Eigen::VectorXf& second,
                                     std::optional<float> step)
{
    const std::vector<float> a = sortedGrid(first);
    const std::vector<float> b = sortedGrid(second);
    firstInSecond = isSubgrid(a, b);
    secondInFirst = isSubgrid(b, a);
    if (a.empty() || b.empty())
        return;
    const float low = std::max(a.front(), b.front());
    const float high = std::min(a.back(), b.back());
    if (low > high + sameWavelength)
        return;

    if (step) {
        // Grids that barely miss each other can leave low above high by up to the tolerance; the
        // maximum keeps the range from running backwards.
        common = getRegularWavelengths(low, std::max(low, high), *step);
        return;
    }
    if (firstInSecond) {
        common = first;
        return;
    }
    if (secondInFirst) {
        common = second;
        return;
    }
    // Neither grid is finer than the coarser of the two over the overlap.
    const float spacing = std::max(meanGridSpacing(a), meanGridSpacing(b));
    // Grids 400, 410 and 410, 420 meet only at 410: low equals high, and that one wavelength is
    // the common grid.
    common = spacing > 0.0f && high > low ? getRegularWavelengths(low, high, spacing) : Eigen::VectorXf::Constant(1, low);
}

Eigen::VectorXf getCommonWavelengths(const Eigen::VectorXf& first, const Eigen::VectorXf& second,
                                     std::optional<float> step)
{
    return CommonWavelengths(first, second, step).wavelengths();
}

} // namespace vk
