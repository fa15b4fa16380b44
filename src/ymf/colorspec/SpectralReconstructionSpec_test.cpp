/*
 * Checks derivation, lookup, comparison, version support and storage of reconstructions. Matrices
 * made by hand serve where only the bookkeeping matters, and real derivations where the numbers
 * do. For the derived ones the shared check closes the loop: channels turned into spectra and
 * projected again must come back unchanged. The storage test reopens its temporary file between
 * writing and reading.
 */
#include "ymf/colorspec/SpectralReconstructionSpec.h"

#include "vk/color/CIETables.h"
#include "vk/color/IntegrationMatrix.h"
#include "vk/color/MatrixColorTransform.h"
#include "vk/color/Resampling.h"
#include "ymf/colorspec/SpectralProjectionSpec.h"
#include "ymf/nodes/YmfColorSpecNode.h"
#include "ymf/nodes/testing/TemporaryYmfFile.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using namespace ymf::resource;
using ymf::YmfColorSpecNode;
using ymf::YmfVersion;

// `count` identical constant spectra. The 31 samples have to match the grid assigned below: (700 -
// 400) / 10 + 1, both ends included. Being all alike, the spectra cannot tell channels apart, so
// they suit tests of counts, comparison and storage but not of reconstruction.
vk::SpectrumArray flatSpectra(int count, float value = 0.5f)
{
    vk::SpectrumArray array;
    array.resize(31, count);
    array.wavelengths() = vk::getRegularWavelengths(400.0f, 700.0f, 10.0f);
    array.values().setConstant(value);
    return array;
}

// The matrix has one row per input channel and three columns for the outputs. With 4 channels the
// identity is 4 x 3 and its last row is zero, so the fourth input counts as a channel but adds
// nothing. The scale makes two transforms of the same shape differ.
std::shared_ptr<const vk::ColorTransform> fromChannels(Eigen::Index channels, float scale = 1.0f)
{
    return std::make_shared<vk::MatrixColorTransform>(vk::TransformMatrix::Identity(channels, 3) * scale);
}

// The CIE 1931 observer weighted by D65: three channels, not standard.
boost::shared_ptr<const CanonicalSpectralProjectionSpec> underD65()
{
    return boost::make_shared<const CanonicalSpectralProjectionSpec>(
        CIEObserver::CIE1931_2Degree, std::vector<float>(), vk::SpectrumArray(), TristimulusMethod::Default,
        CIEIlluminant::D65, vk::Spectrum(), Eigen::VectorXf());
}

// The reconstruction's spectra, projected again, give back the channels.
void expectReproducesChannels(const CanonicalSpectralProjectionSpec& canonical, const SpectralReconstructionSpec& r)
{
    // The curves are brought onto the grid of the spectra first, since the product below sums over
    // wavelengths and needs the same samples in both factors.
    const vk::SpectrumArray w = vk::resampled(canonical.weightedResponse, r.toSpectralMatrix.wavelengths());
    const Eigen::MatrixXf p = canonical.normalizedProjectionMatrix(vk::rectangularIntegrationMatrix(w));
    // Rows of the values are spectra and columns of p are channels, so entry (i, k) is what
    // channel k measures of spectrum i. That has to be 1 for i = k and 0 otherwise; channel values
    // c then give c * values * p = c.
    const Eigen::MatrixXf sp = r.toSpectralMatrix.values() * p;
    EXPECT_TRUE(sp.isIdentity(1e-3f)) << sp;
}

TEST(SpectralReconstructionSpec, DerivedForTheStandardProjectionWithoutExamplesOrDirectTransforms)
{
    const auto& standard = standardSpectralReconstruction();
    // Compares the pointers, so the second call has to hand out the same object and not merely an
    // equal one.
    EXPECT_EQ(standard, standardSpectralReconstruction());
    EXPECT_TRUE(standard->builtWithoutExamples);
    EXPECT_TRUE(standard->directTransforms.empty());
    ASSERT_EQ(standard->toSpectralMatrix.spectrumCount(), 3);
    // The built-in examples' grid, 380 to 730 nm by 10 nm.
    EXPECT_EQ(standard->toSpectralMatrix.wavelengths(), vk::getRegularWavelengths(380.0f, 730.0f, 10.0f));
    expectReproducesChannels(*standardCanonicalProjection(), *standard);

    // Without spectra nothing was derived, so the flag stays false as well.
    EXPECT_EQ(defaultSpectralReconstruction()->toSpectralMatrix.spectrumCount(), 0);
    EXPECT_FALSE(defaultSpectralReconstruction()->builtWithoutExamples);
}

