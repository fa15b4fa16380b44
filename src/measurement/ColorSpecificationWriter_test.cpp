/*
 * Writes samples into an in-memory CxF document through ColorSpecificationWriter and reads the
 * elements back. The fixture tests cover the Ids and their suffixes, the geometry written for each
 * class of instrument, and refusals that must leave the document without a specification. Since
 * each new set of conditions is appended, the tests address specifications by the order of their
 * findOrAdd calls. The plain tests at the end need no document and exercise the value, gloss and
 * naming functions directly.
 */
#include "measurement/ColorSpecificationWriter.h"

#include "cxf/CxF3.h"
#include "cxf/testing/CxF3Schema.h"
#include "measurement/testing/CxFSamples.h"
#include "vk/measurement/AnnularGeometry.h"
#include "vk/measurement/BidirectionalGeometry.h"
#include "vk/measurement/FixedGeometryDeviceDescription.h"
#include "vk/measurement/GlossGeometry.h"
#include "vk/measurement/GlossSample.h"
#include "vk/measurement/SphereDeviceDescription.h"
#include "vk/measurement/SphereGeometry.h"
#include "vk/measurement/TransmittanceSample.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>

namespace {

using KELMIRO::cxf::testing::messageThrownBy;
using namespace vk::measurement;
using KELMIRO::cxf::ColorSpecificationWriter;
using KELMIRO::cxf::testing::discAperture;
using KELMIRO::cxf::testing::reflectanceSample;
using KELMIRO::cxf::testing::testSpectrum;

// Lit at 45 degrees with an aspecular angle of 15 and no azimuth. Without an illumination argument
// the geometry has the default one, which ends its Ids in "Other".
std::shared_ptr<BidirectionalSpotGeometry> angle45as15(std::shared_ptr<const geometry::Aperture> aperture,
                                                       Illumination illumination = {})
{
    return BidirectionalSpotGeometry::fromThetaAspecularCoordinates({45.0, 15.0, std::nullopt}, std::move(aperture),
                                                                    L"45as15", std::move(illumination));
}

// GoogleTest builds a new fixture object for each test, so every test starts with an empty
// document and its first specification has index 0.
class ColorSpecificationWriterTest : public testing::Test
{
protected:
    const cc::ColorSpecificationCollection& specifications() const
    {
        // as_const selects the const accessors, so looking at the document goes through a
        // read-only path.
        return std::as_const(document).get_Resources().get_ColorSpecificationCollection();
    }
    const cc::MeasurementSpec& spec(std::size_t index) const
    {
        return specifications().get_ColorSpecification(index).get_MeasurementSpec();
    }

