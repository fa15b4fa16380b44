/*
 * Checks measurement geometries, their apertures and the sources that describe light and detector.
 * Geometries are built through their factories from angles, directions or text, then compared with
 * directions worked out by hand or converted back to the input form. The later tests check the
 * sources themselves: their normalisation, the weights of their direction samples, and how a
 * geometry hands them out per pixel. Table-driven cases carry a short reason that is printed when
 * an expectation fails.
 */
#include "vk/measurement/Geometry.h"

#include "vk/measurement/AnnularGeometry.h"
#include "vk/measurement/Aperture.h"
#include "vk/measurement/BidirectionalGeometry.h"
#include "vk/measurement/GlossGeometry.h"
#include "vk/measurement/SampleSource.h"
#include "vk/measurement/SphereDeviceDescription.h"
#include "vk/measurement/SphereGeometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace {

using vk::measurement::AnnularImageGeometry;
using vk::measurement::AnnularSpotGeometry;
using vk::measurement::BidirectionalGeometry;
using vk::measurement::BidirectionalSpotGeometry;
using vk::measurement::DiffuseOrthoImageGeometry;
using vk::measurement::Geometry;
using vk::measurement::GlossGeometry;
using vk::measurement::SphereDeviceDescription;
using vk::measurement::StandardIllumination;
using vk::measurement::ThetaAspecularConvention;
using vk::measurement::ThetaAspecularCoordinates;
using vk::measurement::geometry::DiscAperture;
using vk::measurement::geometry::RectangularAperture;

constexpr double kPi = 3.141592653589793;

std::shared_ptr<const DiscAperture> disc(double radius, std::wstring name = {})
{
    return std::make_shared<const DiscAperture>(radius, std::move(name));
}

void expectNear(const Eigen::Vector3d& actual, const Eigen::Vector3d& expected, const char* why)
{
    // The length of the difference covers the three components at once; the limit leaves room only
    // for rounding in double precision.
    EXPECT_LT((actual - expected).norm(), 1e-12) << why << ": " << actual.transpose();
}

TEST(Geometry, PolarCoordinatesAreTakenInDegreesAndGivenInRadians)
{
    // The first pair of angles is the view and the second the light, each as polar angle and
    // azimuth. Here the view is along the normal and the light is tilted 45 degrees towards
    // positive x. The getter keeps that order but returns radians, so index 2 holds the light's
    // polar angle, pi/4.
    const auto geometry = BidirectionalSpotGeometry::fromPolarCoordinates(0.0, 0.0, 45.0, 0.0, disc(2.0));
    const auto polar = geometry->getPolarCoordinates();
    EXPECT_NEAR(polar[0], 0.0, 1e-12);
    EXPECT_NEAR(polar[2], kPi / 4, 1e-12);
    EXPECT_NEAR(polar[3], 0.0, 1e-12);
    expectNear(geometry->getLightDirection(), {std::sqrt(0.5), 0.0, std::sqrt(0.5)}, "light");
    expectNear(geometry->getViewDirection(), Eigen::Vector3d::UnitZ(), "view");
    EXPECT_TRUE(geometry->isCoplanar());
    EXPECT_FALSE(geometry->isForTransmission());
}

