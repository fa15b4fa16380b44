/*
 * Checks how CxF colour specifications become instruments, geometries and spectra, and how a gloss
 * value becomes a sample. Most tests put small XML specifications together with spec, wrap and
 * parse them with documentWith, build an index and query it by Id. The expectations cover sharing
 * between specifications, the reading of apertures, precedence rules, repeated Ids, and what
 * remains available when a specification fails. The last two tests leave these helpers aside: one
 * parses its own gloss document, the other fills a document through the binding's setters.
 */
#include "measurement/ColorSpecificationIndex.h"

#include "cxf/CxF3.h"
#include "measurement/testing/CxFLogCapture.h"
#include "measurement/testing/CxFSamples.h"
#include "vk/measurement/Aperture.h"
#include "vk/measurement/BidirectionalGeometry.h"
#include "vk/measurement/FixedGeometryDeviceDescription.h"
#include "vk/measurement/GlossGeometry.h"
#include "vk/measurement/GlossSample.h"
#include "vk/measurement/SphereDeviceDescription.h"
#include "vk/measurement/SphereGeometry.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using KELMIRO::cxf::testing::messageThrownBy;
using namespace vk::measurement;
using KELMIRO::cxf::ColorSpecificationIndex;
using KELMIRO::cxf::testing::CxFLogCapture;

// A document whose ColorSpecificationCollection holds `specifications`.
cc::CxF documentWith(const std::string& specifications)
{
    cc::CxF document;
    const std::string xml = R"(<cc:CxF xmlns:cc="http://colorexchangeformat.com/CxF3-core"><cc:FileInformation/>)"
                            "<cc:Resources><cc:ColorSpecificationCollection>"
        + specifications + "</cc:ColorSpecificationCollection></cc:Resources></cc:CxF>";
    // A fatal assertion needs a function returning void, so a parse error is only recorded here
    // and the test goes on with the document as it is.
    EXPECT_EQ(document.unmarshalBuffer(xml), 0) << document.lastErrorDetail();
    return document;
}

// With an Aperture of "8" unless `more` gives one.
std::string spec(const std::string& id, const std::string& device, const std::string& geometry,
                 const std::string& more = "")
{
    // The search looks for the opening tag in the raw text, so an aperture passed in must be
    // written exactly as apertureOf writes it.
    const std::string aperture = more.find("<cc:Aperture>") == std::string::npos ? "<cc:Aperture>8</cc:Aperture>" : "";
    return "<cc:ColorSpecification Id=\"" + id + "\"><cc:MeasurementSpec>" + more + aperture + "<cc:GeometryChoice>"
        + geometry + "</cc:GeometryChoice><cc:WavelengthRange StartWL=\"400\" Increment=\"10\"/><cc:Device>" + device
        + "</cc:Device></cc:MeasurementSpec></cc:ColorSpecification>";
}

const std::string multiAngle45as15
    = R"(<cc:MultiAngle><cc:BRDFAngle Notation="45as15" IlluminationAngle="45" Aspecular="15"/></cc:MultiAngle>)";
const std::string multiAngle45as45
    = R"(<cc:MultiAngle><cc:BRDFAngle Notation="45as45" IlluminationAngle="45" Aspecular="45"/></cc:MultiAngle>)";
const std::string sphereSpin = "<cc:SphereGeometry>SpecularIncluded</cc:SphereGeometry>";
const std::string sphereTransmission = "<cc:SphereGeometry>Transmission</cc:SphereGeometry>";
// Sets all three identifying fields, so a Device that names only the model can be matched against
// it.
const std::string acme
    = "<cc:Manufacturer>Acme</cc:Manufacturer><cc:Model>MA-1</cc:Model><cc:SerialNumber>7</cc:SerialNumber>";

std::string apertureOf(const std::string& text)
{
    return "<cc:Aperture>" + text + "</cc:Aperture>";
}