TEST(SpectralReconstructionSpec, NonStandardTrichromaticProjectionsGetADirectTransformToXYZ)
{
    const auto canonical = underD65();
    const auto r = deriveSpectralReconstruction(canonical, vk::SpectrumArray(), 1);
    ASSERT_EQ(r->directTransforms.size(), 1u);
    const auto toXYZ = r->findDirectTransform(standardCanonicalProjection());
    ASSERT_TRUE(toXYZ);
    vk::MatrixT<float, 3, 3> m;
    ASSERT_TRUE(toXYZ->getMatrix(m));
    // Feeding (1, 1, 1) through the matrix and adding the three results sums all nine entries, so
    // this says that equal channel values of 1 give XYZ components adding up to 3.
    EXPECT_NEAR(m.sum(), 3.0f, 1e-4f);
    // XYZ under D65 and XYZ under equal energy are near enough for the matrix
    // to be close to a diagonal one.
    EXPECT_GT(m.diagonal().minCoeff(), 0.5f);
    expectReproducesChannels(*canonical, *r);

    // A normalisation target goes to XYZ components adding up to 3.
    const auto normalized = makeCanonicalProjectionForWhitePoint(
        CIEObserver::CIE1931_2Degree, {}, TristimulusMethod::Default, CIEIlluminant::D65, vk::Chromaticity(0.3127f, 0.3290f));
    const auto rn = deriveSpectralReconstruction(normalized, vk::SpectrumArray(), 1);
    ASSERT_TRUE(rn->findDirectTransform(standardCanonicalProjection())->getMatrix(m));
    // Here the entry sum would be the wrong measure: the vector that has to reach a total of 3 is
    // the normalisation target, not (1, 1, 1), so it is multiplied in before summing.
    EXPECT_NEAR((m * Eigen::Vector3f(normalized->illuminantNormalization)).sum(), 3.0f, 1e-4f);

    const auto examples = deriveSpectralReconstruction(canonical, vk::resampled(vk::getTessaronClassic(),
                                                                                 vk::getRegularWavelengths(400, 700, 5)), 1);
    EXPECT_FALSE(examples->builtWithoutExamples);
    // The result takes over the 5 nm grid of the examples instead of the built-in 380 to 730 nm
    // one.
    EXPECT_EQ(examples->toSpectralMatrix.wavelengths(), vk::getRegularWavelengths(400, 700, 5));
    expectReproducesChannels(*canonical, *examples);
}

TEST(SpectralReconstructionSpec, RefusesModesOutsideZeroToFive)
{
    // The nearest values outside the range on either side; the loop below includes both ends, 0
    // and 5.
    for (int mode : {-1, 6})
        EXPECT_THROW(deriveSpectralReconstruction(standardCanonicalProjection(), vk::SpectrumArray(), mode),
                     std::invalid_argument);
    // An empty example array alone does not set the flag: with these modes it stays false, whereas
    // the standard reconstruction carries it.
    for (int mode : {0, 2, 5})
        EXPECT_FALSE(deriveSpectralReconstruction(standardCanonicalProjection(), vk::SpectrumArray(), mode)
                         ->builtWithoutExamples);
}

TEST(SpectralReconstructionSpec, DirectTransformsAreFoundUnderFuzzyEquivalentKeys)
{
    SpectralReconstructionSpec r;
    const auto first = fromChannels(3, 1.0f);
    const auto second = fromChannels(3, 2.0f);
    r.addDirectTransform(standardCanonicalProjection(), first, false);
    // A separately made but equivalent key finds the entry.
    const auto sameMeaning = makeCanonicalProjectionForObserver(0);
    // Guards the premise of the test: with one shared pointer the lookup would succeed by identity
    // and the fuzzy comparison would go untested.
    ASSERT_NE(sameMeaning, standardCanonicalProjection());
    EXPECT_EQ(r.findDirectTransform(sameMeaning), first);

    // Without replace the first entry wins. With it the transform is exchanged under the
    // equivalent key, so the map still holds one entry afterwards.
    r.addDirectTransform(sameMeaning, second, false);
    EXPECT_EQ(r.findDirectTransform(standardCanonicalProjection()), first);
    r.addDirectTransform(sameMeaning, second, true);
    EXPECT_EQ(r.findDirectTransform(standardCanonicalProjection()), second);
    EXPECT_EQ(r.directTransforms.size(), 1u);

    // Even with replace an empty transform enters no key, so the lookup below fails for want of an
    // entry and not because it finds an empty one.
    r.addDirectTransform(underD65(), nullptr, true);
    EXPECT_EQ(r.directTransforms.size(), 1u);
    EXPECT_FALSE(r.findDirectTransform(underD65()));
}

