/*
 * Pins down the sRGB encoder and decoder with numbers worked out from the curve, with results
 * reached by a second route, and with the errors and warnings they report. The curve tests hand in
 * a matrix that cancels the encoder's own XYZ step, so that what comes out can be compared with
 * the bare transfer function. The chunk test instead runs a spectral transform separately over the
 * whole buffer and expects the built-in route to agree. The last tests call the free functions,
 * where failures show up as a false result plus a log line rather than as an exception.
 */
#include "ymf/colorspec/ColorSpaceNonlinear.h"

#include "vk/color/MatrixColorTransform.h"
#include "ymf/colorspec/ColorSpaces.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/colorspec/SpectralColorSpec.h"
#include "ymf/colorspec/SpectralProjectionSpec.h"
#include "ymf/core/testing/YmfTestSupport.h"

#include <gtest/gtest.h>
#include <Eigen/LU>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace {

using namespace ymf::resource;
using ymf::testing::CapturedLog;

// These are the coordinates rec709Chromaticities is documented to use. Tests that pass
// ViewingConditions take the encoder's white point from colorSpaceSRGB_D65() instead.
const vk::Chromaticity d65(0.3127f, 0.3290f);

// sRGB's own XYZ conversion as the transform: the matrix chain reduces to
// the identity up to rounding, leaving the curve alone.
std::shared_ptr<const vk::ColorTransform> sRGBToXYZTransform()
{
    return vk::MatrixColorTransform::makeFromTransformMatrix(TrichromaticColorSpace(colorSpaceSRGB_D65()).toXYZ);
}

// T picks the encode overload. The source has stride 1 and the target stride 3, so input i lands
// in out[3 * i] to out[3 * i + 2], and the output needs three times the input's size.
template <class T> std::vector<T> encodeGrey(const std::vector<float>& values)
{
    const ColorSpaceNonlinear_sRGB srgb(false, 0, d65);
    std::vector<T> out(values.size() * 3);
    srgb.encode(StridedSource<float>{values.data(), 1, values.data() + values.size()},
                BasicStridedRange<T>(out.data(), 3), sRGBToXYZTransform(), nullptr, std::nullopt);
    return out;
}

TEST(ColorSpaceNonlinear, CurveAloneInEveryElementType)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // One input per case: white, the power segment, the linear segment near black, below range,
    // above range, and NaN.
    const std::vector<float> linear = {1.0f, 0.5f, 0.002f, -0.1f, 1.5f, nan};
    const std::vector<float> asFloat = encodeGrey<float>(linear);
    const std::vector<std::uint8_t> as8 = encodeGrey<std::uint8_t>(linear);
    const std::vector<std::uint16_t> as16 = encodeGrey<std::uint16_t>(linear);

    // Float results are compared with a tolerance because the matrix and its inverse cancel only
    // up to rounding.
    EXPECT_NEAR(asFloat[0], 1.0f, 1e-5f);
    EXPECT_NEAR(asFloat[3], 0.7354f, 1e-4f);
    EXPECT_NEAR(asFloat[6], 12.92f * 0.002f, 1e-5f);
    // Float output is not clamped: the linear segment runs on below zero, -0.1 * 12.92 = -1.292.
    // The integer outputs below give 0 for the same input.
    EXPECT_NEAR(asFloat[9], -1.292f, 1e-4f);
    // Grey: one value becomes three equal components.
    EXPECT_NEAR(asFloat[4], asFloat[3], 1e-6f);
    EXPECT_NEAR(asFloat[5], asFloat[3], 1e-6f);

    // Traced for 0.5: the curve gives 0.73536, times 255 is 187.5, rounded to 188. For 0.002 it
    // gives 0.02584, which is 6.59 and so 7. Then -0.1 clamps to 0, 1.5 clamps to 255, and NaN
    // becomes 0.
    const std::vector<int> expected8 = {255, 188, 7, 0, 255, 0};
    // The same curve values times 65535: 0.73536 gives 48192 and 0.02584 gives 1693.
    const std::vector<int> expected16 = {65535, 48192, 1693, 0, 65535, 0};
    for (std::size_t i = 0; i < linear.size(); ++i) {
        EXPECT_EQ(as8[3 * i], expected8[i]) << i;
        EXPECT_EQ(as16[3 * i], expected16[i]) << i;
    }
}