TEST(ColorSpecificationIndex, SpecificationsOfOneDeviceShareTheInstrumentAndItsGeometries)
{
    // The third specification names only the model, and its geometry equals that of the first. It
    // should therefore add neither an instrument nor a geometry.
    const auto document = documentWith(spec("a", acme, multiAngle45as15) + spec("b", acme, multiAngle45as45)
                                       + spec("c", "<cc:Model>MA-1</cc:Model>", multiAngle45as15));
    const ColorSpecificationIndex index(document);
    // The lookup returns a reference into the index, so comparing it with the other results
    // compares pointers: equal means the same object, not just equal contents.
    const auto& instrument = index.instrumentOf(L"a");
    EXPECT_EQ(index.instrumentOf(L"b"), instrument);
    EXPECT_EQ(index.instrumentOf(L"c"), instrument) << "a Device with only Model matches the known instrument";
    EXPECT_NE(dynamic_cast<MultiAngleDeviceDescription*>(instrument.get()), nullptr);
    EXPECT_EQ(instrument->getManufacturer(), L"Acme");
    // Three specifications but two different geometries, because 45as15 occurs twice.
    EXPECT_EQ(instrument->getGeometries().size(), 2U);
    EXPECT_EQ(index.geometryOf(L"c"), index.geometryOf(L"a")) << "the equal geometry the instrument keeps";
    EXPECT_EQ(index.geometryOf(L"b")->getName(), L"45as45");

    const vk::Spectrum spectrum = index.spectrumOf(L"a", {0.1F, 0.2F, 0.3F});
    // Start 400 and increment 10 from spec, for three values: 400, 410 and 400 + 2 * 10 = 420.
    EXPECT_EQ(spectrum.getWavelengths(), (Eigen::VectorXf(3) << 400.0F, 410.0F, 420.0F).finished());
    EXPECT_EQ(spectrum.getValues()[2], 0.3F);
    EXPECT_EQ(messageThrownBy([&] { index.geometryOf(L"zz"); }), "No geometry for \"zz\"");
    EXPECT_EQ(messageThrownBy([&] { index.spectrumOf(L"zz", {}); }), "No wavelength range information for \"zz\"");
}

TEST(ColorSpecificationIndex, ApertureTextsNameAnApertureOrGiveADiameter)
{
    // The texts give diameters and the expected numbers are radii, so "4" stands for 2. A name is
    // expected only where the text matches a known aperture or has something after the number.
    const struct
    {
        std::string text;
        double radius;
        std::wstring name;
    } cases[] = {
        {"mav", 4.0, L"MAV"}, // of a geometry the instrument has, in other letter case
        {"4", 2.0, L""},
        {"4mm", 2.0, L"4mm"},
        {"+4", 2.0, L""},
    };
    const std::string kr3x = "<cc:Model>Vemko Kr3x</cc:Model>";
    // Each case gets its own document and index, so no aperture from an earlier case can be found
    // by a later one.
    for (const auto& c : cases) {
        const auto document = documentWith(spec("s", kr3x, sphereSpin, apertureOf(c.text)));
        const ColorSpecificationIndex index(document);
        const auto* disc = dynamic_cast<const geometry::DiscAperture*>(index.geometryOf(L"s")->getAperture().get());
        // Fatal, because the next lines dereference the pointer.
        ASSERT_NE(disc, nullptr) << c.text;
        EXPECT_DOUBLE_EQ(disc->getRadius(), c.radius) << c.text;
        EXPECT_EQ(disc->getName(), c.name) << c.text;
    }

    // Kr3x: a sphere instrument with three geometries on each of its three
    // apertures; the spec's D8Spin on MAV is one of them.
    const auto document = documentWith(spec("s", kr3x, sphereSpin, apertureOf("MAV")));
    const ColorSpecificationIndex index(document);
    EXPECT_NE(dynamic_cast<SphereDeviceDescription*>(index.instrumentOf(L"s").get()), nullptr);
    // Three geometries on each of three apertures make nine. The number stays nine because the
    // specification's geometry equals one that is already there.
    EXPECT_EQ(index.instrumentOf(L"s")->getGeometries().size(), 9U);
}

