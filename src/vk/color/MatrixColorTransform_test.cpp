/*
 * Checks colour transforms that multiply each pixel, taken as a row vector, by a matrix: applying
 * them to strided and in-place ranges, inverting and composing them, and building them from
 * spectral matrices. Expected values are products computed by Eigen, the parts applied one after
 * another, or fixed numbers. Random inputs use fixed seeds, so a failure repeats. Refusals take
 * two forms: apply and the constructor throw, while the factories, getInverse and compose return
 * an empty pointer.
 */
#include "vk/color/MatrixColorTransform.h"

#include "vk/color/ColorSpace.h"
#include "vk/color/ConversionToXYZ.h"
#include "vk/color/Resampling.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <vector>

namespace {

using vk::ColorTransform;
using vk::MatrixColorTransform;
using vk::TransformMatrix;

// Entries lie in [-1, 1), so terms of a product can cancel. The standard fixes the sequence of
// mt19937 but not that of the distribution, so values may differ between standard libraries;
// compare with computed results, not with literals.
TransformMatrix randomMatrix(Eigen::Index rows, Eigen::Index cols, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    TransformMatrix m(rows, cols);
    for (Eigen::Index i = 0; i < m.size(); ++i)
        m.data()[i] = value(random);
    return m;
}

std::vector<float> randomValues(std::size_t count, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    std::vector<float> values(count);
    for (float& v : values)
        v = value(random);
    return values;
}

// With an equal-energy white, RGB (1, 1, 1) goes to XYZ (1, 1, 1), so each row of this matrix sums
// to about 1.
vk::MatrixT<float, 3, 3> sRGBEqualEnergyToXYZ()
{
    return vk::conversion_to_XYZ(vk::ColorSpace::sRGB_EqualEnergy.primaries, vk::ColorSpace::sRGB_EqualEnergy.whitePoint);
}

TEST(MatrixColorTransform, ColourMatrixActsOnColumnVectorsAndKeepsItsStorageOrder)
{
    const vk::MatrixT<float, 3, 3> toXYZ = sRGBEqualEnergyToXYZ();
    const auto transform = MatrixColorTransform::makeFromTransformMatrix(toXYZ);

    // Pure red picks out the first column of the matrix. Its ratios follow the red primary (0.64,
    // 0.33): 0.496921 / 0.256225 is 0.64 / 0.33. A transposed matrix would give the first row
    // instead and fail here.
    const float red[3] = {1.0f, 0.0f, 0.0f};
    float xyz[3];
    transform->apply(red, xyz);
    EXPECT_NEAR(xyz[0], 0.496921f, 1e-6f);
    EXPECT_NEAR(xyz[1], 0.256225f, 1e-6f);
    EXPECT_NEAR(xyz[2], 0.023293f, 1e-6f);

    // The nine floats come back as they went in, so a MatrixT read from them
    // is the column-vector matrix again; as row-vector matrix it is the
    // transpose.
    float stored[9];
    ASSERT_TRUE(transform->getMatrix(stored));
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(stored[i], toXYZ.data()[i]);
    vk::MatrixT<float, 3, 3> back;
    ASSERT_TRUE(transform->getMatrix(back));
    EXPECT_EQ(back, toXYZ);
    TransformMatrix rows;
    ASSERT_TRUE(transform->getMatrix(rows));
    EXPECT_EQ(rows, TransformMatrix(toXYZ.transpose()));
}

TEST(MatrixColorTransform, StridedRangesSkipExtraChannelsAndMayBeTheSame)
{
    const auto transform = MatrixColorTransform::makeFromTransformMatrix(sRGBEqualEnergyToXYZ());
    // RGBA pixels into pixels of five floats, then in place.
    std::vector<float> rgba = {1, 0, 0, 9, 0, 1, 0, 9, 0.5f, 0.5f, 0.5f, 9};
    // Three pixels of five floats. The -1 marks floats that apply must leave alone.
    std::vector<float> wide(15, -1.0f);
    // Strides count floats from one pixel to the next, and the range ends one past the last source
    // float. Only three of the four source floats are read as channels, so the 9s must not
    // influence the result.
    transform->apply(rgba.data(), 4, rgba.data() + rgba.size(), wide.data(), 5);
    for (int pixel = 0; pixel < 3; ++pixel) {
        Eigen::Vector3f expected = sRGBEqualEnergyToXYZ() * Eigen::Vector3f(rgba[4 * pixel], rgba[4 * pixel + 1], rgba[4 * pixel + 2]);
        for (int c = 0; c < 3; ++c)
            EXPECT_FLOAT_EQ(wide[std::size_t(5 * pixel + c)], expected[c]);
        EXPECT_EQ(wide[std::size_t(5 * pixel + 3)], -1.0f);
    }
    // In place, each pixel's three inputs must be read before its outputs overwrite them. The
    // fourth float keeps its 9.
    transform->apply(rgba.data(), 4, rgba.data() + rgba.size(), rgba.data(), 4);
    EXPECT_NEAR(rgba[0], 0.496921f, 1e-6f);
    EXPECT_EQ(rgba[3], 9.0f);
}

TEST(MatrixColorTransform, GeneralShapesMatchTheProductAcrossBlocksAndInPlace)
{
    // The cases cover many channels to few, few to more, and a square matrix. 2049 pixels leave
    // one over for block lengths that are powers of two from 2 to 2048, so a lost remainder would
    // show.
    struct Case { Eigen::Index in; Eigen::Index out; std::size_t pixels; };
    for (const Case& c : {Case{31, 3, 1000}, Case{2, 4, 3}, Case{4, 4, 2049}}) {
        SCOPED_TRACE(testing::Message() << c.in << " -> " << c.out << " over " << c.pixels);
        const TransformMatrix m = randomMatrix(c.in, c.out, 7);
        const MatrixColorTransform transform(m);
        const std::vector<float> source = randomValues(c.pixels * std::size_t(c.in), 11);
        std::vector<float> target(c.pixels * std::size_t(c.out));
        transform.apply(source, target);
        // One pixel's channels lie side by side, so the buffer reads as a matrix with a row per
        // pixel, and a single product gives the expected output for the whole range.
        const Eigen::Map<const TransformMatrix> in(source.data(), Eigen::Index(c.pixels), c.in);
        const TransformMatrix expected = in * m;
        // The two ways may add the terms in a different order, up to 31 of them per output, so
        // rounding differs and exact equality would be too strict.
        for (std::size_t i = 0; i < target.size(); ++i)
            ASSERT_NEAR(target[i], expected.data()[i], 1e-5f) << i;
        // Only a square matrix gives pixels of the size it reads, so only then can this tightly
        // packed buffer be reused. The result must match the separate target bit for bit.
        if (c.in == c.out) {
            std::vector<float> inPlace = source;
            transform.apply(inPlace.data(), std::size_t(c.in), inPlace.data() + inPlace.size(), inPlace.data(),
                            std::size_t(c.in));
            EXPECT_EQ(inPlace, target);
        }
    }
}

TEST(MatrixColorTransform, RefusesRangesThatDoNotFit)
{
    // Three channels in, two out: the smallest valid strides are 3 for the source and 2 for the
    // target.
    const MatrixColorTransform transform(randomMatrix(3, 2, 1));
    std::vector<float> source(6);
    std::vector<float> target(6);
    // Written out instead of EXPECT_THROW because the message is checked too.
    try {
        transform.apply(source.data(), 2, source.data() + 6, target.data(), 2);
        FAIL() << "a source stride below the input channels was accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Stride of given range is too small");
    }
    // A stride that is too small is a runtime_error, a range that does not fit an
    // invalid_argument. Neither type derives from the other, so these checks tell them apart.
    EXPECT_THROW(transform.apply(source.data(), 3, source.data() + 6, target.data(), 1), std::runtime_error);
    // Stride 4 is wide enough, but six floats are not a whole number of such pixels.
    EXPECT_THROW(transform.apply(source.data(), 4, source.data() + 6, target.data(), 2), std::invalid_argument);
    // Five floats do not divide into pixels of three.
    EXPECT_THROW(transform.apply(std::span<const float>(source.data(), 5), target), std::invalid_argument);
    // Six source floats are two pixels, which need four target floats; three are too few.
    EXPECT_THROW(transform.apply(source, std::span<float>(target.data(), 3)), std::invalid_argument);
    EXPECT_THROW(MatrixColorTransform(TransformMatrix(0, 3)), std::invalid_argument);
}

