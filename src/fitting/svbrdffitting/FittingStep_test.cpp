/*
 * Checks two things the parameter maps offer to fitting steps: the error summary computed by rmse
 * and the table of channel names. Each rmse case builds a small error map and compares the
 * returned value and both output arguments.
 */
#include "fitting/svbrdffitting/FittingStep.h"

#include <cmath>
#include <limits>
#include <vector>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

namespace svbrdf_fitting_step_test {

using namespace KELMIRO::fitting::svbrdffitting;
using Data = FittingStep<float>::FittingData;
using Texture = KELMIRO::utils::Texture<float>;

boost::shared_ptr<Texture> errorMap(const std::vector<float>& values)
{
    auto map = boost::make_shared<Texture>(values.size(), 1, 1, 1);
    std::copy(values.begin(), values.end(), map->data());
    return map;
}

TEST(SvbrdfFittingData, RmseCountsOnlyFiniteNonNegativeErrors)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        std::vector<float> errors;
        double rmse, minimum, maximum;
    };
    // Infinite, NaN and negative errors are left out of both the sum and the count: {3, 4, nan}
    // gives sqrt((9 + 16) / 2) = sqrt(12.5). With nothing left to count, the result is -1 and both
    // limits are 0.
    const std::vector<Case> cases{
        {{inf, nan, -1.0f}, -1.0, 0.0, 0.0},
        {{0.0f, 0.0f}, 0.0, 0.0, 0.0},
        {{0.125f, 0.125f, inf, -1.0f}, 0.125, 0.125, 0.125},
        {{3.0f, 4.0f, nan}, std::sqrt(12.5), 3.0, 4.0},
    };
    for (const Case& c : cases) {
        Data data;
        data.error = errorMap(c.errors);
        // Starting at 7, which no case expects, shows that rmse overwrites both outputs.
        double minimum = 7.0, maximum = 7.0;
        EXPECT_DOUBLE_EQ(data.rmse(minimum, maximum), c.rmse);
        EXPECT_DOUBLE_EQ(minimum, c.minimum);
        EXPECT_DOUBLE_EQ(maximum, c.maximum);
    }
    Data empty;
    double minimum = 1.0, maximum = 1.0;
    EXPECT_EQ(empty.rmse(minimum, maximum), -1.0);
    // A default-constructed texture must give the same result as a missing error map.
    empty.error = boost::make_shared<Texture>();
    EXPECT_EQ(empty.rmse(minimum, maximum), -1.0);
    EXPECT_EQ(minimum, 0.0);
}

TEST(SvbrdfFittingData, ChannelTagsNameEveryChannelButStatistics)
{
    EXPECT_EQ(Data::channelTags.size(), 13u);
    // Key 12 is absent although 13 exists, so channel numbers cannot be derived by counting
    // entries.
    EXPECT_EQ(Data::channelTags.count(12), 0u);
    EXPECT_EQ(Data::channelTags.at(7).second, L"F0");
    EXPECT_EQ(Data::channelTags.at(13).first, L"Alpha opacity");
}

} // namespace svbrdf_fitting_step_test