TEST(ColorSpaceNonlinear, WhiteValueIsWhatLinearWhiteEncodesTo)
{
    for (const bool withOffset : {false, true}) {
        const ColorSpaceNonlinear_sRGB srgb(withOffset, 0, d65);
        // Called through the base class, as a user of an arbitrary encoding would. The sRGB class
        // does not override whiteValue, so this relies on the default 1.0 being right with and
        // without the offset.
        const ColorSpaceNonlinear& encoding = srgb;
        EXPECT_EQ(encoding.whiteValue(), 1.0f);
    }
    // Ties the constant to a real encode without offset; OffsetMovesBlack does the same for the
    // encoder with offset.
    EXPECT_NEAR(encodeGrey<float>({1.0f})[0], 1.0f, 1e-5f);
}

TEST(ColorSpaceNonlinear, DecodeEightBitThroughBothBranchesAlsoInPlace)
{
    const ColorSpaceNonlinear_sRGB srgb(false, 0, d65);
    const auto toXYZ = vk::ColorTransform::getInverse(sRGBToXYZTransform());
    // Back from XYZ to sRGB: the chain is the identity.
    const std::shared_ptr<const vk::ColorTransform> fromXYZ = vk::MatrixColorTransform::makeFromTransformMatrix(
        TrichromaticColorSpace(colorSpaceSRGB_D65()).toXYZ.inverse());
    // Bytes 10 and 11 lie on either side of the curve's switch at 0.04045: 10 / 255 = 0.0392 is
    // divided by 12.92 and gives 0.0030353, while 11 / 255 = 0.0431 takes the power branch and
    // gives 0.0033465.
    const std::vector<std::uint8_t> encoded = {10, 11, 128, 255, 255, 255};
    std::vector<float> linear(6);
    srgb.decode(StridedSource<std::uint8_t>{encoded.data(), 3, encoded.data() + 6},
                BasicStridedRange<float>(linear.data(), 3), nullptr, fromXYZ, std::nullopt);
    EXPECT_NEAR(linear[0], 0.0030353f, 1e-6f);
    EXPECT_NEAR(linear[1], 0.0033465f, 1e-6f);
    EXPECT_NEAR(linear[2], 0.215861f, 1e-5f);
    for (int i = 3; i < 6; ++i)
        EXPECT_NEAR(linear[i], 1.0f, 1e-5f);

    // The same values as floats, decoded where they are.
    std::vector<float> inPlace = {10.0f / 255.0f, 11.0f / 255.0f, 128.0f / 255.0f, 1.0f, 1.0f, 1.0f};
    // Source and target are the same memory, so the decoder must have read a pixel's three values
    // before it writes the first one; otherwise the matrix would mix in values already decoded.
    srgb.decode(StridedSource<float>{inPlace.data(), 3, inPlace.data() + 6},
                BasicStridedRange<float>(inPlace.data(), 3), nullptr, fromXYZ, std::nullopt);
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(inPlace[i], linear[i], 1e-6f) << i;

    // A destination of stride 1 receives the mean.
    float mean = 0.0f;
    // Only the first pixel is passed. The mean is taken over linear values, (0.0030353 + 0.0033465
    // + 0.215861) / 3 = 0.0741, not over the encoded bytes.
    srgb.decode(StridedSource<std::uint8_t>{encoded.data(), 3, encoded.data() + 3}, BasicStridedRange<float>(&mean, 1),
                nullptr, fromXYZ, std::nullopt);
    EXPECT_NEAR(mean, (linear[0] + linear[1] + linear[2]) / 3.0f, 1e-6f);
}

TEST(ColorSpaceNonlinear, StridesTooSmallThrowAndTransformOperationsReportThem)
{
    const ColorSpaceNonlinear_sRGB srgb(false, 0, d65);
    std::vector<float> values(6, 0.5f);
    std::vector<float> out(6);
    std::vector<std::uint8_t> bytes(6);
    try {
        srgb.encode(StridedSource<float>{values.data(), 3, values.data() + 6}, BasicStridedRange<float>(out.data(), 2),
                    nullptr, nullptr, std::nullopt);
        // Without this the test would pass silently if encode accepted a target stride of 2.
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Stride of given range is too small");
    }
    // Here it is the source stride that falls below the three encoded values a pixel needs.
    EXPECT_THROW(srgb.decode(StridedSource<std::uint8_t>{bytes.data(), 2, bytes.data() + 6},
                             BasicStridedRange<float>(out.data(), 3), nullptr, nullptr, std::nullopt),
                 std::runtime_error);

    CapturedLog log;
    // The free function turns the same exception into false and a log entry. False alone would not
    // tell an error from the sRGB,E fallback, which returns false too, hence the check of the
    // message.
    EXPECT_FALSE(transformToColorSpaceNonlinear(srgb, StridedSource<float>{values.data(), 3, values.data() + 6},
                                                BasicStridedRange<float>(out.data(), 2), colorSpecSRGB_E(),
                                                std::nullopt, 1));
    EXPECT_TRUE(log.contains("error|transform to ColorSpaceNonlinear: Stride of given range is too small"));
}

