/*
 * Checks a specification whose channels are plain wavelengths: its basic properties, its three
 * kinds of comparison, the file versions that can hold it, and its answer to a request for
 * spectral reconstruction. Most tests build a spec from the same evenly spaced grid and vary one
 * thing at a time, in tables where several cases share the same assertions. Comparisons run
 * against other spectral specs and against a projection with as many channels. The last test
 * depends on who owns the object, because the spec hands out a shared pointer to itself.
 */
#include "ymf/colorspec/SpectralColorSpec.h"

#include "vk/color/SpectrumArray.h"
#include "ymf/colorspec/NonSpectralColorSpec.h"
#include "ymf/colorspec/SpectralProjectionSpec.h"

#include <boost/make_shared.hpp>
#include <boost/smart_ptr/bad_weak_ptr.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace ymf::resource;
using ymf::YmfVersion;

Eigen::VectorXf visible()
{
    // 31 points span 30 intervals, so the step is 300 / 30 = 10 nm and both ends are included.
    return Eigen::VectorXf::LinSpaced(31, 400.0f, 700.0f);
}

TEST(SpectralColorSpecTest, HasOneChannelPerWavelengthInStoredOrder)
{
    // The wavelengths are out of order, so a constructor that sorted them would fail the
    // wavelengthVector() comparison below.
    const std::vector<float> wavelengths = {700.0f, 400.0f, 550.0f};
    const auto spec = makeSpectralColorSpec(wavelengths, "spectral");
    const auto fromEigen = makeSpectralColorSpec(visible(), "measured");

    EXPECT_EQ(spec->getName(), "spectral");
    EXPECT_EQ(spec->channelCount(), 3u);
    EXPECT_EQ(dynamic_cast<const SpectralColorSpec&>(*spec).wavelengthVector(), wavelengths);
    EXPECT_EQ(fromEigen->channelCount(), 31u);
    EXPECT_TRUE(spec->isValid());
    EXPECT_TRUE(spec->isSpectral());
    EXPECT_TRUE(spec->hasSpectralReconstruction(true));
    EXPECT_FALSE(dynamic_cast<const SpectralColorSpec&>(*spec).allowsNegativeValues());
}

TEST(SpectralColorSpecTest, WithoutWavelengthsIsInvalidButEqualToAnotherEmptyOne)
{
    // Each of the two constructors gets an empty input here, one an Eigen vector and the other a
    // std::vector.
    const SpectralColorSpec empty("spectral", Eigen::VectorXf());
    const SpectralColorSpec other("other", std::vector<float>());

    EXPECT_FALSE(empty.isValid());
    EXPECT_EQ(empty.channelCount(), 0u);
    EXPECT_TRUE(empty.isEqual(other));
    EXPECT_TRUE(empty.isFuzzyEqual(other));
}

TEST(SpectralColorSpecTest, ComparesWavelengthsExactlyOrWithinTolerance)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Eigen::VectorXf base = visible();
    Eigen::VectorXf withNaN = base;
    withNaN[3] = nan;
    struct Case
    {
        const char* why;
        Eigen::VectorXf other;
        bool equal;
        bool fuzzyEqual;
    };
    // Scaling by 1 + 1e-6 gives a squared distance of about 1e-12 of the squared norm, under the
    // 1e-10 limit. Scaling by 1 + 1e-4 gives about 1e-8, which is over it.
    const Case cases[] = {
        {"identical", base, true, true},
        {"relative 1e-6 everywhere", base * (1.0f + 1e-6f), false, true},
        {"relative 1e-4 everywhere", base * (1.0f + 1e-4f), false, false},
        {"one wavelength fewer", base.head(30), false, false},
        {"a NaN", withNaN, false, false},
    };
    const SpectralColorSpec spec("spectral", base);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const SpectralColorSpec other("other", c.other);
        EXPECT_EQ(spec.isEqual(other), c.equal);
        EXPECT_EQ(spec.isEquivalent(other), c.equal);
        EXPECT_EQ(spec.isFuzzyEqual(other), c.fuzzyEqual);
        // The tolerance refers to the smaller of the two norms, so swapping the operands must not
        // change the answer.
        EXPECT_EQ(other.isFuzzyEqual(spec), c.fuzzyEqual);
    }
    // Even identical contents compare unequal once they hold a NaN, because the comparison goes by
    // value and not by bits.
    EXPECT_FALSE(SpectralColorSpec("spectral", withNaN).isEqual(SpectralColorSpec("spectral", withNaN)));
}