TEST(SpectralReconstructionSpec, ChannelCountCompatibilityAndVersionCheck)
{
    const YmfVersion version{1, 9, 0};
    std::wstring reason;
    EXPECT_TRUE(SpectralReconstructionSpec().isCompatibleWithChannelCount(3));

    SpectralReconstructionSpec four(flatSpectra(4), false);
    EXPECT_FALSE(four.isCompatibleWithChannelCount(3));
    // Four spectra alone pass the version check. It fails only once a direct transform is added,
    // as the limit concerns those and not the matrix.
    EXPECT_TRUE(four.isSupportedByVersion(version, &reason));
    four.addDirectTransform(standardCanonicalProjection(), fromChannels(4), true);
    EXPECT_FALSE(four.isSupportedByVersion(version, &reason));
    EXPECT_EQ(reason, L"Ymf 1.9.0 does not support direct transform maps for non-trichromatic color spaces.");

    SpectralReconstructionSpec three(flatSpectra(3), false);
    three.addDirectTransform(standardCanonicalProjection(), fromChannels(3), true);
    EXPECT_TRUE(three.isCompatibleWithChannelCount(3));
    EXPECT_TRUE(three.isSupportedByVersion(version, &reason));

    // There is no matrix here, so the refusal can come only from the four inputs of the transform.
    SpectralReconstructionSpec fourInputs;
    fourInputs.addDirectTransform(standardCanonicalProjection(), fromChannels(4), true);
    EXPECT_FALSE(fourInputs.isCompatibleWithChannelCount(3));
}

TEST(SpectralReconstructionSpec, MatricesBuiltWithoutExamplesAreNotCompared)
{
    const SpectralReconstructionSpec a(flatSpectra(3, 0.5f), true);
    // 0.5 against 0.7 is far more than a rounding difference, so the two can only be equal because
    // their matrices are skipped.
    const SpectralReconstructionSpec b(flatSpectra(3, 0.7f), true);
    EXPECT_TRUE(a.isEqual(b));
    EXPECT_TRUE(a.isEquivalent(b));

    const SpectralReconstructionSpec fromExamples(flatSpectra(3, 0.5f), false);
    // One flagged side is not enough to skip the matrices: only b is flagged, and 0.5 against 0.7
    // still counts. The next check shows that the flag itself is not compared, as equal matrices
    // with different flags are equal.
    EXPECT_FALSE(fromExamples.isEqual(b));
    EXPECT_TRUE(fromExamples.isEqual(SpectralReconstructionSpec(flatSpectra(3, 0.5f), true)));

    SpectralReconstructionSpec withTransform(flatSpectra(3, 0.5f), true);
    withTransform.addDirectTransform(standardCanonicalProjection(), fromChannels(3), true);
    EXPECT_FALSE(a.isEqual(withTransform));
    // The matrices differ (0.5 against 0.9) but both are flagged, so the transforms decide. Key
    // and transform are separate objects from those above, which shows that they are compared by
    // meaning and not by pointer.
    SpectralReconstructionSpec sameTransform(flatSpectra(3, 0.9f), true);
    sameTransform.addDirectTransform(makeCanonicalProjectionForObserver(0), fromChannels(3), true);
    EXPECT_TRUE(withTransform.isEqual(sameTransform));
    SpectralReconstructionSpec otherTransform(flatSpectra(3, 0.9f), true);
    otherTransform.addDirectTransform(standardCanonicalProjection(), fromChannels(3, 2.0f), true);
    EXPECT_FALSE(withTransform.isEquivalent(otherTransform));
}

TEST(SpectralReconstructionStorage, OnlyMatricesFromExamplesAreWrittenAndReadBack)
{
    ymf::node_testing::TemporaryYmfFile file;
    YmfColorSpecNode* node = file.root().createChild<YmfColorSpecNode>("custom", false);

    // A node without a matrix is no failure and gives an object without spectra; only a null node,
    // tried below, gives an empty pointer.
    const auto empty = readSpectralReconstruction(node);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->toSpectralMatrix.spectrumCount(), 0);
    // Both writes report success although neither stores anything: the first has no matrix, the
    // second was built without examples. The lookup after them confirms that the node stayed bare.
    EXPECT_TRUE(empty->write(node, false));
    EXPECT_TRUE(standardSpectralReconstruction()->write(node, false));
    EXPECT_EQ(node->findToSpectralMatrix(), nullptr);
    EXPECT_FALSE(readSpectralReconstruction(nullptr));
    EXPECT_FALSE(empty->write(nullptr, false));

    vk::SpectrumArray matrix = flatSpectra(3);
    // One value off the flat 0.5 makes samples that come back in the wrong place show up in the
    // comparison.
    matrix.values()(1, 4) = 0.25f;
    ASSERT_TRUE(makeSpectralReconstruction(matrix, false)->write(node, false));
    // The old node pointer is not used past this point; the child is fetched again by name from
    // the reopened file.
    file.reopen(false, false);
    const auto read =
        readSpectralReconstruction(dynamic_cast<YmfColorSpecNode*>(file.root().getChild("custom")));
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->isEqual(SpectralReconstructionSpec(matrix, false)));
    EXPECT_FALSE(read->builtWithoutExamples);
}

} // namespace