TEST(MatrixColorTransform, InverseOfSquareInvertibleMatricesOnly)
{
    const auto transform = MatrixColorTransform::makeFromTransformMatrix(sRGBEqualEnergyToXYZ());
    const auto inverse = ColorTransform::getInverse(transform);
    ASSERT_TRUE(inverse);
    vk::MatrixT<float, 3, 3> m;
    ASSERT_TRUE(inverse->getMatrix(m));
    EXPECT_TRUE((m * sRGBEqualEnergyToXYZ()).isIdentity(1e-6f));

    // A singular matrix, a non-square one and a null pointer each give an empty result, not an
    // exception.
    EXPECT_FALSE(ColorTransform::getInverse(std::make_shared<MatrixColorTransform>(TransformMatrix::Zero(3, 3))));
    EXPECT_FALSE(ColorTransform::getInverse(std::make_shared<MatrixColorTransform>(randomMatrix(31, 3, 2))));
    EXPECT_FALSE(ColorTransform::getInverse(nullptr));
    const std::shared_ptr<const ColorTransform> identity = std::make_shared<vk::IdentityColorTransform>(4);
    // Compares pointers: the inverse of an identity is the same object, not an equal copy.
    EXPECT_EQ(ColorTransform::getInverse(identity), identity);
}

TEST(MatrixColorTransform, ComposeAppliesTheFirstThenTheSecond)
{
    // The shapes chain as 4 to 3 to 2 channels. Unequal sizes let a swapped order show up as a
    // refusal below.
    const std::shared_ptr<const ColorTransform> first = std::make_shared<MatrixColorTransform>(randomMatrix(4, 3, 3));
    const std::shared_ptr<const ColorTransform> second = std::make_shared<MatrixColorTransform>(randomMatrix(3, 2, 4));
    const auto both = ColorTransform::compose(first, second);
    ASSERT_TRUE(both);
    const std::vector<float> source = randomValues(4, 5);
    float middle[3];
    float expected[2];
    float actual[2];
    first->apply(source, middle);
    second->apply(middle, expected);
    both->apply(source, actual);
    EXPECT_NEAR(actual[0], expected[0], 1e-6f);
    EXPECT_NEAR(actual[1], expected[1], 1e-6f);

    const std::shared_ptr<const ColorTransform> identity = std::make_shared<vk::IdentityColorTransform>(3);
    // Joining with an identity hands back the other transform itself, again compared by pointer.
    EXPECT_EQ(ColorTransform::compose(first, identity), first);
    EXPECT_EQ(ColorTransform::compose(identity, second), second);
    // Swapped, two channels would meet a matrix that takes four.
    EXPECT_FALSE(ColorTransform::compose(second, first));
    EXPECT_FALSE(ColorTransform::compose(first, nullptr));
}