TEST(ColorSpaceNonlinear, OffsetMovesBlack)
{
    const ColorSpaceNonlinear_sRGB srgb(true, 0, d65);
    const std::vector<float> linear = {0.0125f, 1.0f};
    std::vector<float> out(6);
    srgb.encode(StridedSource<float>{linear.data(), 1, linear.data() + 2}, BasicStridedRange<float>(out.data(), 3),
                sRGBToXYZTransform(), nullptr, std::nullopt);
    EXPECT_NEAR(out[0], 0.0f, 1e-5f);
    // White must stay at 1.0 although black has moved. Merely subtracting the offset would leave
    // 0.9875, which the curve takes to about 0.9945, well outside the tolerance.
    EXPECT_NEAR(out[3], 1.0f, 1e-5f);

    const std::vector<float> black = {0.0f, 0.0f, 0.0f};
    float back[3] = {};
    const std::shared_ptr<const vk::ColorTransform> fromXYZ = vk::MatrixColorTransform::makeFromTransformMatrix(
        TrichromaticColorSpace(colorSpaceSRGB_D65()).toXYZ.inverse());
    // The opposite direction: encoded black has to come back as the offset, not as zero.
    srgb.decode(StridedSource<float>{black.data(), 3, black.data() + 3}, BasicStridedRange<float>(back, 3), nullptr,
                fromXYZ, std::nullopt);
    EXPECT_NEAR(back[0], 0.0125f, 1e-6f);
}

TEST(ColorSpaceNonlinear, GenericTransformsRunInChunks)
{
    // 200 spectral pixels of 4 wavelengths (more than two chunks of 85).
    const std::vector<float> wavelengths = {450.0f, 500.0f, 550.0f, 600.0f};
    const auto spectral = makeSpectralColorSpec(wavelengths, "spectral");
    const std::size_t count = 200;
    std::vector<float> spectra(count * 4);
    // The pattern repeats after 101 values, and pixels one chunk apart differ: 85 pixels are 340
    // values, and pixel 0 starts with 0.00 but pixel 85 with 0.56. A chunk read from or written to
    // the wrong place therefore changes the result. The 200 pixels split into 85, 85 and a short
    // rest of 30.
    for (std::size_t i = 0; i < spectra.size(); ++i)
        spectra[i] = static_cast<float>((i * 37) % 101) / 100.0f;
    const StridedSource<float> source{spectra.data(), 4, spectra.data() + spectra.size()};

    // The same pixels taken to XYZ first, then encoded by the matrix alone.
    const auto toXYZ = spectral->transformToProjection(*projectionXYZ(), 1);
    // The transform is dereferenced just below, so a null one has to end the test here.
    ASSERT_NE(toXYZ, nullptr);
    std::vector<float> xyz(count * 3);
    // One call over the whole buffer, so the reference does not depend on how encode cuts its
    // input into chunks.
    toXYZ->apply(spectra.data(), 4, spectra.data() + spectra.size(), xyz.data(), 3);
    const StridedSource<float> xyzSource{xyz.data(), 3, xyz.data() + xyz.size()};

    const ColorSpaceNonlinear_sRGB srgb(false, 0, d65);
    std::vector<float> asFloat(count * 3);
    std::vector<float> expectedFloat(count * 3);
    std::vector<std::uint8_t> as8(count * 3);
    std::vector<std::uint8_t> expected8(count * 3);
    srgb.encode(source, BasicStridedRange<float>(asFloat.data(), 3), toXYZ, nullptr, std::nullopt);
    // With a null transform the three source values are taken as XYZ, which is what the reference
    // buffer holds.
    srgb.encode(xyzSource, BasicStridedRange<float>(expectedFloat.data(), 3), nullptr, nullptr, std::nullopt);
    srgb.encode(source, BasicStridedRange<std::uint8_t>(as8.data(), 3), toXYZ, nullptr, std::nullopt);
    srgb.encode(xyzSource, BasicStridedRange<std::uint8_t>(expected8.data(), 3), nullptr, nullptr, std::nullopt);
    for (std::size_t i = 0; i < as8.size(); ++i) {
        EXPECT_NEAR(asFloat[i], expectedFloat[i], 1e-6f) << i;
        EXPECT_EQ(as8[i], expected8[i]) << i;
    }

    // Decoding into spectra on the same grid runs through the chunks too.
    const auto toSpectra = colorSpecXYZ_E()->transformTo(*spectral, 1, 1);
    ASSERT_NE(toSpectra, nullptr);
    std::vector<float> decodedXYZ(count * 3);
    // The reference for decoding is built in two steps: first to XYZ with no transform, then to
    // spectra in a single apply. The direct decode below must match it.
    srgb.decode(StridedSource<float>{asFloat.data(), 3, asFloat.data() + asFloat.size()},
                BasicStridedRange<float>(decodedXYZ.data(), 3), nullptr, nullptr, std::nullopt);
    std::vector<float> expectedSpectra(count * 4);
    toSpectra->apply(decodedXYZ.data(), 3, decodedXYZ.data() + decodedXYZ.size(), expectedSpectra.data(), 4);
    std::vector<float> decoded(count * 4);
    // The target stride is 4 because the transform puts out one value per wavelength.
    srgb.decode(StridedSource<float>{asFloat.data(), 3, asFloat.data() + asFloat.size()},
                BasicStridedRange<float>(decoded.data(), 4), nullptr, toSpectra, std::nullopt);
    for (std::size_t i = 0; i < decoded.size(); ++i)
        EXPECT_NEAR(decoded[i], expectedSpectra[i], 1e-6f) << i;
}