TEST(Geometry, ThetaAspecularCoordinatesRoundTrip)
{
    // The light stands at 45 degrees on the side of negative x, so its mirror direction is at 45
    // degrees on the positive side. A positive aspecular angle turns the view from there back
    // towards the light: 15 gives 45 - 15 = 30 degrees, -15 gives 60, and 110 gives -65, which is
    // past the normal and so has a negative x.
    const struct
    {
        ThetaAspecularCoordinates coordinates;
        Eigen::Vector3d view;
        const char* why;
    } cases[] = {
        {{45.0, 15.0, std::nullopt}, {std::sin(kPi / 6), 0.0, std::cos(kPi / 6)}, "towards the light"},
        {{45.0, -15.0, std::nullopt}, {std::sin(kPi / 3), 0.0, std::cos(kPi / 3)}, "away from the light"},
        {{45.0, 110.0, std::nullopt}, {-std::sin(65 * kPi / 180), 0.0, std::cos(65 * kPi / 180)}, "light side"},
        {{45.0, 30.0, 90.0}, {}, "out of the plane"},
    };
    for (const auto& c : cases) {
        const auto geometry = BidirectionalSpotGeometry::fromThetaAspecularCoordinates(c.coordinates, nullptr);
        expectNear(geometry->getLightDirection(), {-std::sqrt(0.5), 0.0, std::sqrt(0.5)}, c.why);
        // The row with an azimuth holds no expected view; it is checked by the round trip below
        // alone.
        if (!c.coordinates.azimuth) {
            expectNear(geometry->getViewDirection(), c.view, c.why);
        }
        const auto back = geometry->getThetaAspecularCoordinates(ThetaAspecularConvention::Standard);
        EXPECT_NEAR(back.illuminationAngle, c.coordinates.illuminationAngle, 1e-9) << c.why;
        EXPECT_NEAR(back.aspecular, c.coordinates.aspecular, 1e-9) << c.why;
        // Has to stop the test on a mismatch, because the azimuth is dereferenced next.
        ASSERT_EQ(back.azimuth.has_value(), c.coordinates.azimuth.has_value()) << c.why;
        if (back.azimuth) {
            EXPECT_NEAR(*back.azimuth, *c.coordinates.azimuth, 1e-9) << c.why;
        }
        // Only the row with an azimuth of 90 degrees takes the view out of the plane of light and
        // normal.
        EXPECT_EQ(geometry->isCoplanar(), !c.coordinates.azimuth.has_value()) << c.why;
    }
}

TEST(Geometry, GeometryTextsConvertToDirectionsOrAreRefused)
{
    // Upper-case letters and a negative aspecular angle are accepted. The view is 45 + 15 = 60
    // degrees from the normal, hence sin and cos of pi/3.
    const auto multiAngle = BidirectionalGeometry::convertThetaAspecularStringToCartesian(L"45AS-15");
    ASSERT_TRUE(multiAngle);
    expectNear(multiAngle->view, {std::sin(kPi / 3), 0.0, std::cos(kPi / 3)}, "45as-15");
    EXPECT_TRUE(BidirectionalGeometry::convertThetaAspecularStringToCartesian(L"45as30az90"));

    // Neither direction lies on an axis and the azimuths differ, so swapped pairs or mixed-up
    // units in the text would show in the comparison.
    const auto original = BidirectionalSpotGeometry::fromPolarCoordinates(30.0, 90.0, 60.0, 200.0, nullptr);
    const auto polar = BidirectionalGeometry::convertPolarCoordinateStringToCartesian(
        original->getPolarCoordinateString());
    ASSERT_TRUE(polar) << original->getPolarCoordinateString();
    expectNear(polar->light, original->getLightDirection(), "polar text light");
    expectNear(polar->view, original->getViewDirection(), "polar text view");

    // The refused texts lack a number, a separator or a part, or carry something extra such as a
    // unit. A partial match must not count as success.
    for (const wchar_t* text : {L"", L"abc", L"45as", L"as15", L"45as15az", L"45 as 15 mm"})
        EXPECT_FALSE(BidirectionalGeometry::convertThetaAspecularStringToCartesian(text)) << text;
    // Exactly four finite numbers are needed: three or five are refused, and so is nan, although
    // common number parsers read it.
    for (const wchar_t* text : {L"", L"1,2,3", L"1,2,3,4,5", L"nan,0,0,0", L"1,2,x,4", L"45as15"})
        EXPECT_FALSE(BidirectionalGeometry::convertPolarCoordinateStringToCartesian(text)) << text;
}

