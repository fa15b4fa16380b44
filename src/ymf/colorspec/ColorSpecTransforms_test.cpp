/*
 * Checks the transforms between colour specifications by applying them to known inputs and by
 * comparing their matrices. The cases cover each route between two specifications: shared
 * canonical channels, a direct transform, inversion of the way back, and a default reconstruction.
 * Others convert spectra to channels and back or test the failure results. Matrices are in
 * column-vector form, so in a product the transform applied first stands on the right.
 */
#include "ymf/colorspec/ColorSpecTransforms.h"

#include "vk/color/MatrixColorTransform.h"
#include "vk/color/Resampling.h"
#include "ymf/colorspec/ColorSpaces.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/colorspec/NonSpectralColorSpec.h"
#include "ymf/colorspec/SpectralColorSpec.h"
#include "ymf/colorspec/SpectralProjectionSpec.h"
#include "ymf/colorspec/SpectralReconstructionSpec.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using namespace ymf::resource;
using Transform = std::shared_ptr<const vk::ColorTransform>;

// Holds 31 wavelengths, (700 - 400) / 10 + 1, which is where the counts of 31 in the tests come
// from.
const Eigen::VectorXf by10 = vk::getRegularWavelengths(400.0f, 700.0f, 10.0f);

// Dereferences the transform and passes spans of exactly three floats, so it fits only a transform
// that exists and has three channels on both sides.
Eigen::Vector3f applied(const Transform& transform, const Eigen::Vector3f& in)
{
    Eigen::Vector3f out;
    transform->apply(std::span<const float>(in.data(), 3), std::span<float>(out.data(), 3));
    return out;
}

vk::MatrixT<float, 3, 3> matrixOf(const Transform& transform)
{
    vk::MatrixT<float, 3, 3> m;
    // ASSERT_TRUE cannot be used in a function that returns a value. A failure is recorded here
    // and the test goes on with whatever `m` holds.
    EXPECT_TRUE(transform && transform->getMatrix(m));
    return m;
}

// XYZ-like channels of another observer or illuminant, with identity
// linear transform.
boost::shared_ptr<const ColorSpec> cieSpec(const CIEObserver& observer, const TristimulusMethod& method,
                                           const CIEIlluminant& illuminant)
{
    const auto canonical = boost::make_shared<const CanonicalSpectralProjectionSpec>(
        observer, std::vector<float>(), vk::SpectrumArray(), method, illuminant, vk::Spectrum(), Eigen::VectorXf());
    // No reconstruction is given, so a test that needs one has to add it with
    // withDefaultSpectralReconstruction or ask for it through the mode.
    return boost::make_shared<const NonSpectralColorSpec>("cie", makeSpectralProjection(canonical, nullptr));
}

TEST(ColorSpecTransforms, SRGBToXYZIsTheRGBToXYZMatrix)
{
    const Transform toXYZ = colorSpecSRGB_E()->transformTo(*colorSpecXYZ_E(), 1, 1);
    ASSERT_TRUE(toXYZ);
    // Pure red picks out the first column of the matrix.
    const Eigen::Vector3f red = applied(toXYZ, {1, 0, 0});
    EXPECT_NEAR(red.x(), 0.496921f, 1e-6f);
    EXPECT_NEAR(red.y(), 0.256225f, 1e-6f);
    EXPECT_NEAR(red.z(), 0.023293f, 1e-6f);
    // Both specifications use equal-energy white, so full red, green and blue together must give X
    // = Y = Z = 1.
    EXPECT_TRUE(applied(toXYZ, {1, 1, 1}).isApprox(Eigen::Vector3f(1, 1, 1), 1e-6f));

    const Transform back = colorSpecXYZ_E()->transformTo(*colorSpecSRGB_E(), 1, 1);
    EXPECT_LT((applied(back, red) - Eigen::Vector3f(1, 0, 0)).norm(), 1e-5f);
    EXPECT_TRUE((matrixOf(back) * matrixOf(toXYZ)).isIdentity(1e-5f));

    // Equal linear matrices on one canonical projection give a real identity transform, not merely
    // a matrix close to one.
    EXPECT_TRUE(colorSpecSRGB_E()->transformTo(*colorSpecSRGB_E(), 1, 1)->isIdentityTransform());
    EXPECT_TRUE((trichromaticTransformMatrix(*colorSpecSRGB_E(), *colorSpecXYZ_E()) - colorSpaceSRGB_E().toXYZ)
                    .cwiseAbs()
                    .maxCoeff() < 1e-6f);
}

