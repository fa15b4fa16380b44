/*
 * Checks the spectralizers by converting their spectra back to XYZ and comparing the result with
 * the colour asked for. The inputs are chart rows on one 31-point grid, so bases, lookup sets and
 * results can also be compared element by element. Rank completion is tested on its own, through
 * the row count, the preserved basis rows and the sum of the added ones.
 */
#include "fitting/utils/Spectralizer.h"

#include <gtest/gtest.h>

#include "vk/color/CIETables.h"
#include "vk/color/ColorTransform.h"
#include "vk/color/Resampling.h"
#include "ymf/colorspec/ColorSpec.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/colorspec/ColorSpecTransforms.h"

namespace KELMIRO::fitting::utils {
namespace {

// Rows of the classic chart at 10 nm from 400 to 700 nm.
vk::SpectrumArray chartRows(std::initializer_list<Eigen::Index> rows, float scale = 1.0f)
{
    Eigen::VectorXf grid(31);
    for (int i = 0; i < 31; ++i)
        grid[i] = 400.0f + 10.0f * static_cast<float>(i);
    const vk::SpectrumArray chart = vk::resampled(vk::getTessaronClassic(), grid);
    vk::SpectrumArray result;
    result.wavelengths() = grid;
    // An empty row list gives zero rows but keeps the 31 wavelengths, which is how the tests ask
    // for a lookup set without entries.
    result.values().resize(static_cast<Eigen::Index>(rows.size()), 31);
    Eigen::Index r = 0;
    for (const Eigen::Index row : rows)
        result.values().row(r++) = chart.values().row(row) * scale;
    return result;
}

// Uses the same conversion and wavelength mode as the lookup spectralizer does for its entries, so
// both sides measure colour alike.
std::array<float, 3> xyzOf(const Eigen::VectorXf& wavelengths, const std::vector<float>& spectrum)
{
    vk::SpectrumArray one;
    one.wavelengths() = wavelengths;
    one.values() = Eigen::Map<const Eigen::RowVectorXf>(spectrum.data(), static_cast<Eigen::Index>(spectrum.size()));
    std::vector<Eigen::VectorXf> colors;
    EXPECT_TRUE(ymf::resource::spectraToColors(one, *ymf::resource::colorSpecXYZ_E(), colors, 1));
    return {colors[0][0], colors[0][1], colors[0][2]};
}

// Reconstructions are solved on a fine grid and resampled onto the 10 nm
// grid here, so a round trip holds to about 0.1 %.
constexpr float roundTrip = 2e-3f;

void expectNear(const std::array<float, 3>& a, const std::array<float, 3>& b, float tolerance)
{
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(a[i], b[i], tolerance) << "component " << i;
}

TEST(SpectralizerTest, RankCompletionAddsStockSpectraOnlyWhereTheBasisLacksDirections)
{
    // These rows already reach rank 3, so the basis comes back as a copy and exact equality holds.
    const vk::SpectrumArray three = chartRows({0, 4, 8});
    const auto unchanged = completeSpectralRank(three, 1);
    ASSERT_TRUE(unchanged);
    EXPECT_EQ(unchanged->values(), three.values());

    // The single row has rank 1 and gains two spectra, the pair has rank 2 and gains one, so both
    // end with three rows.
    for (const auto& basis : {chartRows({2}), chartRows({2, 6})}) {
        const auto completed = completeSpectralRank(basis, 1);
        ASSERT_TRUE(completed);
        ASSERT_EQ(completed->spectrumCount(), 3);
        // Exact comparison works because a float survives the trip through double unchanged.
        EXPECT_EQ(completed->values().topRows(basis.spectrumCount()), basis.values());
        const Eigen::Index added = 3 - basis.spectrumCount();
        EXPECT_NEAR(completed->values().bottomRows(added).sum(), 0.25f * basis.values().sum(), 1e-3f);
    }

    EXPECT_FALSE(completeSpectralRank(vk::SpectrumArray(), 1));
    // All-zero spectra have zero colours, so the rank is 0 and completion stops before it looks at
    // candidates.
    vk::SpectrumArray black = chartRows({2});
    black.values().setZero();
    EXPECT_FALSE(completeSpectralRank(black, 1));
    // Without candidates a rank-deficient basis cannot be completed, and the
    // spectralizer then keeps the basis as it is.
    EXPECT_FALSE(completeSpectralRank(chartRows({2}), 7));
}

TEST(SpectralizerTest, ReconstructedSpectraHaveTheRequestedColour)
{
    const std::array<float, 3> xyz = {0.3f, 0.25f, 0.2f};
    const RankCompletingSpectralizer rankCompleting(chartRows({2}));
    const std::vector<float> s = rankCompleting.spectralize(xyz);
    ASSERT_EQ(s.size(), 31u);
    expectNear(xyzOf(chartRows({2}).wavelengths(), s), xyz, roundTrip);
    EXPECT_EQ(rankCompleting.getSpectralSpec()->channelCount(), 31u);
    EXPECT_TRUE(rankCompleting.getSpectralSpec()->isSpectral());

    // Without entries the whole colour goes through the default reconstruction.
    const LookupSpectralizer empty{chartRows({})};
    expectNear(xyzOf(chartRows({}).wavelengths(), empty.spectralize(xyz)), xyz, roundTrip);
}

TEST(SpectralizerTest, LookupTakesTheScaledSpectrumThatExplainsTheColour)
{
    const vk::SpectrumArray lookup = chartRows({1, 5});
    const LookupSpectralizer spectralizer(lookup);
    std::vector<float> row(lookup.values().row(1).data(), lookup.values().row(1).data() + 31);
    const std::array<float, 3> colour = xyzOf(lookup.wavelengths(), row);

    // Half of an entry's colour is matched at factor 0.5 with almost nothing left over, so the
    // result should be half of that entry's spectrum.
    const std::array<float, 3> half = {0.5f * colour[0], 0.5f * colour[1], 0.5f * colour[2]};
    const std::vector<float> s = spectralizer.spectralize(half);
    for (int w = 0; w < 31; ++w)
        EXPECT_NEAR(s[w], 0.5f * row[w], 1e-4f) << w;

    // A spectrum peaking at 0.5 may be doubled; asked for 1.8 times its
    // colour, it is taken 1.4 times (damped above 1) and the rest goes to the
    // reconstruction.
    const vk::SpectrumArray dim = chartRows({5}, 0.5f / chartRows({5}).values().maxCoeff());
    // The peak of 0.5 sets the limit to 2, so the ratio 1.8 decides; damping gives 0.5 * 1.8 + 0.5
    // = 1.4 and leaves 0.4 of the colour.
    const LookupSpectralizer dimLookup(dim);
    std::vector<float> dimRow(dim.values().row(0).data(), dim.values().row(0).data() + 31);
    const std::array<float, 3> c = xyzOf(dim.wavelengths(), dimRow);
    const std::array<float, 3> asked = {1.8f * c[0], 1.8f * c[1], 1.8f * c[2]};
    const std::vector<float> mixed = dimLookup.spectralize(asked);
    // An empty lookup set supplies the reconstruction of the remainder alone.
    const std::vector<float> rest =
        LookupSpectralizer(chartRows({})).spectralize({0.4f * c[0], 0.4f * c[1], 0.4f * c[2]});
    for (int w = 0; w < 31; ++w)
        EXPECT_NEAR(mixed[w], 1.4f * dimRow[w] + rest[w], 1e-4f) << w;
    // The scaled entry and the remainder together must give back the full colour, 1.4 + 0.4 = 1.8
    // times the entry's.
    expectNear(xyzOf(dim.wavelengths(), mixed), asked, roundTrip);
}

} // namespace
} // namespace KELMIRO::fitting::utils