TEST(Geometry, SameGeometryNeedsKindNameApertureIlluminationAndAngles)
{
    const auto base = AnnularSpotGeometry::fromAngles(45.0, 0.0, disc(4.0, L"MAV"), L"45/0");
    // Apart from the two equal rows, each row changes one thing against the base. The radius row
    // sends 4.0 × 1.1 through a float and back, which gives about 4.00000009; apertures must
    // therefore be compared with a tolerance, or a radius stored in single precision would no
    // longer match.
    const struct
    {
        std::shared_ptr<const Geometry> other;
        bool same;
        const char* why;
    } cases[] = {
        {AnnularSpotGeometry::fromAngles(45.0, 0.0, disc(4.0, L"MAV"), L"45/0"), true, "equal"},
        {AnnularSpotGeometry::fromAngles(45.0, 0.0, disc(double(float(4.0 * 1.1)) / 1.1, L"MAV"), L"45/0"), true,
         "radius through single precision"},
        {AnnularSpotGeometry::fromAngles(45.0, 0.0, disc(4.0, L"MAV"), L"other"), false, "name"},
        {AnnularSpotGeometry::fromAngles(45.0, 8.0, disc(4.0, L"MAV"), L"45/0"), false, "view angle"},
        {AnnularSpotGeometry::fromAngles(45.0, 0.0, disc(3.0, L"MAV"), L"45/0"), false, "aperture"},
        {AnnularSpotGeometry::fromAngles(45.0, 0.0, nullptr, L"45/0"), false, "no aperture"},
        {AnnularSpotGeometry::fromAngles(45.0, 0.0, disc(4.0, L"MAV"), L"45/0", StandardIllumination::M1), false,
         "illumination"},
        {BidirectionalSpotGeometry::fromPolarCoordinates(0.0, 0.0, 45.0, 0.0, disc(4.0, L"MAV"), L"45/0"), false,
         "kind"},
    };
    for (const auto& c : cases) {
        // Both directions are checked because the comparison runs on the left operand's type and
        // must give the same answer when the operands are swapped.
        EXPECT_EQ(base->isSameGeometry(*c.other), c.same) << c.why;
        EXPECT_EQ(c.other->isSameGeometry(*base), c.same) << c.why;
    }
}

TEST(Geometry, SharedGeometriesHandOutTheirOwner)
{
    // The owner is held through the base class, yet the weak pointer is set up when the factory
    // creates the shared object.
    const std::shared_ptr<const Geometry> owner = GlossGeometry::fromGlossAngle(60.0, disc(2.0));
    const Geometry& reference = *owner;
    EXPECT_EQ(reference.weak_from_this().lock(), owner);
    // An object without a shared owner yields an empty weak pointer here, whereas shared_from_this
    // would throw.
    const Geometry local(L"on the stack");
    EXPECT_EQ(local.weak_from_this().lock(), nullptr);
}

TEST(Geometry, GlossGeometryViewsTheSpecularDirection)
{
    const auto gloss = GlossGeometry::fromGlossAngle(60.0, disc(2.0));
    EXPECT_NEAR(gloss->getGlossAngle(), 60.0, 1e-12);
    EXPECT_TRUE(gloss->hasSpecularPickup(gloss->getViewDirection()));
    // At 60 degrees the mirror direction is far from the normal, so a view along the normal is not
    // specular.
    EXPECT_FALSE(gloss->hasSpecularPickup(Eigen::Vector3d::UnitZ()));
    EXPECT_TRUE(gloss->getStandardGeometry().empty());

    // The second geometry gets only the light and has to derive the view itself. Its aperture is a
    // separate object of equal size, so the match also shows that apertures are compared by value.
    const auto fromLight = GlossGeometry::fromCartesianCoordinates(gloss->getLightDirection(), disc(2.0));
    EXPECT_TRUE(fromLight->isSameGeometry(*gloss));
    // The light is valid but the view along the normal is not its mirror direction, so the
    // constructor must refuse the pair.
    EXPECT_THROW(GlossGeometry(gloss->getLightDirection(), Eigen::Vector3d::UnitZ(), nullptr, {}, {}),
                 std::invalid_argument);
}

