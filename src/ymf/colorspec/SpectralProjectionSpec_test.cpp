/*
 * Checks how a spectral projection is described, derived, compared, checked against a format
 * version and stored below a Ymf node. A canonical part holds the curves and the light, and a
 * projection adds a linear transform with its inverse, so many cases first build a canonical part
 * and then hand it on. The constructors run update() themselves and drop its result, whereas cases
 * that want the result call update() on a copy or on fields filled by hand. The storage cases
 * write to nodes of a temporary file, read them back and compare, or look for warnings in a
 * captured log.
 */
#include "ymf/colorspec/SpectralProjectionSpec.h"

#include "vk/color/CIETables.h"
#include "vk/color/ConversionToXYZ.h"
#include "vk/color/MatrixColorTransform.h"
#include "vk/color/Resampling.h"
#include "ymf/colorspec/ColorSpaces.h"
#include "ymf/colorspec/Illuminants.h"
#include "ymf/core/testing/YmfTestSupport.h"
#include "ymf/nodes/YmfColorSpecNode.h"
#include "ymf/nodes/testing/TemporaryYmfFile.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <string>

namespace {

using namespace ymf::resource;
using ymf::YmfColorSpecNode;
using ymf::YmfVersion;

// Fills the fields directly and leaves update() out, so weightedResponse stays empty. That is
// enough for channelCount(), which goes by the description, and it allows descriptions that
// update() would refuse, such as no observer with zero curves.
boost::shared_ptr<const CanonicalSpectralProjectionSpec> makeCanonical(const CIEObserver& observer, int responseSpectra)
{
    auto canonical = boost::make_shared<CanonicalSpectralProjectionSpec>();
    canonical->observer = observer;
    // The first argument is the number of wavelengths, the second the number of curves. Four
    // wavelengths are arbitrary here, because the curve count alone matters for the channels.
    canonical->spectralResponse.resize(4, responseSpectra);
    return canonical;
}

// Two smooth custom curves on 400 to 700 nm by 10 nm.
vk::SpectrumArray customCurves(int count = 2)
{
    // Curve k is a ramp from 0.1 to 0.7 shifted by 7 samples per curve, so that the curves differ
    // from one another. For k = 1 the ramp starts at 0.1 + 0.02 * 7 = 0.24 and wraps at i = 24,
    // where (24 + 7) % 31 = 0 gives 0.1 again. No value is zero, so a scale can be derived from
    // any column.
    vk::SpectrumArray curves;
    curves.resize(31, count);
    // 400 to 700 nm in steps of 10 nm makes 300 / 10 + 1 = 31 wavelengths, which has to match the
    // size given to resize() and the loop bound below.
    curves.wavelengths() = vk::getRegularWavelengths(400.0f, 700.0f, 10.0f);
    for (int k = 0; k < count; ++k)
        for (Eigen::Index i = 0; i < 31; ++i)
            curves.values()(k, i) = 0.1f + 0.02f * float((i + 7 * k) % 31);
    return curves;
}

// A temporary file with a shortcut for making colour-spec nodes below its root. The nodes are
// handed out as plain pointers, so the struct has to outlive their use, and a test that reopens
// the file looks its node up again by name.
struct ColorSpecFile
{
    YmfColorSpecNode* node(const std::string& name)
    {
        return file.root().createChild<YmfColorSpecNode>(name, false);
    }
    ymf::node_testing::TemporaryYmfFile file;
};

TEST(SpectralProjectionSpecTest, ChannelCountComesFromTheObserverOrElseFromTheResponse)
{
    struct Case
    {
        const char* why;
        CIEObserver observer;
        int responseSpectra;
        std::size_t channels;
    };
    // A known observer gives 3 whatever curves are present, as the CIE 2006 row with 5 curves
    // shows. An unset or unknown observer gives the number of curves, down to 0 when there are
    // none.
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

        // The count is passed through from the canonical part, so it is available before update()
        // has derived any transform.
        SpectralProjectionSpec projection;
        projection.canonical = canonical;
        EXPECT_EQ(projection.channelCount(), c.channels);
    }
}