TEST(ColorSpecTransforms, TrichromaticMatrixNeedsAThreeChannelTargetAndATransform)
{
    const auto spectral = makeSpectralColorSpec(by10, "spectral");
    // The messages tell the two failures apart, so the exception is caught by hand and its text
    // compared; EXPECT_THROW would check only the type.
    try {
        trichromaticTransformMatrix(*colorSpecSRGB_E(), *spectral);
        FAIL() << "a spectral target was accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Only trichromatic color spaces supported");
    }
    // A 2006 spec without reconstruction cannot reach XYZ,E but through
    // its default reconstruction, which the matrix helper asks for.
    EXPECT_NO_THROW(trichromaticTransformMatrix(*cieSpec(CIEObserver::CIE2006, {}, {}), *colorSpecXYZ_E()));
    // This target has three channels and passes the first check. Its missing inverse leaves no
    // transform, which leads to the second message.
    auto noInverse = boost::make_shared<SpectralProjectionSpec>();
    noInverse->canonical = standardCanonicalProjection();
    const NonSpectralColorSpec broken("broken", noInverse);
    try {
        trichromaticTransformMatrix(*colorSpecSRGB_E(), broken);
        FAIL() << "a target without inverse gave a matrix";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Cannot derive trichromatic color space matrix");
    }
}

TEST(ColorSpecTransforms, OtherObserversGoThroughAReconstruction)
{
    const auto cie2006 = cieSpec(CIEObserver::CIE2006, {}, {});
    // No reconstruction on either side: only a default one helps.
    EXPECT_FALSE(cie2006->transformTo(*colorSpecXYZ_E(), 1, 0));
    const Transform viaDefault = cie2006->transformTo(*colorSpecXYZ_E(), 1, 1);
    ASSERT_TRUE(viaDefault);
    // The 2006 and 1931 functions agree roughly on equal-energy white.
    EXPECT_TRUE(applied(viaDefault, {1, 1, 1}).isApprox(Eigen::Vector3f(1, 1, 1), 0.05f))
        << applied(viaDefault, {1, 1, 1}).transpose();

    // A target with a reconstruction is reached by inverting its transform
    // back to the source.
    const auto reconstructed = cie2006->withDefaultSpectralReconstruction(1);
    // Mode 0 rules out a default reconstruction and XYZ,E has none of its own, so the only way
    // left is to invert the transform from the reconstructed side.
    const Transform inverted = colorSpecXYZ_E()->transformTo(*reconstructed, 1, 0);
    ASSERT_TRUE(inverted);
    const Transform forward = reconstructed->transformTo(*colorSpecXYZ_E(), 1, 0);
    // The bound is looser than for plain matrix pairs above, as one of the factors comes from a
    // numerical inversion of the other.
    EXPECT_TRUE((matrixOf(inverted) * matrixOf(forward)).isIdentity(1e-4f));

    // An unknown reconstruction mode gives no transform rather than an error.
    EXPECT_FALSE(cie2006->transformTo(*colorSpecXYZ_E(), 1, 7));
}

TEST(ColorSpecTransforms, NonStandardSpecUsesItsDirectTransformToXYZ)
{
    // The observer is the usual one but the illuminant is D65, so the canonical projection differs
    // from that of XYZ,E and the shared route does not apply.
    const auto underD65 = cieSpec(CIEObserver::CIE1931_2Degree, TristimulusMethod::Default, CIEIlluminant::D65)
                              ->withDefaultSpectralReconstruction(1);
    const auto& reconstruction = dynamic_cast<const NonSpectralColorSpec&>(*underD65).getReconstruction();
    // Direct transforms are looked up by the canonical projection they lead to.
    const Transform direct = reconstruction->findDirectTransform(standardCanonicalProjection());
    ASSERT_TRUE(direct);
    const Transform toXYZ = underD65->transformTo(*colorSpecXYZ_E(), 1, 1);
    // Identity linear transform, then the direct transform, then XYZ's
    // inverse (the near-identity of its chromaticities).
    const vk::MatrixT<float, 3, 3> expected = matrixOf(projectionXYZ()->inverseTransform) * matrixOf(direct);
    EXPECT_TRUE(matrixOf(toXYZ).isApprox(expected, 1e-6f));
}

TEST(ColorSpecTransforms, SpectraResampleBetweenGrids)
{
    // This grid has 81 samples and reaches beyond the coarse one at both ends, so the comparison
    // covers wavelengths outside the source's range as well.
    const Eigen::VectorXf by5 = vk::getRegularWavelengths(380.0f, 780.0f, 5.0f);
    const auto coarse = makeSpectralColorSpec(by10, "spectral");
    const auto fine = makeSpectralColorSpec(by5, "spectral");
    const Transform transform = coarse->transformTo(*fine, 1, 1);
    vk::TransformMatrix actual;
    vk::TransformMatrix expected;
    ASSERT_TRUE(transform && transform->getMatrix(actual));
    ASSERT_TRUE(vk::ColorTransform::makeSpectralToSpectral(by10, by5)->getMatrix(expected));
    EXPECT_EQ(actual, expected);
    // Equal grids need no resampling. The zeros show that neither mode matters between spectral
    // specifications.
    EXPECT_TRUE(coarse->transformTo(*coarse, 0, 0)->isIdentityTransform());
}

