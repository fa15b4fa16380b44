/*
 * Checks each kind of measured colour description through makeColorSpec, and some matrices through
 * makeCustomColorSpec directly. The tests look at the name, the channel count and object identity,
 * and apply a transform to see that an unnamed matrix is kept. The last test forces the variant
 * into its valueless state.
 */
#include "ymf/colorspec/MeasuredColorSpecs.h"

#include "vk/color/ColorTransform.h"
#include "ymf/colorspec/ColorSpaces.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/colorspec/NonSpectralColorSpec.h"
#include "ymf/colorspec/SpectralReconstructionSpec.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace ymf::resource;
using vk::measurement::ColorSpecification;

// The 31 points span 300 in 30 steps, which gives a spacing of 10.
Eigen::VectorXf grid400To700By10()
{
    return Eigen::VectorXf::LinSpaced(31, 400.0f, 700.0f);
}

TEST(MeasuredColorSpecs, WavelengthsGiveASpectralSpecification)
{
    const auto spec = makeColorSpec(ColorSpecification(grid400To700By10()));
    EXPECT_EQ(spec->getName(), "spectral");
    EXPECT_TRUE(spec->isSpectral());
    EXPECT_EQ(spec->channelCount(), 31u);
}

TEST(MeasuredColorSpecs, MatricesOfTheConstantsGiveTheConstantsThemselves)
{
    // Comparing the pointers checks that the shared constant itself comes back, not just an equal
    // specification.
    EXPECT_EQ(makeColorSpec(ColorSpecification(colorSpaceSRGB_E().toXYZ)), colorSpecSRGB_E());
    EXPECT_EQ(makeColorSpec(ColorSpecification(vk::MatrixT<float, 3, 3>::Identity().eval())), colorSpecXYZ_E());

    // sRGB with D65 white is named by the library but is neither constant.
    const auto d65 = makeCustomColorSpec(TrichromaticColorSpace(colorSpaceSRGB_D65()).toXYZ);
    EXPECT_NE(d65, colorSpecSRGB_E());
    EXPECT_EQ(d65->getName(), "sRGB,D65");

    // Eigen's comma initializer fills row by row, so the first column, where red goes, is 0.5,
    // 0.25, 0.05.
    vk::MatrixT<float, 3, 3> unnamed;
    unnamed << 0.5f, 0.3f, 0.15f, 0.25f, 0.65f, 0.1f, 0.05f, 0.1f, 0.85f;
    const auto custom = makeCustomColorSpec(unnamed);
    EXPECT_EQ(custom->getName(), "custom");
    // The space's matrix survives: red goes where the first column says.
    const auto toXYZ = custom->transformTo(*colorSpecXYZ_E(), 1, 0);
    // Stops the test here, since the next steps dereference the transform.
    ASSERT_NE(toXYZ, nullptr);
    float pixel[3] = {1.0f, 0.0f, 0.0f};
    float xyz[3] = {};
    toXYZ->apply(pixel, 3, pixel + 3, xyz, 3);
    EXPECT_NEAR(xyz[0], 0.5f, 1e-5f);
    EXPECT_NEAR(xyz[1], 0.25f, 1e-5f);
    EXPECT_NEAR(xyz[2], 0.05f, 1e-5f);
}

TEST(MeasuredColorSpecs, ASensitivityGivesAOneChannelSystemSpecification)
{
    const Eigen::VectorXf wavelengths = grid400To700By10();
    const Eigen::VectorXf values = Eigen::VectorXf::LinSpaced(31, 0.1f, 1.0f);
    const auto spec = makeColorSpec(ColorSpecification(vk::Spectrum(wavelengths, values)));
    EXPECT_EQ(spec->getName(), "system");
    EXPECT_FALSE(spec->isSpectral());
    EXPECT_EQ(spec->channelCount(), 1u);
    const auto* nonSpectral = dynamic_cast<const NonSpectralColorSpec*>(spec.get());
    ASSERT_NE(nonSpectral, nullptr);
    const auto& reconstruction = nonSpectral->getReconstruction()->toSpectralMatrix;
    // The count must hold before row 0 is read below.
    ASSERT_EQ(reconstruction.spectrumCount(), 1);
    EXPECT_EQ(reconstruction.wavelengths(), wavelengths);
    EXPECT_EQ(Eigen::VectorXf(reconstruction.values().row(0).transpose()), values);
    // Together with the matrix, this flag makes hasSpectralReconstruction(true) succeed: a
    // measured sensitivity counts like example spectra.
    EXPECT_FALSE(nonSpectral->getReconstruction()->builtWithoutExamples);
    EXPECT_TRUE(spec->hasSpectralReconstruction(true));
}

TEST(MeasuredColorSpecs, AValuelessVariantThrows)
{
    ColorSpecification broken;
    struct Throwing
    {
        // The exception leaves from inside the construction of the new Spectrum, when emplace has
        // already destroyed the old value, so the variant is left holding nothing.
        operator vk::Spectrum() const { throw 1; }
    };
    try {
        broken.emplace<2>(Throwing());
    } catch (int) {
    }
    // Confirms the setup, because the check below would prove nothing on a variant that still held
    // a value.
    ASSERT_TRUE(broken.valueless_by_exception());
    EXPECT_THROW(makeColorSpec(broken), std::bad_variant_access);
}

} // namespace