TEST(MatrixColorTransform, IdentityOnlyWhenExactlyTheIdentity)
{
    EXPECT_TRUE(MatrixColorTransform(TransformMatrix::Identity(3, 3)).isIdentityTransform());
    TransformMatrix almost = TransformMatrix::Identity(3, 3);
    // The largest float below 1. One rounding step away from the identity already counts as
    // different, so the check has no tolerance.
    almost(2, 2) = 0.99999994f;
    EXPECT_FALSE(MatrixColorTransform(almost).isIdentityTransform());
    // Ones on the diagonal are not enough: this matrix turns three channels into four.
    EXPECT_FALSE(MatrixColorTransform(TransformMatrix::Identity(3, 4)).isIdentityTransform());

    const vk::IdentityColorTransform identity(2);
    EXPECT_TRUE(identity.isIdentityTransform());
    const float source[4] = {1, 2, 3, 4};
    // Two target pixels of three floats. The -1 in each third place must survive, since only two
    // channels are copied.
    float target[6] = {0, 0, -1, 0, 0, -1};
    identity.apply(source, 2, source + 4, target, 3);
    EXPECT_EQ(std::vector<float>(target, target + 6), (std::vector<float>{1, 2, -1, 3, 4, -1}));
}

TEST(MatrixColorTransform, SpectralToSpectralResamplesLikeTheSpectra)
{
    // 31 samples, (700 - 400) / 10 + 1, and below 81, (780 - 380) / 5 + 1. The fine grid reaches
    // past the coarse one at both ends, so held end values are tested as well as interpolation.
    const Eigen::VectorXf coarse = vk::getRegularWavelengths(400.0f, 700.0f, 10.0f);
    const Eigen::VectorXf fine = vk::getRegularWavelengths(380.0f, 780.0f, 5.0f);
    const auto transform = ColorTransform::makeSpectralToSpectral(coarse, fine);
    ASSERT_TRUE(transform);
    EXPECT_EQ(transform->inputChannels(), 31u);
    EXPECT_EQ(transform->outputChannels(), 81u);

    const std::vector<float> values = randomValues(31, 9);
    const vk::Spectrum spectrum(coarse, Eigen::Map<const Eigen::VectorXf>(values.data(), 31));
    const vk::Spectrum expected = vk::resampled(spectrum, fine);
    std::vector<float> actual(81);
    transform->apply(values, actual);
    for (Eigen::Index i = 0; i < 81; ++i)
        EXPECT_NEAR(actual[std::size_t(i)], expected.getValues()[i], 1e-6f) << fine[i];

    // Equal grids must give an exact identity matrix, without rounding in the weights.
    EXPECT_TRUE(ColorTransform::makeSpectralToSpectral(coarse, coarse)->isIdentityTransform());
    EXPECT_FALSE(ColorTransform::makeSpectralToSpectral(coarse, Eigen::VectorXf()));
    // A decreasing source grid gives an empty pointer here, whereas resampled throws
    // std::invalid_argument for it.
    EXPECT_FALSE(ColorTransform::makeSpectralToSpectral(coarse.reverse(), fine));
}