TEST(ColorSpecificationIndex, UnreadableSpecificationsAreLoggedAndLeftOut)
{
    // Must exist before the index is built, since the messages are written while the constructor
    // runs.
    CxFLogCapture log;
    // Each specification fails at a different step: no Device, an aperture text that is no number,
    // an angle the binding cannot read, and a multi angle element without angles. They share one
    // document, which also shows that a failure does not stop the ones after it.
    const auto document = documentWith(
        R"(<cc:ColorSpecification Id="noDevice"><cc:MeasurementSpec><cc:WavelengthRange StartWL="400" Increment="10"/>)"
        "</cc:MeasurementSpec></cc:ColorSpecification>"
        + spec("noAperture", "<cc:Model>Other</cc:Model>",
               "<cc:SingleAngle><cc:SingleAngleConfiguration>Annular</cc:SingleAngleConfiguration>"
               "<cc:IlluminationAngle>45</cc:IlluminationAngle><cc:MeasurementAngle>0</cc:MeasurementAngle></"
               "cc:SingleAngle>",
               apertureOf("+-4"))
        + spec("badAngle", acme,
               R"(<cc:MultiAngle><cc:BRDFAngle IlluminationAngle="forty" Aspecular="15"/></cc:MultiAngle>)")
        + spec("emptyMulti", acme, "<cc:MultiAngle/>"));
    const ColorSpecificationIndex index(document);
    EXPECT_THROW(index.instrumentOf(L"noDevice"), std::runtime_error);
    // The range is stored before the Device is checked, so spectra stay readable without an
    // instrument.
    EXPECT_NO_THROW(index.spectrumOf(L"noDevice", {0.1F}));
    EXPECT_NO_THROW(index.instrumentOf(L"noAperture")) << "the instrument stays when the aperture fails";
    EXPECT_THROW(index.geometryOf(L"noAperture"), std::runtime_error);
    EXPECT_THROW(index.geometryOf(L"badAngle"), std::runtime_error);
    EXPECT_THROW(index.geometryOf(L"emptyMulti"), std::runtime_error);
    const std::string text = log.text();
    // The captured text holds the severity, a bar and the message on one line per record; the
    // closing line break in the pattern makes sure that nothing follows the message.
    EXPECT_NE(text.find("warning|No device for color specification \"noDevice\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("debug|Cannot interpret \"+-4\" as aperture diameter\n"), std::string::npos) << text;
    EXPECT_NE(text.find("warning|Failed to identify the aperture for color specification \"noAperture\"\n"),
              std::string::npos)
        << text;
    // This pattern stops after the name of the attribute and leaves the rest of the binding's
    // error text open.
    EXPECT_NE(text.find("warning|Failed to read color specification \"badAngle\": CxF error: IlluminationAngle"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("warning|no suitable multi angle geometry found.\n"), std::string::npos) << text;
}

TEST(ColorSpecificationIndex, IlluminationAndSphereTransmissionFollowTheirPrecedence)
{
    // The specifications name the same model and so share one instrument. Their geometries must
    // still stay apart by illumination, or the lookups below would give one another's values.
    const std::string model = "<cc:Model>S</cc:Model>";
    // The first specification sets all three sources: M2 is stated, polarization would give M3 and
    // the D65 filter M1. In the second the stated value is "Unknown", so polarization decides,
    // ahead of a filter that would give M0. The third has only the filter. The last two differ
    // only in the measurement type.
    const auto document = documentWith(
        spec("illumination",
             model
                 + "<cc:DeviceIllumination>M2</cc:DeviceIllumination><cc:DeviceFilter>Filter_D65</"
                   "cc:DeviceFilter><cc:DevicePolarization>true</cc:DevicePolarization>",
             sphereSpin)
        + spec("polarization",
               model
                   + "<cc:DeviceIllumination>Unknown</cc:DeviceIllumination><cc:DevicePolarization>true</"
                     "cc:DevicePolarization><cc:DeviceFilter>Filter_None</cc:DeviceFilter>",
               sphereSpin)
        + spec("filter", model + "<cc:DeviceFilter>Filter_D65</cc:DeviceFilter>", sphereSpin)
        + spec("direct", model, sphereTransmission, "<cc:MeasurementType>Spectrum_Transmittance</cc:MeasurementType>")
        + spec("total", model, sphereTransmission,
               "<cc:MeasurementType>Spectrum_Transmittance_Diffuse</cc:MeasurementType>"));
    const ColorSpecificationIndex index(document);
    // std::get throws if the illumination holds another alternative, so a missing standard
    // illumination fails the test instead of comparing as some value.
    const auto standard
        = [&](const wchar_t* id) { return std::get<StandardIllumination>(index.geometryOf(id)->getIllumination()); };
    EXPECT_EQ(standard(L"illumination"), StandardIllumination::M2);
    EXPECT_EQ(standard(L"polarization"), StandardIllumination::M3);
    EXPECT_EQ(standard(L"filter"), StandardIllumination::M1);
    // Direct transmission has no sphere on the light's way and is a bidirectional geometry, while
    // the diffuse type keeps the sphere.
    EXPECT_NE(dynamic_cast<const BidirectionalSpotGeometry*>(index.geometryOf(L"direct").get()), nullptr);
    const auto* total = dynamic_cast<const SphereGeometry*>(index.geometryOf(L"total").get());
    ASSERT_NE(total, nullptr);
    EXPECT_TRUE(total->isForTransmission());
}

TEST(ColorSpecificationIndex, RepeatedIdKeepsTheFirstRangeAndTheLastInstrumentAndGeometry)
{
    std::string second = spec("x", "<cc:Model>Other</cc:Model>", multiAngle45as45);
    // The 13 characters are the length of StartWL="400" with its quotes. The new start of 380
    // makes it visible which of the two ranges was kept.
    second.replace(second.find("StartWL=\"400\""), 13, "StartWL=\"380\"");
    const auto document = documentWith(spec("x", acme, multiAngle45as15) + second);
    const ColorSpecificationIndex index(document);
    EXPECT_EQ(index.instrumentOf(L"x")->getModel(), L"Other");
    EXPECT_EQ(index.geometryOf(L"x")->getName(), L"45as45");
    // The range comes from the first specification although instrument and geometry come from the
    // second.
    EXPECT_EQ(index.spectrumOf(L"x", {0.1F}).getWavelengths()[0], 400.0F);
}

TEST(ReadGlossSample, TheMethodGivesTheGlossAngle)
{
    cc::CxF document;
    ASSERT_EQ(document.unmarshalBuffer(R"(<cc:CxF xmlns:cc="http://colorexchangeformat.com/CxF3-core">
        <cc:Resources><cc:ObjectCollection><cc:Object ObjectType="Measurement" Id="m" Name="m">
        <cc:PhysicalAttributes><cc:Gloss Method="60.0_Degrees">87.5</cc:Gloss><cc:Gloss Method="Degrees">1</cc:Gloss>
        </cc:PhysicalAttributes></cc:Object></cc:ObjectCollection></cc:Resources></cc:CxF>)"),
              0);
    // as_const restricts the chain to const accessors, so reading cannot change the document.
    const cc::PhysicalAttributes& attributes
        = std::as_const(document).get_Resources().get_ObjectCollection().get_Object(0).get_PhysicalAttributes();
    // Has no geometries yet and no aperture is passed below, so the search for an aperture runs
    // through to its last step, a disc of radius 2 and thus diameter 4.
    MultiAngleDeviceDescription instrument(L"Acme", L"MA-1");
    const auto sample = KELMIRO::cxf::readGlossSample(attributes.get_Gloss(0), instrument, nullptr);
    // The angle is the leading number of "60.0_Degrees"; the text after it is ignored.
    EXPECT_DOUBLE_EQ(sample->getGlossGeometry().getGlossAngle(), 60.0);
    EXPECT_EQ(sample->getGlossValue(), 87.5F);
    EXPECT_DOUBLE_EQ(sample->getGeometry()->getAperture()->getDiameter(), 4.0) << "the fallback aperture";
    // The gloss geometry was added to the instrument that was passed in.
    EXPECT_EQ(instrument.getGeometries().size(), 1U);
    // Caught by hand because the message matters as well as the type. ADD_FAILURE reports the case
    // in which nothing is thrown.
    try {
        KELMIRO::cxf::readGlossSample(attributes.get_Gloss(1), instrument, nullptr);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "gloss value does not have geometry information");
    }
}

} // namespace