TEST(ColorSpaceNonlinear, DefaultConditionsDecodeIntoSRGBEAsPlainLinearisation)
{
    const ColorSpaceNonlinear_sRGB srgb(false, 0, colorSpaceSRGB_D65().whitePoint);
    // The first pixel checks that white maps to white. The second has three unequal channels, so a
    // matrix chain that is not the identity would leak one channel into another; its 0.04 lies on
    // the linear segment of the curve.
    std::vector<float> values = {1.0f, 1.0f, 1.0f, 0.5f, 0.2f, 0.04f};
    std::vector<float> out(6);
    ASSERT_TRUE(transformFromColorSpaceNonlinear(srgb, StridedSource<float>{values.data(), 3, values.data() + 6},
                                                 BasicStridedRange<float>(out.data(), 3), colorSpecSRGB_E(),
                                                 KELMIRO::utils::rec709Chromaticities(), 1));
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(out[i], 1.0f, 1e-4f);
    EXPECT_NEAR(out[3], std::pow((0.5f + 0.055f) / 1.055f, 2.4f), 1e-4f);
    EXPECT_NEAR(out[4], std::pow((0.2f + 0.055f) / 1.055f, 2.4f), 1e-4f);
    EXPECT_NEAR(out[5], 0.04f / 12.92f, 1e-5f);
}

TEST(ColorSpaceNonlinear, UntransformableSpecificationsFallBackToSRGBE)
{
    const ColorSpaceNonlinear_sRGB srgb(false, 0, colorSpaceSRGB_D65().whitePoint);
    // An empty wavelength list yields a specification that has no transform to XYZ, which triggers
    // the fallback.
    const auto invalid = makeSpectralColorSpec(std::vector<float>{}, "spectral");
    std::vector<float> values = {1.0f, 1.0f, 1.0f};
    std::vector<std::uint8_t> encoded(3);
    std::vector<float> decoded(3);
    CapturedLog log;
    // False reports the fallback, yet the target is still filled, as the byte checks below
    // require.
    EXPECT_FALSE(transformToColorSpaceNonlinear(srgb, StridedSource<float>{values.data(), 3, values.data() + 3},
                                                BasicStridedRange<std::uint8_t>(encoded.data(), 3), invalid,
                                                KELMIRO::utils::rec709Chromaticities(), 1));
    // Equal-energy white of sRGB,E shown at D65 white stays white.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(encoded[i], 255);
    // Exactly one warning is expected for the call. It is counted before the second call writes to
    // the same log.
    EXPECT_EQ(log.count("warning|transform to ColorSpaceNonlinear: invalid/unsupported source color spec; falling "
                        "back to sRGB,E assumption (if applicable)"),
              1);
    // The decoding direction falls back as well: it returns false but still writes linear values,
    // so encoded white arrives as 1.0 in the three channels.
    EXPECT_FALSE(transformFromColorSpaceNonlinear(srgb, StridedSource<float>{values.data(), 3, values.data() + 3},
                                                  BasicStridedRange<float>(decoded.data(), 3), invalid,
                                                  KELMIRO::utils::rec709Chromaticities(), 1));
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(decoded[i], 1.0f, 1e-4f);
    EXPECT_TRUE(log.contains("warning|transform from ColorSpaceNonlinear: invalid/unsupported dest color spec"));
}

} // namespace