TEST(Geometry, SphereGeometriesTellTheirKindAndLightSource)
{
    const auto aperture = disc(4.0, L"MAV");
    const auto spex = SphereDeviceDescription::createD8Spex(aperture);
    const auto spin = SphereDeviceDescription::createD8Spin(aperture);
    const auto t0 = SphereDeviceDescription::createT0(aperture);
    const auto direct = SphereDeviceDescription::createDirectTransmissionGeometry(aperture);

    EXPECT_TRUE(spex->isSpecularExcluded());
    EXPECT_FALSE(spex->isSpecularIncluded());
    EXPECT_GT(spex->getSpecularExcludedConeApexAngle(), 0.0);
    EXPECT_TRUE(spin->isSpecularIncluded());
    EXPECT_TRUE(t0->isForTransmission());
    // Including or excluding the specular part applies to reflection; a transmission geometry
    // reports neither.
    EXPECT_FALSE(t0->isSpecularIncluded() || t0->isSpecularExcluded());
    // The view is a unit vector, so the arc cosine of its z is the tilt from the normal, 8
    // degrees.
    EXPECT_NEAR(std::acos(spin->getViewDirection().z()) * 180.0 / kPi, 8.0, 1e-12);
    EXPECT_TRUE(direct->isForTransmission());
    EXPECT_TRUE(direct->isParallel());

    using vk::measurement::geometry::IdealDiffuseIllumination;
    const auto t0Source = std::dynamic_pointer_cast<const IdealDiffuseIllumination>(t0->getSampleSource());
    ASSERT_NE(t0Source, nullptr);
    // In transmission the diffuse light comes from below the sample.
    EXPECT_EQ(t0Source->getHemisphere(), IdealDiffuseIllumination::Hemisphere::Lower);
    // The cast also gives null for an empty source, so this shows only that the light is not
    // diffuse.
    EXPECT_EQ(std::dynamic_pointer_cast<const IdealDiffuseIllumination>(direct->getSampleSource()), nullptr);
    EXPECT_FALSE(spex->isSameGeometry(*spin));
}

TEST(Geometry, AnnularGeometryIsSymmetricOnlyWhenViewedAlongTheNormal)
{
    // Turning a ring of light about the normal leaves it unchanged, so symmetry depends on the
    // view alone. A view tilted by 10 degrees (pi/18) breaks it, and that tilt goes towards
    // positive x.
    EXPECT_TRUE(AnnularSpotGeometry::fromAngles(45.0, 0.0, nullptr)->isRotationallySymmetric());
    const auto slanted = AnnularSpotGeometry::fromAngles(45.0, 10.0, nullptr);
    EXPECT_FALSE(slanted->isRotationallySymmetric());
    expectNear(slanted->getViewDirection(), {std::sin(kPi / 18), 0.0, std::cos(kPi / 18)}, "view");
}

TEST(Geometry, ImageGeometriesSpanTheirPixelsOverARectangle)
{
    // Sizes are given as width then height, so 640 is the number of columns and 480 the number of
    // rows.
    const auto image = AnnularImageGeometry::fromAngles({640, 480}, {20.0, 15.0}, 45.0, 0.0, L"image");
    EXPECT_EQ(image->getColumns(), 640u);
    EXPECT_EQ(image->getRows(), 480u);
    EXPECT_EQ(image->getImageAperture().getWidthMM(), 20.0);
    // A rectangle's diameter is its diagonal: the square root of 20² + 15² is 25.
    EXPECT_EQ(image->getAperture()->getDiameter(), 25.0);
    // A grid without pixels and, below, an area without width are both refused at construction.
    EXPECT_THROW(AnnularImageGeometry::fromAngles({0, 1}, {1.0, 1.0}, 45.0, 0.0), std::invalid_argument);
    EXPECT_THROW(DiffuseOrthoImageGeometry::fromCartesianCoordinates({1, 1}, {0.0, 1.0}, Eigen::Vector3d::UnitZ()),
                 std::invalid_argument);
}