namespace {

TEST(ColorSpecificationIndex, MultiAngleTakesTheFirstAngleOfTheFirstGroupThatHasOne)
{
    cc::CxF document;
    // The accessors of a non-const document must leave these elements set without a separate call,
    // because the constructor returns early when Resources or the collection is not set.
    cc::ColorSpecificationCollection& collection = document.get_Resources().get_ColorSpecificationCollection();
    ASSERT_EQ(collection.append_ColorSpecification(), 0);
    cc::ColorSpecification& specification = collection.back_ColorSpecification();
    ASSERT_EQ(specification.set_Id(L"m"), 0);
    cc::MeasurementSpec& spec = specification.get_MeasurementSpec();
    ASSERT_EQ(spec.get_Device().set_Model(L"MA-1"), 0);
    ASSERT_EQ(spec.set_Aperture(L"8"), 0);
    cc::MultiAngle& multiAngle = spec.get_GeometryChoice().get_MultiAngle();
    // Two groups are appended before any angle. Since the loop fills the last group, the first
    // stays empty and has to be skipped.
    ASSERT_EQ(multiAngle.append_inner_MultiAngleType(), 0);
    ASSERT_EQ(multiAngle.append_inner_MultiAngleType(), 0);
    // Both angles go into the second group, with 25 first. Taking the last angle instead would
    // give the name 45as75.
    for (const double aspecular : {25.0, 75.0}) {
        ASSERT_EQ(multiAngle.back_inner_MultiAngleType().append_BRDFAngle(), 0);
        cc::BRDFAngle& angle = multiAngle.back_inner_MultiAngleType().back_BRDFAngle();
        ASSERT_EQ(angle.set_IlluminationAngle(45.0), 0);
        ASSERT_EQ(angle.set_Aspecular(aspecular), 0);
        ASSERT_EQ(angle.set_Notation(aspecular == 25.0 ? L"45as25" : L"45as75"), 0);
    }
    const ColorSpecificationIndex index(document);
    EXPECT_EQ(index.geometryOf(L"m")->getName(), L"45as25");
    // The angle at 75 must not have become a second geometry of the instrument.
    EXPECT_EQ(index.instrumentOf(L"m")->getGeometries().size(), 1U);
}

} // namespace
