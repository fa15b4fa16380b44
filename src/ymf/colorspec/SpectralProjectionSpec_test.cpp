#include "ymf/colorspec/SpectralProjectionSpec.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <string>

namespace {

using namespace ymf::resource;

boost::shared_ptr<const CanonicalSpectralProjectionSpec> makeCanonical(const CIEObserver& observer, int responseSpectra)
{
    auto canonical = boost::make_shared<CanonicalSpectralProjectionSpec>();
    canonical->observer = observer;
    canonical->spectralResponse.resize(4, responseSpectra);
    return canonical;
}

TEST(SpectralProjectionSpecTest, ChannelCountComesFromTheObserverOrElseFromTheResponse)
{
    struct Case
    {
        const char* why;
        CIEObserver observer;
        int responseSpectra;
        std::size_t channels;
    };
    const Case cases[] = {
        {"CIE 1931 observer", CIEObserver::CIE1931_2Degree, 0, 3},
        {"CIE 2006 observer ignores a response", CIEObserver::CIE2006, 5, 3},
        {"no observer: one curve", CIEObserver(), 1, 1},
        {"no observer: six curves", CIEObserver(), 6, 6},
        {"no observer, no curves", CIEObserver(), 0, 0},
        {"unknown observer name counts its curves", CIEObserver(std::wstring(L"CIE1964_10Degree")), 2, 2},
        {"unknown observer name without curves", CIEObserver(std::wstring(L"Custom")), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const auto canonical = makeCanonical(c.observer, c.responseSpectra);
        EXPECT_EQ(canonical->channelCount(), c.channels);

        SpectralProjectionSpec projection;
        projection.canonical = canonical;
        EXPECT_EQ(projection.channelCount(), c.channels);
    }
}

TEST(SpectralProjectionSpecTest, ProjectionWithoutCanonicalHasNoChannels)
{
    SpectralProjectionSpec projection;
    projection.chromaticities.assign(4, vk::Chromaticity(0.3f, 0.3f));

    EXPECT_EQ(projection.channelCount(), 0u);
    EXPECT_FALSE(projection.hasChromaticities());
}

} // namespace