    // Declared ahead of the writer, which keeps its address: members are constructed in this order
    // and destroyed in reverse, so the document outlives the writer.
    cc::CxF document;
    ColorSpecificationWriter writer{document};
    MultiAngleDeviceDescription multiAngle{L"A", L"1", L"S-7"};
    SingleAngleDeviceDescription singleAngle{L"B", L"Single", L""};
    SphereDeviceDescription sphere{L"C", L"Sphere", L""};
};

TEST_F(ColorSpecificationWriterTest, IdJoinsInstrumentGeometryApertureAndIlluminationWithDashes)
{
    const auto sample = reflectanceSample(angle45as15(discAperture(8.0, L"MAV"), StandardIllumination::M1));
    // The instrument gives "A-1", the geometry "45as15", the aperture "MAV" and the illumination
    // "M1"; the joining underscores have become dashes.
    EXPECT_EQ(writer.findOrAdd(multiAngle, *sample), L"A-1-45as15-MAV-M1");

    const cc::MeasurementSpec& written = spec(0);
    EXPECT_EQ(written.get_Device().get_Model(), L"1");
    EXPECT_EQ(written.get_Device().get_SerialNumber(), L"S-7");
    EXPECT_EQ(written.get_Device().getenum_DeviceClass(), 1);
    // M1 has index 1, and the enumeration is numbered one higher.
    EXPECT_EQ(written.get_Device().getenum_DeviceIllumination(), 2);
    EXPECT_EQ(written.getenum_MeasurementType(), 1);
    EXPECT_EQ(written.getenum_LuminanceUnitsType(), 1);
    EXPECT_EQ(written.get_WavelengthRange().get_StartWL(), 400);
    EXPECT_EQ(written.get_WavelengthRange().get_Increment(), 10);
    // "MAV" is not a number, so the name is written and not the diameter of 8.
    EXPECT_EQ(written.get_Aperture(), L"MAV");
    // An assertion that stops the test, as the lines below read the multi angle branch and make
    // sense only if that choice was made.
    ASSERT_EQ(written.get_GeometryChoice().choice(), cc::GeometryChoice::MultiAngleChoice);
    const cc::BRDFAngle& angle
        = written.get_GeometryChoice().get_MultiAngle().get_inner_MultiAngleType(0).get_BRDFAngle(0);
    EXPECT_EQ(angle.get_Notation(), L"45as15");
    EXPECT_NEAR(angle.get_IlluminationAngle(), 45.0, 1e-9);
    EXPECT_NEAR(angle.get_Aspecular(), 15.0, 1e-9);
}

TEST_F(ColorSpecificationWriterTest, IdThatWouldNotStartWithALetterGetsOneInFront)
{
    // The Id is an xs:ID: it must start with a letter.
    const auto sample = reflectanceSample(angle45as15(discAperture(8.0, L"MAV"), StandardIllumination::M1));
    MultiAngleDeviceDescription digit{L"Acme", L"X"};
    digit.setName(L"3D scanner");
    MultiAngleDeviceDescription unnamed{L"Acme", L"Y"};
    unnamed.setName(L"");
    // The name starts with a digit, so "C" goes in front of it, and the space becomes a dash.
    EXPECT_EQ(writer.findOrAdd(digit, *sample), L"C3D-scanner-45as15-MAV-M1");
    // With an empty name the joined text starts with the separator; that becomes a dash, and the
    // "C" is put before it.
    EXPECT_EQ(writer.findOrAdd(unnamed, *sample), L"C-45as15-MAV-M1");
    EXPECT_EQ(writer.findOrAdd(multiAngle, *sample), L"A-1-45as15-MAV-M1") << "a valid Id stays as it is";
    std::string errors;
    // The schema errors are gathered into one string, so a failure shows all of them and not just
    // a count.
    for (const std::string& error : cxfrt::testing::cxf3SchemaErrors(document.marshal()))
        errors += error + "\n";
    EXPECT_EQ(errors, "");
}

TEST_F(ColorSpecificationWriterTest, SameConditionsShareOneSpecificationAndCollidingIdsGetUniqueOnes)
{
    const auto aperture = discAperture(8.0, L"MAV");
    const std::wstring id = writer.findOrAdd(multiAngle, *reflectanceSample(angle45as15(aperture), 0.1F));
    // The reflectance differs (0.1 and 0.5) but is not part of the conditions, so the first
    // specification is found again.
    EXPECT_EQ(writer.findOrAdd(multiAngle, *reflectanceSample(angle45as15(aperture), 0.5F)), id);
    EXPECT_EQ(specifications().size_ColorSpecification(), 1U);

    // "A_1" gives the same Id as "A 1", and one name for other angles too.
    const MultiAngleDeviceDescription underscore{L"A_1", L"", L""};
    // The Id text is the same, but the manufacturer and model written to the device differ, so the
    // comparison fails and "-2" is taken.
    EXPECT_EQ(writer.findOrAdd(underscore, *reflectanceSample(angle45as15(aperture))), id + L"-2");
    const auto otherAngles
        = BidirectionalSpotGeometry::fromThetaAspecularCoordinates({45.0, 25.0, std::nullopt}, aperture, L"45as15");
    // The geometry has the old name but an aspecular angle of 25 instead of 15. The search passes
    // the base Id and "-2", both with other content, and stops at the free "-3".
    EXPECT_EQ(writer.findOrAdd(multiAngle, *reflectanceSample(otherAngles)), id + L"-3");
    // Other wavelengths are other conditions as well.
    const auto shorter
        = ReflectanceSample::fromReflectanceFactor(testSpectrum(0.1F, 16, 380.0F, 20.0F), angle45as15(aperture));
    EXPECT_EQ(writer.findOrAdd(multiAngle, *shorter), id + L"-4");
    // Asking again shows that suffixed specifications are reused too: the base Id does not match,
    // "-2" does, and the count stays at four.
    EXPECT_EQ(writer.findOrAdd(underscore, *reflectanceSample(angle45as15(aperture))), id + L"-2");
    EXPECT_EQ(specifications().size_ColorSpecification(), 4U);
}

TEST_F(ColorSpecificationWriterTest, SingleAngleInstrumentsWriteAnglesInDegrees)
{
    // Polar coordinates (0, 0, π/4, 0): viewed along the normal, lit at 45°.
    const auto bidirectional
        = BidirectionalSpotGeometry::fromPolarCoordinates(0.0, 0.0, 45.0, 0.0, discAperture(4.0, L"4"));
    writer.findOrAdd(singleAngle, *reflectanceSample(bidirectional));
    const cc::SingleAngle& written = spec(0).get_GeometryChoice().get_SingleAngle();
    // Configuration 2 is the bidirectional one; the annular geometry further down must give 1.
    EXPECT_EQ(written.getenum_SingleAngleConfiguration(), 2);
    EXPECT_NEAR(written.get_IlluminationAngle(), 45.0, 1e-9);
    EXPECT_NEAR(written.get_MeasurementAngle(), 0.0, 1e-9);
    // The name "4" parses as a number, so this text comes from the diameter of 4.0, printed
    // without decimals.
    EXPECT_EQ(spec(0).get_Aperture(), L"4");

    writer.findOrAdd(singleAngle,
                     *reflectanceSample(AnnularSpotGeometry::fromAngles(45.0, 0.0, discAperture(6.5, L""))));
    EXPECT_EQ(spec(1).get_GeometryChoice().get_SingleAngle().getenum_SingleAngleConfiguration(), 1);
    // An empty name is no number, so it is written as it is and the diameter of 6.5 does not take
    // its place.
    EXPECT_EQ(spec(1).get_Aperture(), L"");

    // A sphere geometry fits no branch for a single angle instrument. The specification is still
    // added, only without a geometry choice.
    writer.findOrAdd(singleAngle, *reflectanceSample(SphereDeviceDescription::createD8Spin(discAperture(8.0, L"MAV"))));
    EXPECT_FALSE(spec(2).isset_GeometryChoice());
}

TEST_F(ColorSpecificationWriterTest, SphereInstrumentsWriteTheirGeometryAndTransmittanceType)
{
    const auto aperture = discAperture(8.0, L"MAV");
    const auto transmittance
        = std::make_shared<TransmittanceSample>(testSpectrum(0.3F), SphereDeviceDescription::createT0(aperture));
    writer.findOrAdd(sphere, *transmittance);
    // Value 3 stands for transmission on the sphere. The measurement type is 3 as well, here
    // because the sample source is ideal diffuse illumination.
    EXPECT_EQ(spec(0).get_GeometryChoice().getenum_SphereGeometry(), 3);
    EXPECT_EQ(spec(0).getenum_MeasurementType(), 3);
    // The luminance unit belongs to spectral reflectance alone, so it must be absent here.
    EXPECT_FALSE(spec(0).isset_LuminanceUnitsType());

    writer.findOrAdd(sphere, *reflectanceSample(SphereDeviceDescription::createD8Spex(aperture)));
    EXPECT_EQ(spec(1).get_GeometryChoice().getenum_SphereGeometry(), 2);
    const auto direct = std::make_shared<TransmittanceSample>(
        testSpectrum(0.3F), SphereDeviceDescription::createDirectTransmissionGeometry(aperture));
    writer.findOrAdd(sphere, *direct);
    // Direct transmission shares sphere value 3 with the diffuse case above; only the measurement
    // type, 2 instead of 3, separates them.
    EXPECT_EQ(spec(2).get_GeometryChoice().getenum_SphereGeometry(), 3);
    EXPECT_EQ(spec(2).getenum_MeasurementType(), 2);
}

TEST_F(ColorSpecificationWriterTest, RefusalsLeaveTheDocumentUnchanged)
{
    const auto aperture = discAperture(8.0, L"MAV");
    // The first two wavelengths set a step of 10, so the third would have to be 420, not 425.
    const auto uneven = ReflectanceSample::fromReflectanceFactor(
        vk::Spectrum(std::vector<float>{400.0F, 410.0F, 425.0F}, std::vector<float>{0.1F, 0.2F, 0.3F}),
        angle45as15(aperture));
    // The step is exactly 10, but both wavelengths lie half a nanometre off a whole number, far
    // beyond the tolerance of 0.001.
    const auto fractional = ReflectanceSample::fromReflectanceFactor(
        vk::Spectrum(std::vector<float>{400.5F, 410.5F}, std::vector<float>{0.1F, 0.2F}), angle45as15(aperture));
    // One wavelength gives no step to write.
    const auto single = ReflectanceSample::fromReflectanceFactor(
        vk::Spectrum(std::vector<float>{550.0F}, std::vector<float>{0.1F}), angle45as15(aperture));
    const auto custom = reflectanceSample(angle45as15(aperture, testSpectrum(1.0F)));
    // The geometry itself is writable, as the single angle test shows; it is the multi angle
    // instrument that makes it a refusal.
    const auto annular = reflectanceSample(AnnularSpotGeometry::fromAngles(45.0, 0.0, aperture));
    // The azimuth of 91 degrees takes the light out of the viewing plane.
    const auto notCoplanar
        = reflectanceSample(BidirectionalSpotGeometry::fromPolarCoordinates(30.0, 0.0, 45.0, 91.0, aperture));

    const std::string spacing = "only wavelengths evenly spaced in whole nanometres, at least two, can be written";
    const struct
    {
        const DeviceDescription* instrument;
        std::shared_ptr<const Sample> sample;
        std::string error;
    } cases[] = {
        {&multiAngle, uneven, spacing},
        {&multiAngle, fractional, spacing},
        {&multiAngle, single, spacing},
        {&multiAngle, custom, "custom illumination spectra are not supported"},
        {&multiAngle, annular, "non bidirectional geometries are not supported for multi angle devices"},
        {&singleAngle, notCoplanar, "non-coplanar bidirectional geometries are not supported for single angle devices"},
    };
    // All cases share one document, so anything left behind by one refusal would also show up in
    // the checks after it. The spacing cases fail in the last of the four steps, when device and
    // geometry have already been filled in.
    for (const auto& c : cases) {
        EXPECT_EQ(messageThrownBy([&] { writer.findOrAdd(*c.instrument, *c.sample); }), c.error);
        // The presence of each level is tested before it is read, so the collection is looked into
        // only if it exists.
        EXPECT_FALSE(document.isset_Resources()
                     && std::as_const(document).get_Resources().isset_ColorSpecificationCollection()
                     && specifications().size_ColorSpecification() > 0)
            << c.error;
    }
}

TEST(ColorValuesAndGloss, SpectraReferToTheirSpecificationAndGlossCarriesItsAngle)
{
    const auto aperture = discAperture(8.0, L"MAV");
    auto sample = reflectanceSample(angle45as15(aperture), 0.25F);
    // Setting a name makes it explicit; without that, addColorValue would leave the spectrum's
    // name out.
    sample->setName(L"named");
    cc::ColorValues values;
    ASSERT_TRUE(KELMIRO::cxf::addColorValue(values, *sample, L"the-id"));
    const cc::SpectrumType& spectrum = values.get_ColorValue(0).get_Spectrum();
    EXPECT_EQ(values.get_ColorValue(0).choice(), cc::ColorValue::ReflectanceSpectrum);
    EXPECT_EQ(spectrum.get_ColorSpecification(), L"the-id");
    EXPECT_EQ(spectrum.get_Name(), L"named");
    EXPECT_EQ(spectrum.get_StartWL(), 400);
    ASSERT_EQ(spectrum.get_Values().size(), 31U);
    // The second channel is expected to lie 0.01 above the first, so a shift by one position would
    // be noticed. The comparison is made in float, the precision of the sample.
    EXPECT_EQ(static_cast<float>(spectrum.get_Values()[1]), 0.25F + 0.01F) << "the float in its shortest form";

    // A gloss sample is no colour value, a reflectance sample no gloss.
    const auto gloss = GlossSample::fromGlossValue(87.5F, GlossGeometry::fromGlossAngle(60.0, aperture),
                                                   getASTM_D523SystemResponse());
    EXPECT_FALSE(KELMIRO::cxf::addColorValue(values, *gloss, L"x"));
    // The refused gloss sample must not leave an empty colour value behind.
    EXPECT_EQ(values.size_ColorValue(), 1U);
    cc::PhysicalAttributes attributes;
    EXPECT_FALSE(KELMIRO::cxf::addGlossValue(attributes, *sample));
    ASSERT_TRUE(KELMIRO::cxf::addGlossValue(attributes, *gloss));
    // This geometry was made from an angle alone, so no standard's name follows the degrees.
    EXPECT_EQ(attributes.get_Gloss(0).get_Method(), L"60.0_Degrees");
    // 87.5 has an exact binary form, so plain equality holds after the conversion from float.
    EXPECT_EQ(attributes.get_Gloss(0).get_Value(), 87.5);

    EXPECT_TRUE(KELMIRO::cxf::isWritableSpectralSample(*sample));
    EXPECT_TRUE(KELMIRO::cxf::hasWritableGeometry(*sample));
    EXPECT_FALSE(KELMIRO::cxf::hasWritableGeometry(*gloss));
}

TEST(IlluminationName, NamesStandardValuesSpectraAndTheRest)
{
    EXPECT_EQ(KELMIRO::cxf::illuminationName(StandardIllumination(StandardIllumination::Flash)), L"Flash");
    EXPECT_EQ(KELMIRO::cxf::illuminationName(testSpectrum(1.0F)), L"Custom");
    EXPECT_EQ(KELMIRO::cxf::illuminationName(Illumination{}), L"Other");
    // A name outside the standard list is not passed on: the result is "Other", not "Sunset".
    EXPECT_EQ(KELMIRO::cxf::illuminationName(StandardIllumination(std::wstring(L"Sunset"))), L"Other");
}

} // namespace