// Four chromaticities are not enough for hasChromaticities(): it also wants three channels, and
// without a canonical part the count is 0. update() has to report failure here instead of reaching
// through the null pointer.
TEST(SpectralProjectionSpecTest, ProjectionWithoutCanonicalHasNoChannels)
{
    SpectralProjectionSpec projection;
    projection.chromaticities.assign(4, vk::Chromaticity(0.3f, 0.3f));

    EXPECT_EQ(projection.channelCount(), 0u);
    EXPECT_FALSE(projection.hasChromaticities());
    EXPECT_FALSE(projection.update());
}

TEST(CanonicalSpectralProjection, DerivationNeedsCurvesLightAndAFittingNormalization)
{
    const Eigen::VectorXf two = Eigen::Vector2f(1.0f, 1.0f);
    const Eigen::VectorXf three = Eigen::Vector3f(0.95f, 1.0f, 1.09f);
    struct Case
    {
        const char* why;
        CanonicalSpectralProjectionSpec canonical;
        bool derives;
    };
    // The braces call the seven-argument constructor, which runs update() while the table is
    // built. A refused description therefore shows up as an empty weightedResponse, since update()
    // leaves the field as it was.
    const Case cases[] = {
        {"CIE observer alone", {CIEObserver::CIE1931_2Degree, {}, {}, {}, {}, {}, {}}, true},
        {"no observer, no curves", {CIEObserver(), {}, {}, {}, {}, {}, {}}, false},
        {"method without illuminant or light",
         {CIEObserver::CIE1931_2Degree, {}, {}, TristimulusMethod::Default, {}, {}, {}}, false},
        {"normalisation of two values for three channels", {CIEObserver::CIE1931_2Degree, {}, {}, {}, {}, {}, two},
         false},
        {"normalisation of three values", {CIEObserver::CIE1931_2Degree, {}, {}, {}, {}, {}, three}, true},
        {"unknown observer name without curves", {CIEObserver(std::wstring(L"Mine")), {}, {}, {}, {}, {}, {}}, false},
        {"unknown observer name with curves", {CIEObserver(std::wstring(L"Mine")), {}, customCurves(), {}, {}, {}, {}},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(c.canonical.weightedResponse.spectrumCount() > 0, c.derives);
        // The table is const and update() changes its object, so it runs on a copy. Running it a
        // second time must give the same answer as the run in the constructor.
        EXPECT_EQ(CanonicalSpectralProjectionSpec(c.canonical).update(), c.derives);
    }
}

// Two descriptions that differ only in the method show when the illuminant counts: unset, D65 is
// stored but ignored; set, D65 multiplies the curves.
TEST(CanonicalSpectralProjection, WeightsTheCurvesByTheEffectiveIlluminant)
{
    const CanonicalSpectralProjectionSpec plain(CIEObserver::CIE1931_2Degree, {}, {}, {}, CIEIlluminant::D65, {}, {});
    const CanonicalSpectralProjectionSpec d65(CIEObserver::CIE1931_2Degree, {}, {}, TristimulusMethod::Default,
                                              CIEIlluminant::D65, {}, {});
    // Without a method the illuminant plays no part: equal energy.
    EXPECT_TRUE(plain.isStandard());
    EXPECT_FALSE(d65.isStandard());
    const vk::SpectrumArray cmf = vk::getCIEXYZ_1931();
    // Exact equality is intended: under equal energy the stored curves must come through
    // untouched, without rounding from a multiplication or a resampling.
    EXPECT_EQ(plain.weightedResponse.values(), cmf.values());

    // The 1931 curves (360 to 830 nm) lie on D65's 5 nm grid: D65 is taken
    // at the curves' wavelengths.
    vk::Spectrum light;
    illuminantSpectrum(CIEIlluminant::D65, cmf.wavelengths(), light);
    // The loop below uses one index for both sets of curves, which is valid only when the
    // wavelengths agree.
    ASSERT_EQ(d65.weightedResponse.wavelengths(), cmf.wavelengths());
    // Row 1 is the Y curve, and every 17th wavelength serves as a sample. The expected value is
    // the plain product of curve and light, without any normalisation.
    for (Eigen::Index i = 0; i < cmf.wavelengthCount(); i += 17)
        EXPECT_FLOAT_EQ(d65.weightedResponse.values()(1, i), cmf.values()(1, i) * light.getValues()[i]);
    EXPECT_NE(plain.hash, d65.hash);
}

// Rows are wavelengths and columns are channels, so a constant spectrum of 1 projects onto the
// column sums, here 4, 4 and 4. The three rules for the scale are tried in their order of
// precedence on that one matrix.
TEST(CanonicalSpectralProjection, NormalizedProjectionMatrixScalesToTargetsToYOrToTheMean)
{
    Eigen::MatrixXf integration(2, 3);
    integration << 1, 2, 3,
                   3, 2, 1;
    const CanonicalSpectralProjectionSpec observer(CIEObserver::CIE1931_2Degree, {}, {}, {}, {}, {}, {});
    // No targets are given, so the Y column decides: its sum is 2 + 2 = 4, and the whole matrix is
    // divided by 4 to bring Y to 1.
    EXPECT_TRUE(observer.normalizedProjectionMatrix(integration).isApprox(integration / 4.0f));

    CanonicalSpectralProjectionSpec targets = observer;
    // Targets scale each column on its own: the factors are 0.5 / 4, 1 / 4 and 2 / 4, which bring
    // the sums to 0.5, 1 and 2. The targets are read at the time of the call, so update() need not
    // run again after this assignment.
    targets.illuminantNormalization = Eigen::Vector3f(0.5f, 1.0f, 2.0f);
    const Eigen::MatrixXf columns = targets.normalizedProjectionMatrix(integration);
    EXPECT_TRUE(columns.colwise().sum().isApprox(Eigen::RowVector3f(0.5f, 1.0f, 2.0f)));

    // Three curves fit the matrix, but without an observer there is no Y to scale by. The mean of
    // the channel sums is used instead: (4 + 4 + 4) / 3 = 4, hence the factor 3 / 12.
    const CanonicalSpectralProjectionSpec custom(CIEObserver(), {}, customCurves(3), {}, {}, {}, {});
    EXPECT_TRUE(custom.normalizedProjectionMatrix(integration).isApprox(integration * (3.0f / 12.0f)));
}

TEST(CanonicalSpectralProjection, NormalizationTakesNoPartInHashOrComparisons)
{
    const auto plain = makeCanonicalProjectionForObserver(0);
    const auto normalized = makeCanonicalProjectionForWhitePoint(CIEObserver::CIE1931_2Degree, {}, {}, {},
                                                                 vk::Chromaticity(0.3127f, 0.3290f));
    ASSERT_EQ(normalized->illuminantNormalization.size(), 3);
    // For the white point (x, y) the targets are x / y, 1 and (1 - x - y) / y: 0.3127 / 0.3290 =
    // 0.950456 and 0.3583 / 0.3290 = 1.089058.
    EXPECT_NEAR(normalized->illuminantNormalization[0], 0.950456f, 1e-5f);
    EXPECT_NEAR(normalized->illuminantNormalization[2], 1.089058f, 1e-5f);
    // Code that looks projections up by hash or comparison gets the same match for both objects,
    // although they scale differently; whoever needs the normalisation has to look at it
    // separately.
    EXPECT_EQ(plain->hash, normalized->hash);
    EXPECT_TRUE(plain->isEqual(*normalized));
    EXPECT_TRUE(plain->isEquivalent(*normalized));
    EXPECT_TRUE(plain->isFuzzyEquivalent(*normalized));
}

TEST(CanonicalSpectralProjection, CurvesRoundedToATenthOfANanometreAreFuzzyEquivalentOnly)
{
    vk::SpectrumArray moved = customCurves();
    // 400.04 rounds to 400.0 at a tenth of a nanometre, so the moved curve falls together with the
    // original one. The hash has to agree too, because projections that compare equal at any of
    // the levels share it; an equal hash alone therefore does not prove equality.
    moved.wavelengths()[0] = 400.04f;
    const auto a = makeCanonicalProjectionFromResponse(customCurves(), {}, {});
    const auto b = makeCanonicalProjectionFromResponse(moved, {}, {});
    EXPECT_EQ(a->hash, b->hash);
    EXPECT_TRUE(a->isFuzzyEquivalent(*b));
    EXPECT_FALSE(a->isEquivalent(*b));
    EXPECT_FALSE(a->isEqual(*b));

    // 400.06 rounds to 400.1 and so crosses into the next step, which separates the curves even in
    // the loosest comparison.
    moved.wavelengths()[0] = 400.06f;
    EXPECT_FALSE(a->isFuzzyEquivalent(*makeCanonicalProjectionFromResponse(moved, {}, {})));
}

TEST(CanonicalSpectralProjection, EqualityComparesTheStoredMethodEquivalenceItsMeaning)
{
    const vk::Spectrum light(customCurves().wavelengths(), Eigen::VectorXf::Constant(31, 2.0f));
    const CanonicalSpectralProjectionSpec unset(CIEObserver(), {}, customCurves(), {}, {}, {}, {});
    const CanonicalSpectralProjectionSpec byDefault(CIEObserver(), {}, customCurves(), TristimulusMethod::Default,
                                                    CIEIlluminant::E, {}, {});
    // One object stores no method, the other stores "Default" with E. Both resolve to the default
    // method under equal energy, so the stored forms differ while the meaning is the same.
    EXPECT_FALSE(unset.isEqual(byDefault));
    EXPECT_TRUE(unset.isEquivalent(byDefault));

    const CanonicalSpectralProjectionSpec lit(CIEObserver(), {}, customCurves(), TristimulusMethod::Default, {}, light,
                                              {});
    // The light is flat like equal energy but has the value 2, and a custom light is not taken for
    // E merely because of its shape.
    EXPECT_FALSE(unset.isEquivalent(lit));
    // The make function is given no method; it sets "Default" because the light has values, which
    // brings it to the same description as the object built by hand.
    EXPECT_TRUE(lit.isEquivalent(*makeCanonicalProjectionFromResponse(customCurves(), light, {})));

    const CanonicalSpectralProjectionSpec a1931(CIEObserver::CIE1931_2Degree, {}, {}, {}, {}, {}, {});
    const CanonicalSpectralProjectionSpec a2006(CIEObserver::CIE2006, {}, {}, {}, {}, {}, {});
    // The fuzzy comparison forgives rounding, not another observer, even though both have three
    // channels and no light.
    EXPECT_FALSE(a1931.isFuzzyEquivalent(a2006));
}

TEST(CanonicalSpectralProjection, VersionCheckRefusesObserverParametersAndNormalization)
{
    const YmfVersion version{1, 9, 0};
    // The marker text shows that a successful check leaves the caller's string alone. The later
    // checks reuse the string, so each refusal must replace the text and not append to it.
    std::wstring reason = L"untouched";
    EXPECT_TRUE(makeCanonicalProjectionForObserver(0)->isSupportedByVersion(version, &reason));
    EXPECT_EQ(reason, L"untouched");

    const CanonicalSpectralProjectionSpec parameters(CIEObserver::CIE1931_2Degree, {32.0f}, {}, {}, {}, {}, {});
    EXPECT_FALSE(parameters.isSupportedByVersion(version, &reason));
    EXPECT_EQ(reason, L"Ymf 1.9.0 does not support CIE-observer-specific parameters.");

    const auto normalized = makeCanonicalProjectionForWhitePoint(CIEObserver::CIE1931_2Degree, {}, {}, {},
                                                                 vk::Chromaticity(0.3127f, 0.3290f));
    EXPECT_FALSE(normalized->isSupportedByVersion(version, &reason));
    EXPECT_EQ(reason, L"Ymf 1.9.0 does not support explicit specification of illuminant normalization (as used for "
                      L"reflectance specs with CIE observer).");
    // The reason is optional: a caller who wants just the answer passes null.
    EXPECT_FALSE(normalized->isSupportedByVersion(version, nullptr));
}

// The given identity matrix contradicts the chromaticities and must be replaced by the matrix
// derived from them. The result is compared without tolerance, so the derivation has to reproduce
// the stored sRGB matrix bit for bit.
TEST(SpectralProjectionSpecTest, ChromaticitiesWinOverAGivenMatrix)
{
    const TrichromaticColorSpace& srgb = colorSpaceSRGB_E();
    const auto other = vk::MatrixColorTransform::makeFromTransformMatrix(vk::MatrixT<float, 3, 3>::Identity());
    const vk::ColorSpace& cs = srgb.colorSpace;
    const SpectralProjectionSpec projection(standardCanonicalProjection(), cs.primaries[0], cs.primaries[1],
                                            cs.primaries[2], cs.whitePoint, other);
    vk::MatrixT<float, 3, 3> m;
    ASSERT_TRUE(projection.linearTransform->getMatrix(m));
    EXPECT_EQ(m, srgb.toXYZ);
    ASSERT_TRUE(projection.inverseTransform);

    // The same matrix given alongside is kept as it is.
    const auto same = vk::MatrixColorTransform::makeFromTransformMatrix(srgb.toXYZ);
    // This compares pointers, not entries: when the given matrix equals the derived one, the
    // caller's object stays in place and no second transform is made.
    EXPECT_EQ(SpectralProjectionSpec(standardCanonicalProjection(), cs.primaries[0], cs.primaries[1], cs.primaries[2],
                                     cs.whitePoint, same)
                  .linearTransform,
              same);
}

TEST(SpectralProjectionSpecTest, DerivesIdentityOrRefusesTransformsOfTheWrongSize)
{
    // A null transform stands for the identity, sized to the two channels of the curves. Being its
    // own inverse, it serves as both transforms through one shared object.
    const SpectralProjectionSpec identity(makeCanonicalProjectionFromResponse(customCurves(2), {}, {}), nullptr);
    ASSERT_TRUE(identity.linearTransform);
    EXPECT_TRUE(identity.linearTransform->isIdentityTransform());
    EXPECT_EQ(identity.inverseTransform, identity.linearTransform);

    SpectralProjectionSpec wrong;
    wrong.canonical = standardCanonicalProjection();
    // A two-channel transform cannot follow three canonical channels. Filling the fields by hand
    // lets the result of update() be seen, which the constructors do not return.
    wrong.linearTransform = std::make_shared<vk::IdentityColorTransform>(2);
    EXPECT_FALSE(wrong.update());
    EXPECT_FALSE(wrong.inverseTransform);

    SpectralProjectionSpec singular;
    singular.canonical = standardCanonicalProjection();
    // The shape fits, but a zero matrix has no inverse, and without one spectra could not be
    // brought to the specification's own channels.
    singular.linearTransform = vk::MatrixColorTransform::makeFromTransformMatrix(vk::MatrixT<float, 3, 3>::Zero());
    EXPECT_FALSE(singular.update());
}

TEST(SpectralProjectionSpecTest, ComparisonsOfChromaticitiesMatricesAndCanonicalParts)
{
    const auto srgb = projectionSRGB_E();
    const vk::ColorSpace& cs = colorSpaceSRGB_E().colorSpace;
    // Shifts the x of the red primary by dx and keeps the other points, so the comparisons below
    // depend on that one coordinate. The limit is 0.00005: a shift of 0.00004 passes the fuzzy
    // test, and 0.00006 does not.
    auto movedBy = [&](float dx) {
        return SpectralProjectionSpec(standardCanonicalProjection(), vk::Chromaticity(cs.primaries[0].x() + dx, 0.33f),
                                      cs.primaries[1], cs.primaries[2], cs.whitePoint, nullptr);
    };
    EXPECT_TRUE(srgb->isFuzzyEqual(movedBy(0.00004f)));
    EXPECT_FALSE(srgb->isFuzzyEqual(movedBy(0.00006f)));
    EXPECT_FALSE(srgb->isEquivalent(movedBy(0.00004f)));

    // The chromaticities are the same as in the shared sRGB projection, so the canonical part
    // alone makes the difference: equal primaries under another observer do not mean the same
    // thing.
    const SpectralProjectionSpec other1964(makeCanonicalProjectionForObserver(1), cs.primaries[0], cs.primaries[1],
                                           cs.primaries[2], cs.whitePoint, nullptr);
    EXPECT_FALSE(srgb->isEquivalent(other1964));

    // A matrix without chromaticities against the same space by chromaticities.
    const auto byMatrix = makeSpectralProjectionFromMatrix(colorSpaceSRGB_E().toXYZ);
    // Both projections end up with the same linear matrix, which is enough for equivalence. The
    // stored form still differs, since one of them has chromaticities and the other does not.
    EXPECT_TRUE(byMatrix->isEquivalent(*srgb));
    EXPECT_FALSE(byMatrix->isEqual(*srgb));
    EXPECT_TRUE(byMatrix->isFuzzyEqual(*srgb));
    vk::MatrixT<float, 3, 3> nudged = colorSpaceSRGB_E().toXYZ;
    // A relative change of 1e-6 lies below the fuzzy limit of 1e-5 yet is large enough to change a
    // float, so the exact comparison notices it.
    nudged(0, 0) *= 1.000001f;
    EXPECT_TRUE(byMatrix->isFuzzyEqual(*makeSpectralProjectionFromMatrix(nudged)));
    EXPECT_FALSE(byMatrix->isEquivalent(*makeSpectralProjectionFromMatrix(nudged)));
    // This multiplies the entry already nudged, for about 1.001001 in total, well beyond the
    // limit.
    nudged(0, 0) *= 1.001f;
    EXPECT_FALSE(byMatrix->isFuzzyEqual(*makeSpectralProjectionFromMatrix(nudged)));
}

TEST(SpectralProjectionSpecTest, VersionCheckOfLinearTransforms)
{
    const YmfVersion version{1, 6, 1};
    std::wstring reason;
    const vk::MatrixT<float, 3, 3> m = colorSpaceSRGB_E().toXYZ;
    EXPECT_TRUE(makeSpectralProjectionFromMatrix(m)->isSupportedByVersion(version, &reason));
    EXPECT_TRUE(projectionSRGB_E()->isSupportedByVersion(version, &reason));

    // The matrix accepted above beside the standard observer is refused beside another one, where
    // a file can hold the transform as chromaticities only.
    const auto on1964 = makeSpectralProjection(makeCanonicalProjectionForObserver(1),
                                               vk::MatrixColorTransform::makeFromTransformMatrix(m));
    EXPECT_FALSE(on1964->isSupportedByVersion(version, &reason));
    EXPECT_EQ(reason, L"Ymf 1.6.1 requires the given linear transform to be specified via chromaticities rather than "
                      L"via matrix.");

    const auto custom = makeCanonicalProjectionFromResponse(customCurves(2), {}, {});
    // Two channels without a given transform mean the identity, which needs no storage and is
    // therefore accepted.
    EXPECT_TRUE(makeSpectralProjection(custom, nullptr)->isSupportedByVersion(version, &reason));
    vk::TransformMatrix swap(2, 2);
    // Exchanging the two channels is invertible, so the projection itself is valid and the refusal
    // comes from the format alone.
    swap << 0, 1, 1, 0;
    EXPECT_FALSE(makeSpectralProjection(custom, std::make_shared<vk::MatrixColorTransform>(swap))
                     ->isSupportedByVersion(version, &reason));
    EXPECT_EQ(reason, L"Ymf 1.6.1 does not support linear transforms for non-trichromatic color spaces.");
}

// A fresh node holds no observer, and the reader then falls back to the CIE 1931 2° observer
// without a method. Having no node is a different case and gives an empty pointer.
TEST(SpectralProjectionStorage, NodeWithoutTristimulusSpecReadsAsTheStandardProjection)
{
    ColorSpecFile f;
    YmfColorSpecNode* node = f.node("sRGB,E");
    const auto canonical = readCanonicalSpectralProjection(node);
    ASSERT_TRUE(canonical);
    EXPECT_TRUE(canonical->observer == CIEObserver::CIE1931_2Degree);
    EXPECT_TRUE(canonical->method.empty());
    EXPECT_GT(canonical->weightedResponse.spectrumCount(), 0);
    EXPECT_TRUE(canonical->isEqual(*standardCanonicalProjection()));
    EXPECT_FALSE(readCanonicalSpectralProjection(nullptr));
}

TEST(SpectralProjectionStorage, CustomCurvesLightAndChromaticitiesRoundTrip)
{
    ColorSpecFile f;
    YmfColorSpecNode* node = f.node("custom");
    const vk::Spectrum light(customCurves().wavelengths(), Eigen::VectorXf::LinSpaced(31, 0.5f, 1.5f));
    const auto canonical = makeCanonicalProjectionFromResponse(customCurves(2), light, {});
    // The null transform becomes the identity for two channels, so nothing but the canonical part
    // has to be stored.
    ASSERT_TRUE(makeSpectralProjection(canonical, nullptr)->write(node, false));
    // The default method beside a light spectrum is implied, not stored.
    EXPECT_TRUE(node->getTristimulusMethod().empty());
    f.file.reopen(false, false);

    // The node is looked up again after the reopening, since the earlier pointer belongs to the
    // previous state of the file.
    auto* again = dynamic_cast<YmfColorSpecNode*>(f.file.root().getChild("custom"));
    ASSERT_NE(again, nullptr);
    const auto read = readSpectralProjection(again, nullptr);
    ASSERT_TRUE(read);
    // The method was not stored, so the reader has to infer it from the light spectrum. Without
    // that step the light would play no part and the comparison below would fail.
    EXPECT_TRUE(read->canonical->method == TristimulusMethod::Default);
    EXPECT_TRUE(read->canonical->isEqual(*canonical));
    EXPECT_EQ(read->channelCount(), 2u);
    EXPECT_TRUE(read->inverseTransform);

    YmfColorSpecNode* srgbNode = f.node("sRGB");
    ASSERT_TRUE(projectionSRGB_E()->write(srgbNode, false));
    // No matrix is passed in, so the linear transform has to come back from the stored
    // chromaticities.
    const auto srgb = readSpectralProjection(srgbNode, nullptr);
    EXPECT_TRUE(srgb->isEqual(*projectionSRGB_E()));
}

// Four nodes with inconsistent content show that a reader still returns an object, built as far as
// the content allows. Callers must therefore look at weightedResponse or the transforms and not
// rely on the pointer being set.
TEST(SpectralProjectionStorage, ReadersWarnAndGoOn)
{
    ColorSpecFile f;
    ymf::testing::CapturedLog log;

    YmfColorSpecNode* methodOnly = f.node("m");
    // A method asks for a light, but the node has neither an illuminant nor a light spectrum, so
    // the curves cannot be weighted.
    methodOnly->setTristimulusMethod(TristimulusMethod::Default, false);
    const auto canonical = readCanonicalSpectralProjection(methodOnly);
    ASSERT_TRUE(canonical);
    EXPECT_EQ(canonical->weightedResponse.spectrumCount(), 0);
    EXPECT_TRUE(log.contains("warning|Invalid or incompatible color spec 'm' encountered in Ymf file: Could not "
                             "derive a valid (canonical) spectral projection."));

    YmfColorSpecNode* unknown = f.node("u");
    unknown->setObserver(CIEObserver(std::wstring(L"CIE1964_10Degree")), false);
    const auto custom = readCanonicalSpectralProjection(unknown);
    // The registered observers have the indices 0 to 2, so an unknown name gets 3. It counts as
    // custom curves, and as the node holds none, nothing can be derived.
    EXPECT_EQ(custom->observer.entry()->index, 3);
    EXPECT_EQ(custom->weightedResponse.spectrumCount(), 0);

    YmfColorSpecNode* whiteOnly = f.node("w");
    // A white point without primaries cannot define a matrix, so it is dropped as a whole instead
    // of being kept half filled.
    whiteOnly->setWhitePoint({0.3127f, 0.3290f}, false);
    const auto incomplete = readSpectralProjection(whiteOnly, nullptr);
    EXPECT_TRUE(incomplete->chromaticities.empty());
    EXPECT_TRUE(log.contains("warning|Ymf color spec 'w': Incomplete chromaticities specification encountered (both "
                             "primaries and white point must be given). Ignored."));

    YmfColorSpecNode* oneChannel = f.node("o");
    makeSpectralProjection(makeCanonicalProjectionFromResponse(customCurves(1), {}, {}), nullptr)->write(oneChannel, false);
    // The primaries are missing here too, but with one channel the expected warning is the one
    // about the number of channels.
    oneChannel->setWhitePoint({0.3127f, 0.3290f}, false);
    const auto single = readSpectralProjection(oneChannel, nullptr);
    EXPECT_EQ(single->channelCount(), 1u);
    EXPECT_TRUE(log.contains("warning|Ymf color spec 'o': Specification of chromaticities not supported for "
                             "non-trichromatic color spaces. Ignored."));
}

TEST(SpectralProjectionStorage, MatrixOfTheNodeIsTheLinearTransformOfAStandardProjectionOnly)
{
    ColorSpecFile f;
    const auto xyz = vk::MatrixColorTransform::makeFromTransformMatrix(colorSpaceSRGB_E().toXYZ);
    const auto standard = readSpectralProjection(f.node("a"), xyz);
    // The node is empty and so reads as the standard projection, whose canonical channels are XYZ.
    // The transform passed in fits as it is, and the same object is kept.
    EXPECT_EQ(standard->linearTransform, xyz);

    YmfColorSpecNode* tenDegree = f.node("b");
    tenDegree->setObserver(CIEObserver::CIE1960_10Degree, false);
    const auto other = readSpectralProjection(tenDegree, xyz);
    // Under another observer the canonical channels are not those of the XYZ transform, so it is
    // left aside and the identity takes its place.
    EXPECT_TRUE(other->linearTransform->isIdentityTransform());
}

// The comparisons are between pointers: repeated calls must return the same object, and the XYZ
// projection must refer to the shared canonical part instead of an equal copy.
TEST(SpectralProjectionSpecTest, SharedInstancesAreMadeOnce)
{
    EXPECT_EQ(projectionXYZ(), projectionXYZ());
    EXPECT_EQ(projectionSRGB_E(), projectionSRGB_E());
    EXPECT_TRUE(projectionSRGB_E()->hasChromaticities());
    EXPECT_TRUE(standardCanonicalProjection()->isStandard());
    EXPECT_EQ(projectionXYZ()->canonical, standardCanonicalProjection());
}

} // namespace