TEST(SpectralColorSpecTest, NeverEqualsANonSpectralSpec)
{
    auto canonical = boost::make_shared<CanonicalSpectralProjectionSpec>();
    canonical->observer = CIEObserver::CIE1931_2Degree;
    auto projection = boost::make_shared<SpectralProjectionSpec>();
    projection->canonical = canonical;
    // Three channels, like three wavelengths: only the kind tells them apart.
    const NonSpectralColorSpec nonSpectral("custom", projection);
    const SpectralColorSpec spec("spectral", Eigen::VectorXf::LinSpaced(3, 400.0f, 700.0f));

    EXPECT_FALSE(spec.isEqual(nonSpectral));
    EXPECT_FALSE(spec.isEquivalent(nonSpectral));
    EXPECT_FALSE(spec.isFuzzyEqual(nonSpectral));
}

TEST(SpectralColorSpecTest, IsSupportedFromVersion161On)
{
    struct Case
    {
        YmfVersion version;
        bool supported;
    };
    // 0.9.9 has a higher minor and revision than 1.6.1 but a lower major, and 1.9.0 has a lower
    // revision but a higher minor. A comparison that did not go from major to revision would get
    // one of them wrong.
    const Case cases[] = {
        {{1, 6, 0}, false},
        {{0, 9, 9}, false},
        {{1, 6, 1}, true},
        {{1, 9, 0}, true},
    };
    const SpectralColorSpec spec("spectral", visible());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.version.major) + "." + std::to_string(c.version.minor) + "." +
                     std::to_string(c.version.revision));
        // The marker text shows whether a supported version leaves the caller's string alone. The
        // null pointer below checks that the reason is optional.
        std::wstring reason = L"untouched";
        EXPECT_EQ(spec.isSupportedByVersion(c.version, &reason), c.supported);
        EXPECT_EQ(spec.isSupportedByVersion(c.version, nullptr), c.supported);
        if (c.supported) {
            EXPECT_EQ(reason, L"untouched");
        }
    }

    std::wstring reason;
    spec.isSupportedByVersion({1, 6, 0}, &reason);
    EXPECT_EQ(reason, L"Ymf 1.6.0 does not support spectral color specs (requires version 1.6.1).");
}

TEST(SpectralColorSpecTest, MinimumVersionIs161)
{
    const SpectralColorSpec spec("spectral", visible());
    YmfVersion version;

    EXPECT_TRUE(spec.minimumVersion(version));
    EXPECT_EQ(version, (YmfVersion{1, 6, 1}));
    EXPECT_EQ(spec.requiredFileVersion(), (YmfVersion{1, 6, 1}));
    EXPECT_EQ(SpectralColorSpec::minimumFileVersion(), (YmfVersion{1, 6, 1}));
}

TEST(SpectralColorSpecTest, NeedsNoReconstructionAndReturnsItself)
{
    const auto spec = boost::make_shared<const SpectralColorSpec>("spectral", visible());
    vk::SpectrumArray examples;
    examples.resize(31, 2);

    // This compares pointers, so an equal copy would not pass. Neither the examples, the mode nor
    // the force flag may change the result.
    EXPECT_EQ(spec->withSpectralReconstruction(examples, 1, true), spec);
    EXPECT_EQ(spec->withSpectralReconstruction(vk::SpectrumArray(), 1, false), spec);

    // Returning itself needs the shared pointer that owns it.
    const SpectralColorSpec unowned("spectral", visible());
    EXPECT_THROW(unowned.withSpectralReconstruction(vk::SpectrumArray(), 1, false), boost::bad_weak_ptr);
}

} // namespace