TEST(Aperture, DimensionsAndRefusals)
{
    // The constructor takes the radius, while the getter gives the diameter, 2 × 2.5 = 5.
    const DiscAperture round(2.5, L"SAV");
    EXPECT_EQ(round.getDiameter(), 5.0);
    EXPECT_EQ(round.getName(), L"SAV");
    // The name takes part in the comparison, so equal radii are not enough; a rectangle of the
    // same name and extent differs by its kind.
    EXPECT_FALSE(round.isEqual(DiscAperture(2.5)));
    EXPECT_FALSE(round.isEqual(RectangularAperture({5.0, 5.0}, {0.0, 0.0}, L"SAV")));
    EXPECT_THROW(DiscAperture(-1.0), std::invalid_argument);
    // NaN compares false with everything, so a test for negative values alone would let it
    // through.
    EXPECT_THROW(DiscAperture(std::nan("")), std::invalid_argument);
    EXPECT_THROW(RectangularAperture({-1.0, 1.0}, {0.0, 0.0}), std::invalid_argument);
    // A zero vector has no direction and cannot be normalised.
    EXPECT_THROW(BidirectionalSpotGeometry::fromCartesianCoordinates(Eigen::Vector3d::Zero(),
                                                                     Eigen::Vector3d::UnitZ(), nullptr),
                 std::invalid_argument);
}

} // namespace