TEST(MatrixColorTransform, SpectralFactoriesJoinTheMatrixWithTheChannelTransform)
{
    // Spectra of five samples projected onto three channels.
    const TransformMatrix projection = randomMatrix(5, 3, 12);
    const TransformMatrix channels = randomMatrix(3, 3, 13);
    const auto following = std::make_shared<MatrixColorTransform>(channels);

    const auto from = vk::GenericMatrixColorTransform::makeFromSpectral(projection, following);
    ASSERT_TRUE(from);
    EXPECT_TRUE(from->matrix().isApprox(projection * channels, 1e-6f));
    // Without a following transform the projection is kept unchanged, hence the exact comparison.
    EXPECT_EQ(vk::GenericMatrixColorTransform::makeFromSpectral(projection, nullptr)->matrix(), projection);
    // The projection yields three channels, but this transform takes four.
    EXPECT_FALSE(vk::GenericMatrixColorTransform::makeFromSpectral(
        projection, std::make_shared<MatrixColorTransform>(randomMatrix(4, 3, 1))));

    const TransformMatrix spectra = randomMatrix(3, 5, 14);
    const auto to = vk::GenericMatrixColorTransform::makeToSpectral(following, spectra);
    ASSERT_TRUE(to);
    EXPECT_TRUE(to->matrix().isApprox(channels * spectra, 1e-6f));
    EXPECT_FALSE(vk::GenericMatrixColorTransform::makeToSpectral(following, randomMatrix(4, 5, 1)));

    // The shapes chain as 3x3, 3x5, 5x3, 3x3, which passes through five spectral samples and
    // returns to three channels.
    const auto composed = MatrixColorTransform::makeComposed(following, spectra, projection, following);
    ASSERT_TRUE(composed);
    EXPECT_TRUE(composed->matrix().isApprox(channels * spectra * projection * channels, 1e-5f));
    // With the two inner matrices swapped, three channels meet a matrix with five rows.
    EXPECT_FALSE(MatrixColorTransform::makeComposed(following, projection, spectra, following));
    // An empty first transform is refused here, although makeFromSpectral accepts an empty
    // `following` as no transform.
    EXPECT_FALSE(MatrixColorTransform::makeComposed(nullptr, spectra, projection, following));
}

} // namespace
