/*
 * Tests the factories and, through the specifications they make, the comparison, reconstruction
 * and version rules of non-spectral specifications. Many checks compare pointers rather than
 * contents, because whether an operation returns the same object, a shared standard one or a new
 * one is part of what callers depend on. The material test goes through a temporary file, and the
 * last test covers the order of the matrix product.
 */
#include "ymf/colorspec/ColorSpecFactories.h"

#include "vk/color/CIETables.h"
#include "vk/color/MatrixColorTransform.h"
#include "vk/color/Resampling.h"
#include "ymf/colorspec/ColorSpaces.h"
#include "ymf/colorspec/NonSpectralColorSpec.h"
#include "ymf/colorspec/SpectralColorSpec.h"
#include "ymf/colorspec/SpectralProjectionSpec.h"
#include "ymf/colorspec/SpectralReconstructionSpec.h"
#include "ymf/nodes/YmfAuxiliaryNodes.h"
#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/nodes/testing/TemporaryYmfFile.h"

#include <boost/make_shared.hpp>
#include <boost/smart_ptr/bad_weak_ptr.hpp>
#include <gtest/gtest.h>
#include <hdf5.h>

#include <stdexcept>

namespace {

using namespace ymf::resource;
using ymf::YmfVersion;

// The cast is to a reference, so a specification of another kind throws std::bad_cast instead of
// giving a null pointer. The result is valid as long as some pointer keeps the specification
// alive.
const NonSpectralColorSpec& nonSpectral(const boost::shared_ptr<const ColorSpec>& spec)
{
    return dynamic_cast<const NonSpectralColorSpec&>(*spec);
}

// The 1931 observer weighted by D65, a three-channel space that is not plain XYZ.
boost::shared_ptr<const ColorSpec> xyzUnderD65(boost::shared_ptr<const SpectralReconstructionSpec> reconstruction =
                                                   defaultSpectralReconstruction())
{
    const auto canonical = boost::make_shared<const CanonicalSpectralProjectionSpec>(
        CIEObserver::CIE1931_2Degree, std::vector<float>(), vk::SpectrumArray(), TristimulusMethod::Default,
        CIEIlluminant::D65, vk::Spectrum(), Eigen::VectorXf());
    return boost::make_shared<const NonSpectralColorSpec>("d65", makeSpectralProjection(canonical, nullptr),
                                                          std::move(reconstruction));
}

// The grid from 400 to 700 in steps of 10 has 31 wavelengths, a count that the dataset shapes in
// the material-node test repeat.
vk::SpectrumArray tessaronOn400To700()
{
    return vk::resampled(vk::getTessaronClassic(), vk::getRegularWavelengths(400.0f, 700.0f, 10.0f));
}

TEST(ColorSpecConstants, SRGBAndXYZAreSharedValidTrichromaticSpecs)
{
    EXPECT_EQ(colorSpecSRGB_E(), colorSpecSRGB_E());
    EXPECT_EQ(colorSpecSRGB_E(), nonSpectralColorSpecSRGB_E());
    EXPECT_EQ(colorSpecXYZ_E(), nonSpectralColorSpecXYZ_E());
    for (const auto* spec : {&colorSpecSRGB_E(), &colorSpecXYZ_E()}) {
        EXPECT_TRUE((*spec)->isValid());
        EXPECT_FALSE((*spec)->isSpectral());
        EXPECT_EQ((*spec)->channelCount(), 3u);
        // Starting from a version far above the expected one shows that minimumVersion overwrites
        // its argument instead of only raising it.
        YmfVersion version{9, 9, 9};
        EXPECT_TRUE((*spec)->minimumVersion(version));
        EXPECT_EQ(version, (YmfVersion{1, 0, 0}));
        // The placeholder reconstruction of the constants must not count, or nothing would ever
        // derive a real one for them.
        EXPECT_FALSE((*spec)->hasSpectralReconstruction(false));
    }
    EXPECT_EQ(colorSpecSRGB_E()->getName(), "sRGB,E");
    EXPECT_EQ(colorSpecXYZ_E()->getName(), "XYZ,E");
    EXPECT_FALSE(colorSpecSRGB_E()->isEquivalent(*colorSpecXYZ_E()));
}

TEST(ColorSpecConstants, OnlySpacesWithNegativeSensitivitiesAllowNegativeValues)
{
    // sRGB's red has a negative lobe in the blue-green; the XYZ functions
    // and a single positive curve have none.
    EXPECT_TRUE(colorSpecSRGB_E()->allowsNegativeValues());
    EXPECT_FALSE(colorSpecXYZ_E()->allowsNegativeValues());
    const auto curve = makeCanonicalProjectionFromResponse(tessaronOn400To700(), {}, {});
    EXPECT_FALSE(NonSpectralColorSpec("system", makeSpectralProjection(curve, nullptr)).allowsNegativeValues());
    // A projection that is not valid answers true, so true is no proof that a negative sensitivity
    // was found.
    auto invalid = boost::make_shared<SpectralProjectionSpec>();
    invalid->canonical = boost::make_shared<CanonicalSpectralProjectionSpec>();
    EXPECT_TRUE(NonSpectralColorSpec("broken", invalid).allowsNegativeValues());
}

TEST(ColorSpecFactories, FromMatrixAsColorSpaceTakesTheLibrarysName)
{
    const vk::MatrixT<float, 3, 3> srgb = colorSpaceSRGB_E().toXYZ;
    // The matrix is recognised through its chromaticities, so the passed name "custom" goes
    // unused.
    const auto named = makeColorSpecFromMatrix(srgb, true, "custom");
    EXPECT_EQ(named->getName(), "sRGB,E");
    EXPECT_TRUE(named->isFuzzyEqual(*colorSpecSRGB_E()));
    EXPECT_TRUE(nonSpectral(named).getProjection()->hasChromaticities());

    // Kept as a plain matrix, the projection has no chromaticities, yet it is equivalent to the
    // constant: equivalence looks at the meaning and not at the stored form.
    const auto byMatrix = makeColorSpecFromMatrix(srgb, false, "mine");
    EXPECT_EQ(byMatrix->getName(), "mine");
    EXPECT_FALSE(nonSpectral(byMatrix).getProjection()->hasChromaticities());
    EXPECT_TRUE(byMatrix->isEquivalent(*colorSpecSRGB_E()));

    vk::MatrixT<float, 3, 3> odd = srgb;
    // In column-vector form this entry is the X of red. Changing it moves both the red primary and
    // the white point, so the library has no name for the space and the fallback is used.
    odd(0, 0) *= 1.1f;
    EXPECT_EQ(makeColorSpecFromMatrix(odd, true, "custom")->getName(), "custom");
    // A chromaticity is X / (X + Y + Z), which has no value when the whole column is zero.
    EXPECT_THROW(makeColorSpecFromMatrix(vk::MatrixT<float, 3, 3>::Zero(), true, "custom"), std::invalid_argument);
}

TEST(ColorSpecComparisons, NamesTakeNoPartAndKindsNeverMatch)
{
    const auto& srgb = nonSpectralColorSpecSRGB_E();
    // Comparisons take references, so an object on the stack will do here; only operations that
    // may return the specification itself need a shared owner.
    const NonSpectralColorSpec renamed("other", srgb->getProjection(), srgb->getReconstruction());
    EXPECT_TRUE(renamed.isEqual(*srgb));
    EXPECT_TRUE(renamed.isEquivalent(*srgb));
    EXPECT_TRUE(renamed.isFuzzyEqual(*srgb));

    const auto spectral = makeSpectralColorSpec(vk::getRegularWavelengths(400.0f, 700.0f, 10.0f), "spectral");
    EXPECT_FALSE(srgb->isEqual(*spectral));
    EXPECT_FALSE(srgb->isFuzzyEqual(*spectral));
    EXPECT_FALSE(spectral->isEquivalent(*srgb));

    // Reconstructions count for equality but not for fuzzy equality.
    const NonSpectralColorSpec reconstructed("sRGB,E", srgb->getProjection(), makeSpectralReconstruction(tessaronOn400To700(), false));
    // The projection is the same object on both sides, so the reconstruction alone makes the
    // difference.
    EXPECT_FALSE(reconstructed.isEquivalent(*srgb));
    EXPECT_TRUE(reconstructed.isFuzzyEqual(*srgb));
}

TEST(ColorSpecReconstruction, TheStandardProjectionSharesTheStandardReconstruction)
{
    const auto withDefault = colorSpecSRGB_E()->withDefaultSpectralReconstruction(1);
    ASSERT_NE(withDefault, colorSpecSRGB_E());
    // For the standard projection in mode 1 the result carries the shared standard reconstruction,
    // checked by pointer, and not one derived anew.
    EXPECT_EQ(nonSpectral(withDefault).getReconstruction(), standardSpectralReconstruction());
    EXPECT_EQ(withDefault->getName(), "sRGB,E");
    EXPECT_TRUE(withDefault->hasSpectralReconstruction(false));
    EXPECT_FALSE(withDefault->hasSpectralReconstruction(true));
    // Nothing more to do without examples.
    EXPECT_EQ(withDefault->withDefaultSpectralReconstruction(1), withDefault);

    // Other modes derive their own.
    const auto mode3 = colorSpecSRGB_E()->withDefaultSpectralReconstruction(3);
    EXPECT_NE(nonSpectral(mode3).getReconstruction(), standardSpectralReconstruction());
    EXPECT_TRUE(mode3->hasSpectralReconstruction(true));

    // 6 and -1 lie just outside the modes 0 to 5. The mode is checked here because the constant
    // has no reconstruction yet and one has to be built.
    EXPECT_THROW(colorSpecSRGB_E()->withDefaultSpectralReconstruction(6), std::invalid_argument);
    EXPECT_THROW(colorSpecSRGB_E()->withDefaultSpectralReconstruction(-1), std::invalid_argument);
}

TEST(ColorSpecReconstruction, ExamplesReplaceAReconstructionBuiltWithoutThem)
{
    const auto withDefault = colorSpecSRGB_E()->withDefaultSpectralReconstruction(1);
    // No force is needed: a reconstruction made without examples gives way as soon as examples are
    // passed.
    const auto fromExamples = withDefault->withSpectralReconstruction(tessaronOn400To700(), 1, false);
    ASSERT_NE(fromExamples, withDefault);
    EXPECT_TRUE(fromExamples->hasSpectralReconstruction(true));
    // Already built from examples: kept unless forced.
    EXPECT_EQ(fromExamples->withDefaultSpectralReconstruction(1), fromExamples);
    // Unforced, the same pointer comes back although examples are passed; forced, a new object is
    // made even from the same examples.
    EXPECT_EQ(fromExamples->withSpectralReconstruction(tessaronOn400To700(), 1, false), fromExamples);
    EXPECT_NE(fromExamples->withSpectralReconstruction(tessaronOn400To700(), 1, true), fromExamples);
}

TEST(ColorSpecReconstruction, DirectTransformsOfTheOldReconstructionAreKept)
{
    // An old reconstruction with its own direct transform to XYZ.
    auto old = boost::make_shared<SpectralReconstructionSpec>();
    // The identity serves as a marker. It is later looked up by projection and compared by
    // pointer, which tells a transform that was carried over from one that was derived.
    const auto mine = std::make_shared<vk::IdentityColorTransform>(3);
    old->addDirectTransform(standardCanonicalProjection(), mine, true);
    const auto spec = xyzUnderD65(old);

    const auto unforced = spec->withDefaultSpectralReconstruction(1);
    EXPECT_EQ(nonSpectral(unforced).getReconstruction()->findDirectTransform(standardCanonicalProjection()), mine);

    // With force, the derived transform takes the place of the marker under the same projection.
    // The size of 1 shows that the old entry was replaced and not joined by a second one.
    const auto forced = spec->withSpectralReconstruction(tessaronOn400To700(), 1, true);
    const auto derived = nonSpectral(forced).getReconstruction()->findDirectTransform(standardCanonicalProjection());
    ASSERT_TRUE(derived);
    EXPECT_NE(derived, mine);
    EXPECT_EQ(nonSpectral(forced).getReconstruction()->directTransforms.size(), 1u);
}

TEST(ColorSpecReconstruction, ASpecNotOwnedBySharedPointerCannotReturnItself)
{
    // It already has a reconstruction, so the call would return the object itself. That takes a
    // shared pointer to it, and an object on the stack has none.
    const NonSpectralColorSpec loose("sRGB,E", projectionSRGB_E(), standardSpectralReconstruction());
    EXPECT_THROW(loose.withDefaultSpectralReconstruction(1), boost::bad_weak_ptr);
}

TEST(ColorSpecReconstruction, ExamplesComeFromTheMaterialNode)
{
    ymf::node_testing::TemporaryYmfFile file;
    ymf::YmfBaseNode* material = file.root().createChild<ymf::YmfMaterialNode>("m", false);
    // A material node without the examples child and a null node behave alike: a reconstruction is
    // still derived, but it does not count as one from examples.
    const auto none = colorSpecSRGB_E()->withSpectralReconstructionFromNode(material, false);
    EXPECT_FALSE(none->hasSpectralReconstruction(true));
    EXPECT_FALSE(colorSpecSRGB_E()->withSpectralReconstructionFromNode(nullptr, false)->hasSpectralReconstruction(true));

    const vk::SpectrumArray examples = tessaronOn400To700();
    ymf::YmfBaseNode* stored = ymf::getExampleReflectanceSpectra(material, true);
    ASSERT_NE(stored, nullptr);
    const hsize_t wavelengths[1] = {31};
    // HDF5 varies the last dimension fastest, so each run of 31 consecutive floats is one
    // spectrum, and the 31 must agree with the length of "Wavelengths".
    const hsize_t data[2] = {hsize_t(examples.spectrumCount()), 31};
    stored->writeDataset("Wavelengths", examples.wavelengths().data(), H5T_NATIVE_FLOAT, sizeof(float), 1, wavelengths);
    stored->writeDataset("Data", examples.values().data(), H5T_NATIVE_FLOAT, sizeof(float), 2, data);
    const auto learnt = colorSpecSRGB_E()->withSpectralReconstructionFromNode(material, false);
    EXPECT_TRUE(learnt->hasSpectralReconstruction(true));
    // Mode 1 is the one withSpectralReconstructionFromNode passes on, so reading through the file
    // must lead to the same meaning as handing over the spectra directly.
    EXPECT_TRUE(learnt->isEquivalent(*colorSpecSRGB_E()->withSpectralReconstruction(examples, 1, false)));
}

TEST(ColorSpecVersions, NonSpectralChecksProjectionThenReconstruction)
{
    std::wstring reason;
    const YmfVersion version{1, 0, 0};
    EXPECT_TRUE(colorSpecSRGB_E()->isSupportedByVersion(version, &reason));

    // A direct transform with four channels is what version 1.0.0 refuses; the sRGB projection
    // used with it first is supported, so the reason must come from the reconstruction.
    auto fourChannels = boost::make_shared<SpectralReconstructionSpec>();
    fourChannels->addDirectTransform(standardCanonicalProjection(),
                                     std::make_shared<vk::IdentityColorTransform>(4), true);
    const NonSpectralColorSpec direct("x", projectionSRGB_E(), fourChannels);
    EXPECT_FALSE(direct.isSupportedByVersion(version, &reason));
    EXPECT_EQ(reason, L"Ymf 1.0.0 does not support direct transform maps for non-trichromatic color spaces.");
    YmfVersion minimum;
    // Even when the answer is false, the version is set, so callers have to look at the returned
    // value and not at the version alone.
    EXPECT_FALSE(direct.minimumVersion(minimum));
    EXPECT_EQ(minimum, version);

    const auto normalized = makeCanonicalProjectionForWhitePoint(CIEObserver::CIE1931_2Degree, {}, {}, {},
                                                                 vk::Chromaticity(0.3127f, 0.3290f));
    // Projection and reconstruction are both unsupported here, and the reason reported is the
    // projection's, which shows that it is checked first.
    const NonSpectralColorSpec reflectance("r", makeSpectralProjection(normalized, nullptr), fourChannels);
    EXPECT_FALSE(reflectance.isSupportedByVersion(version, &reason));
    EXPECT_EQ(reason, L"Ymf 1.0.0 does not support explicit specification of illuminant normalization (as used for "
                      L"reflectance specs with CIE observer).");
}

TEST(ColorSpecFactories, StorageOrderProductAppliesTheFirstMatrixFirst)
{
    vk::MatrixT<float, 3, 3> m;
    // The two matrices do not commute, so a wrong order is caught: the first entry of n * m is 2 *
    // 1 + 0 * 0 + 1 * 4 = 6, that of m * n is 1 * 2 + 2 * 1 + 0 * 0 = 4. Small integers are exact
    // in single precision, which permits the exact comparison.
    m << 1, 2, 0, 0, 1, 3, 4, 0, 1;
    vk::MatrixT<float, 3, 3> n;
    n << 2, 0, 1, 1, 1, 0, 0, 3, 1;
    vk::MatrixT<float, 3, 3> product = m;
    multiplyInStorageOrder(product, n);
    EXPECT_EQ(product, n * m);
}

} // namespace