namespace {

using vk::measurement::geometry::AnnularIllumination;
using vk::measurement::geometry::IdealDiffuseIllumination;
using vk::measurement::geometry::SampleSource;
using vk::measurement::geometry::SingleDirection;

// A sample holds its direction in x, y and z and its weight in w.
double weightSum(const std::vector<Eigen::Vector4d>& samples)
{
    double sum = 0.0;
    for (const auto& s : samples)
        sum += s.w();
    return sum;
}

// A white diffuse surface lit from one direction reflects a radiance of cos θ / pi per unit of
// light. At 45 degrees that is about 0.225, so the factor that brings the reading back to 1 is
// about 4.44. The sphere already gives 1.
TEST(SampleSource, NormalisationTurnsALambertianReadingIntoItsAlbedo)
{
    const double c45 = std::sqrt(0.5);
    struct Case
    {
        const char* why;
        std::shared_ptr<const SampleSource> source;
        double normalization;
    };
    const Case cases[] = {
        {"one direction at 45 degrees", std::make_shared<SingleDirection>(Eigen::Vector3d(-c45, 0, c45)), c45 / kPi},
        {"one direction below the sample", std::make_shared<SingleDirection>(Eigen::Vector3d(0, 0, -1)), 0.0},
        {"a ring at 45 degrees", std::make_shared<AnnularIllumination>(45.0), c45 / kPi},
        {"an integrating sphere", std::make_shared<IdealDiffuseIllumination>(IdealDiffuseIllumination::Hemisphere::Upper),
         1.0},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(c.source->normalization(), c.normalization, 1e-12) << c.why;
        const float factor = vk::measurement::RadianceToReflectanceFactor(*c.source).factor;
        // A source that cannot light the upper side has normalisation 0 and must give the factor 0
        // instead of an infinite one. The limit is wider here because the factor is a float.
        EXPECT_NEAR(factor, c.normalization > 0 ? 1.0 / c.normalization : 0.0, 1e-5) << c.why;
    }
}

TEST(SampleSource, DirectionSamplesCoverTheSourceWithUnitTotalWeight)
{
    const AnnularIllumination ring(30.0);
    const auto ringSamples = ring.directionSamples(8);
    ASSERT_EQ(ringSamples.size(), 8u);
    EXPECT_NEAR(weightSum(ringSamples), 1.0, 1e-12);
    // Samples on the ring differ in azimuth only, so they share the height cos 30°.
    for (const auto& s : ringSamples)
        EXPECT_NEAR(s.z(), std::cos(30.0 * kPi / 180.0), 1e-12);
    expectNear(ringSamples.front().head<3>(), ring.direction(), "the first sample is the ring's direction");

    for (auto hemisphere : {IdealDiffuseIllumination::Hemisphere::Upper, IdealDiffuseIllumination::Hemisphere::Lower}) {
        const IdealDiffuseIllumination sphere(hemisphere);
        const auto samples = sphere.directionSamples(400);
        // For the sphere the requested count is a target, so the test accepts a range around 400
        // where the ring must return exactly 8.
        EXPECT_GT(samples.size(), 300u);
        EXPECT_LT(samples.size(), 500u);
        EXPECT_NEAR(weightSum(samples), 1.0, 1e-12);
        // The mean of |cos θ| over a hemisphere is 1/2.
        double meanCos = 0.0;
        for (const auto& s : samples) {
            EXPECT_NEAR(s.head<3>().norm(), 1.0, 1e-12);
            EXPECT_EQ(s.z() > 0, hemisphere == IdealDiffuseIllumination::Hemisphere::Upper);
            meanCos += std::abs(s.z()) * s.w();
        }
        EXPECT_NEAR(meanCos, 0.5, 2e-3);
        // A hemisphere has no single direction to report, so callers have to use the samples.
        EXPECT_THROW(sphere.direction(), std::runtime_error);
    }
    // A hostile count is bounded, a zero count still gives a direction.
    const IdealDiffuseIllumination sphere(IdealDiffuseIllumination::Hemisphere::Upper);
    // As the sphere may exceed the count it aims for, the limit allows 200 samples above the
    // maximum.
    EXPECT_LE(sphere.directionSamples(std::size_t(1) << 40).size(), SampleSource::maxDirectionSamples + 200);
    EXPECT_EQ(ring.directionSamples(0).size(), 1u);
    EXPECT_EQ(SingleDirection(Eigen::Vector3d(0, 0, 1)).directionSamples(100).size(), 1u);
}

TEST(Geometry, EveryPixelHasTheGeometrysLightAndDetector)
{
    const Eigen::Vector3d light(-std::sqrt(0.5), 0, std::sqrt(0.5));
    const Eigen::Vector3d view(0, 0, 1);
    // The size is width then height, but sources are looked up by row then column. For 4 × 3
    // pixels the last one is therefore (2, 3), and row 3 or column 4 is already outside.
    const auto image = vk::measurement::BidirectionalImageGeometry::fromCartesianCoordinates(
        {4, 3}, Eigen::Vector2d(8.0, 6.0), light, view, L"45as45");
    EXPECT_EQ(image->getWidthPixel(), 4u);
    EXPECT_EQ(image->getHeightPixel(), 3u);
    EXPECT_DOUBLE_EQ(image->getWidthMM(), 8.0);
    EXPECT_DOUBLE_EQ(image->getHeightMM(), 6.0);
    expectNear(image->illuminationSource(2, 3)->direction(), light, "light at the last pixel");
    expectNear(image->detectionSource(0, 0)->direction(), view, "view at the first pixel");
    EXPECT_THROW(image->illuminationSource(3, 0), std::out_of_range);
    EXPECT_THROW(image->detectionSource(0, 4), std::out_of_range);

    const auto sphere = SphereDeviceDescription::createD8Spin(nullptr);
    EXPECT_NE(dynamic_cast<const IdealDiffuseIllumination*>(sphere->illuminationSampling().get()), nullptr);
    expectNear(sphere->detectionSource(0, 0)->direction(), sphere->getViewDirection(), "sphere view");

    const auto annular = AnnularSpotGeometry::fromAngles(45.0, 0.0, nullptr);
    // Only the height is checked, since a ring's representative direction may have any azimuth.
    EXPECT_NEAR(annular->illuminationSource(0, 0)->direction().z(), std::sqrt(0.5), 1e-12);

    // The base class names no sources. Pixel (0, 0) lies inside its default 1 × 1 grid, so the
    // error is the missing source and not the range.
    const Geometry plain(L"unknown");
    EXPECT_THROW(plain.illuminationSource(0, 0), std::runtime_error);
    EXPECT_THROW(plain.detectionSampling(), std::runtime_error);
}

TEST(Geometry, GlossGeometryNamesItsAngle)
{
    const auto sixty = GlossGeometry::fromGlossAngle(60.0, nullptr);
    EXPECT_TRUE(sixty->hasGlossAngle(60));
    EXPECT_FALSE(sixty->hasGlossAngle(20));
    // The angle comes back through an arc cosine and may be off by a rounding error, which must
    // not appear in the text.
    EXPECT_EQ(sixty->getGlossAngleString(), L"60\u00b0");
    EXPECT_EQ(GlossGeometry::fromGlossAngle(22.5, nullptr)->getGlossAngleString(), L"22.5\u00b0");
}

} // namespace
