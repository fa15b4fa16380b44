/*
 * Covers construction, validity and the question whether a spectral reconstruction exists, using
 * hand-built projections. The helpers set array sizes but no meaningful values, since these tests
 * depend on counts, flags and pointers. Derived data such as the linear transform stays unset,
 * which the validity test makes use of.
 */
#include "ymf/colorspec/NonSpectralColorSpec.h"

#include "ymf/colorspec/SpectralProjectionSpec.h"
#include "ymf/colorspec/SpectralReconstructionSpec.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using namespace ymf::resource;
using ymf::YmfVersion;

// Gives 31 wavelengths and the wanted number of spectra; a count of 0 stands for a missing matrix
// or definition.
vk::SpectrumArray spectra(int count)
{
    vk::SpectrumArray array;
    array.resize(31, count);
    return array;
}

// Fills the weighted response directly and leaves both transforms of the projection empty.
boost::shared_ptr<const SpectralProjectionSpec> makeProjection(int weightedSpectra)
{
    auto canonical = boost::make_shared<CanonicalSpectralProjectionSpec>();
    canonical->observer = CIEObserver::CIE1931_2Degree;
    canonical->weightedResponse = spectra(weightedSpectra);
    auto projection = boost::make_shared<SpectralProjectionSpec>();
    projection->canonical = canonical;
    return projection;
}

TEST(NonSpectralColorSpecTest, RefusesAMissingProjectionOrReconstruction)
{
    const auto projection = makeProjection(3);
    // A default-constructed projection has no canonical projection, which the constructor checks
    // separately from a null projection.
    const auto withoutCanonical = boost::make_shared<const SpectralProjectionSpec>();
    const auto reconstruction = defaultSpectralReconstruction();

    EXPECT_THROW(NonSpectralColorSpec("custom", nullptr, reconstruction), std::invalid_argument);
    EXPECT_THROW(NonSpectralColorSpec("custom", withoutCanonical, reconstruction), std::invalid_argument);
    EXPECT_THROW(NonSpectralColorSpec("custom", projection, nullptr), std::invalid_argument);
    // The two-argument constructor delegates to the other one, so the same check applies.
    EXPECT_THROW(NonSpectralColorSpec("custom", nullptr), std::invalid_argument);
}

TEST(NonSpectralColorSpecTest, WithoutReconstructionSharesTheEmptyDefault)
{
    const NonSpectralColorSpec spec("custom", makeProjection(3));

    // Compares pointers: the default is one shared object, not a fresh empty one for each
    // specification.
    EXPECT_EQ(spec.getReconstruction(), defaultSpectralReconstruction());
    EXPECT_EQ(spec.getReconstruction()->toSpectralMatrix.spectrumCount(), 0);
    EXPECT_FALSE(spec.getReconstruction()->builtWithoutExamples);
    EXPECT_EQ(spec.getName(), "custom");
    EXPECT_EQ(spec.channelCount(), 3u);
    EXPECT_FALSE(spec.isSpectral());
    EXPECT_EQ(spec.requiredFileVersion(), (YmfVersion{1, 0, 0}));
}

TEST(NonSpectralColorSpecTest, IsNotValidWithoutWeightedResponseOrTransforms)
{
    // The projection's own derivation sets the weighted response and the
    // transforms; without them the channels have no defined meaning.
    EXPECT_FALSE(NonSpectralColorSpec("custom", makeProjection(0)).isValid());
    // Three weighted curves satisfy the first condition, so here it is the missing transforms that
    // make it invalid.
    EXPECT_FALSE(NonSpectralColorSpec("custom", makeProjection(3)).isValid());
}

TEST(NonSpectralColorSpecTest, HasSpectralReconstructionFromMatrixOrWhenNothingIsToReconstruct)
{
    struct Case
    {
        const char* why;
        int matrixSpectra;
        bool builtWithoutExamples;
        int weightedSpectra;
        bool fromExampleSpectra;
        bool expected;
    };
    // The last row passes although its matrix was built without examples: the matrix is rejected,
    // but with zero weighted curves the fallback returns true. The fourth row differs from the
    // fifth only in having three such curves, and so fails.
    const Case cases[] = {
        {"matrix from examples", 3, false, 3, true, true},
        {"matrix without examples, any will do", 3, true, 3, false, true},
        {"matrix without examples, examples asked for", 3, true, 3, true, false},
        {"no matrix for a spectral definition", 0, false, 3, false, false},
        {"no matrix, no spectral definition", 0, false, 0, false, true},
        {"matrix without examples, no spectral definition", 3, true, 0, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // The flag goes in with the matrix, so each row sets both independently of the
        // projection's curves.
        const NonSpectralColorSpec spec(
            "custom", makeProjection(c.weightedSpectra),
            boost::make_shared<const SpectralReconstructionSpec>(spectra(c.matrixSpectra), c.builtWithoutExamples));
        EXPECT_EQ(spec.hasSpectralReconstruction(c.fromExampleSpectra), c.expected);
    }
}

} // namespace
