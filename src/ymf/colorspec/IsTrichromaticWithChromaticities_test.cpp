/*
 * Runs the predicate over a table of small specifications built in memory. Each row picks an
 * observer, a number of response curves and a number of chromaticity points, and makeSpec turns
 * these into a specification. The rows vary the point count around four and the curve count around
 * three, so that each half of the condition is seen to fail alone.
 */
#include "ymf/colorspec/IsTrichromaticWithChromaticities.h"

#include "ymf/colorspec/NonSpectralColorSpec.h"
#include "ymf/colorspec/SpectralProjectionSpec.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace ymf::resource;

// sRGB primaries and D65 white, in that order.
const std::vector<vk::Chromaticity> srgbChromaticities = {
    vk::Chromaticity(0.64f, 0.33f),
    vk::Chromaticity(0.30f, 0.60f),
    vk::Chromaticity(0.15f, 0.06f),
    vk::Chromaticity(0.3127f, 0.3290f),
};

// Sets just the observer, the size of the response and the points; the two-argument constructor
// supplies the default reconstruction.
NonSpectralColorSpec makeSpec(const CIEObserver& observer, int responseSpectra, std::size_t points)
{
    auto canonical = boost::make_shared<CanonicalSpectralProjectionSpec>();
    canonical->observer = observer;
    canonical->spectralResponse.resize(81, responseSpectra);
    auto projection = boost::make_shared<SpectralProjectionSpec>();
    projection->canonical = canonical;
    // The index wraps around after four points, so a count of 5 appends the red primary a second
    // time instead of reading past the end.
    for (std::size_t i = 0; i < points; ++i)
        projection->chromaticities.push_back(srgbChromaticities[i % srgbChromaticities.size()]);
    return NonSpectralColorSpec("custom", projection);
}

TEST(IsTrichromaticWithChromaticitiesTest, NeedsThreeChannelsAndAllFourPoints)
{
    struct Case
    {
        const char* why;
        CIEObserver observer;
        int responseSpectra;
        std::size_t points;
        bool expected;
    };
    // With a CIE observer, zero curves still count as three channels; with an unnamed or unknown
    // observer the number of curves decides.
    const Case cases[] = {
        {"RGB space given by primaries and white point", CIEObserver::CIE1931_2Degree, 0, 4, true},
        {"RGB space given by its matrix to XYZ", CIEObserver::CIE1931_2Degree, 0, 0, false},
        {"other observer, given by chromaticities", CIEObserver::CIE1960_10Degree, 0, 4, true},
        {"white point missing", CIEObserver::CIE1931_2Degree, 0, 3, false},
        {"a point too many", CIEObserver::CIE1931_2Degree, 0, 5, false},
        {"three custom curves with chromaticities", CIEObserver(), 3, 4, true},
        {"one custom curve with chromaticities", CIEObserver(), 1, 4, false},
        {"four custom curves with chromaticities", CIEObserver(), 4, 4, false},
        {"unknown observer name with three curves", CIEObserver(std::wstring(L"Custom")), 3, 4, true},
        {"unknown observer name without curves", CIEObserver(std::wstring(L"Custom")), 0, 4, false},
    };
    for (const Case& c : cases) {
        // All rows share one assertion, so the trace is what tells which row failed.
        SCOPED_TRACE(c.why);
        EXPECT_EQ(isTrichromaticWithChromaticities(makeSpec(c.observer, c.responseSpectra, c.points)), c.expected);
    }
}

} // namespace
