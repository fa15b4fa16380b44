/*
 * Runs a table of grid pairs through CommonWavelengths and checks both subset flags and the common
 * grid, then that getCommonWavelengths gives the same grid. Grids are compared exactly, so the
 * table also fixes which of two nearly equal grids is returned.
 */
#include "vk/color/CommonWavelengths.h"

#include "vk/color/Resampling.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

Eigen::VectorXf grid(std::vector<float> values)
{
    // The map only views the parameter's storage; converting it to the returned VectorXf copies
    // the values before that storage goes away.
    return Eigen::Map<Eigen::VectorXf>(values.data(), static_cast<Eigen::Index>(values.size()));
}

std::vector<float> list(const Eigen::VectorXf& v)
{
    return std::vector<float>(v.data(), v.data() + v.size());
}

TEST(CommonWavelengths, SubsetsAndTheCommonGrid)
{
    const Eigen::VectorXf by10 = vk::getRegularWavelengths(400.0f, 700.0f, 10.0f);
    const Eigen::VectorXf by5 = vk::getRegularWavelengths(360.0f, 830.0f, 5.0f);
    struct Case
    {
        const char* why;
        Eigen::VectorXf first;
        Eigen::VectorXf second;
        std::optional<float> step;
        bool firstInSecond;
        bool secondInFirst;
        std::vector<float> common;
    };
    // In the interleaved case the overlap is 405 to 440 and the mean spacings are 10 and 20, so
    // steps of 20 give 405 and 425, and 445 would lie outside. The lone 500 leaves an overlap of
    // zero length, which gives just that wavelength.
    const Case cases[] = {
        {"coarse grid inside a fine one", by10, by5, {}, true, false, list(by10)},
        {"the same the other way round", by5, by10, {}, false, true, list(by10)},
        {"equal grids", grid({400, 500}), grid({400, 500}), {}, true, true, {400, 500}},
        {"within a thousandth of a nanometre", grid({400.0004f, 500}), grid({400, 500}), {}, true, true, {400.0004f, 500}},
        {"interleaved: the coarser spacing over the overlap", grid({400, 410, 420, 430, 440}), grid({405, 425, 445}), {},
         false, false, {405, 425}},
        {"a single wavelength inside the other's range", grid({500}), grid({400, 600}), {}, false, false, {500}},
        {"with a step: regular over the overlap", grid({400, 420, 440}), grid({410, 430, 450}), 10.0f, false, false,
         {410, 420, 430, 440}},
        {"no overlap", grid({400, 410}), grid({500, 510}), {}, false, false, {}},
        {"an empty grid", Eigen::VectorXf(), grid({400}), {}, true, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const vk::CommonWavelengths common(c.first, c.second, c.step);
        EXPECT_EQ(common.firstIsSubsetOfSecond(), c.firstInSecond);
        EXPECT_EQ(common.secondIsSubsetOfFirst(), c.secondInFirst);
        EXPECT_EQ(list(common.wavelengths()), c.common);
        EXPECT_EQ(list(vk::getCommonWavelengths(c.first, c.second, c.step)), c.common);
    }
}

} // namespace