TEST(ColorSpecTransforms, SpectraProjectOntoChannelsInEveryWavelengthMode)
{
    // Again 31 samples, but shifted by 2 nm from the multiples of ten, so samples and curves on
    // round wavelengths do not line up by chance.
    const Eigen::VectorXf odd = vk::getRegularWavelengths(402.0f, 702.0f, 10.0f);
    const Eigen::VectorXf flat = Eigen::VectorXf::Ones(31);
    for (int mode : {0, 1, 2}) {
        SCOPED_TRACE(mode);
        const Transform transform = colorSpecXYZ_E()->fromSpectral(odd, mode);
        ASSERT_TRUE(transform);
        // The input count stays 31 even in mode 2, where integration uses a finer grid, because
        // the resampling is part of the transform.
        EXPECT_EQ(transform->inputChannels(), 31u);
        EXPECT_EQ(transform->outputChannels(), 3u);
        std::vector<float> xyz;
        ASSERT_TRUE(spectrumToColor(vk::Spectrum(odd, flat), *colorSpecXYZ_E(), xyz, mode));
        // A constant spectrum of 1 has Y = 1 on every grid.
        EXPECT_NEAR(xyz[1], 1.0f, 1e-4f);
    }
    // The spectral response of XYZ,E on a grid: one row per wavelength.
    vk::TransformMatrix response;
    ASSERT_TRUE(nonSpectralColorSpecXYZ_E()->spectralResponseTransform(by10)->getMatrix(response));
    EXPECT_EQ(response.rows(), 31);

    auto noInverse = boost::make_shared<SpectralProjectionSpec>();
    noInverse->canonical = standardCanonicalProjection();
    // The canonical projection alone could integrate the spectrum, but without an inverse there is
    // no way on to the channels.
    EXPECT_FALSE(NonSpectralColorSpec("broken", noInverse).fromSpectral(by10, 1));
}

TEST(ColorSpecTransforms, ToSpectraThroughTheReconstructionAndBack)
{
    const auto spectral = makeSpectralColorSpec(by10, "spectral");
    // sRGB has no reconstruction of its own and mode 0 does not add one, so there are no spectra
    // to build from.
    EXPECT_FALSE(colorSpecSRGB_E()->transformTo(*spectral, 1, 0));
    const Transform toSpectra = colorSpecSRGB_E()->transformTo(*spectral, 1, 1);
    ASSERT_TRUE(toSpectra);
    EXPECT_EQ(toSpectra->inputChannels(), 3u);
    EXPECT_EQ(toSpectra->outputChannels(), 31u);
    const Transform back = spectral->transformTo(*colorSpecSRGB_E(), 1, 1);
    ASSERT_TRUE(back);
    // Goes from 3 channels to 31 samples and back to 3. The result is only near identity, hence
    // the wide bound of 2e-2.
    const Transform roundTrip = vk::ColorTransform::compose(toSpectra, back);
    EXPECT_TRUE(matrixOf(roundTrip).isIdentity(2e-2f)) << matrixOf(roundTrip);
}

TEST(ColorSpecTransforms, SpectraToColorsConvertsEachSpectrumAndReusesVectors)
{
    vk::SpectrumArray spectra;
    // Takes the number of wavelengths first and the number of spectra second; each spectrum is a
    // row of values().
    spectra.resize(31, 2);
    spectra.wavelengths() = by10;
    spectra.values().row(0).setOnes();
    spectra.values().row(1).setConstant(0.5f);
    // Starts with one vector of the right length for two spectra, so the call must both reuse an
    // element and add one.
    std::vector<Eigen::VectorXf> colors(1, Eigen::VectorXf::Zero(3));
    const float* reused = colors[0].data();
    ASSERT_TRUE(spectraToColors(spectra, *colorSpecXYZ_E(), colors, 1));
    ASSERT_EQ(colors.size(), 2u);
    // The outer vector grew from one element to two, yet the first colour still uses the same
    // buffer.
    EXPECT_EQ(colors[0].data(), reused);
    EXPECT_NEAR(colors[0][1], 1.0f, 1e-4f);
    // Projection is linear, so half the spectrum gives half the Y.
    EXPECT_NEAR(colors[1][1], 0.5f, 1e-4f);

    // The value 7 serves as a marker: a failed call must neither resize nor overwrite the output.
    std::vector<float> untouched{7.0f};
    EXPECT_FALSE(spectrumToColor(vk::Spectrum(), *colorSpecXYZ_E(), untouched, 1));
    EXPECT_EQ(untouched, std::vector<float>{7.0f});
    EXPECT_FALSE(spectraToColors(vk::SpectrumArray(), *colorSpecXYZ_E(), colors, 1));
}

} // namespace
