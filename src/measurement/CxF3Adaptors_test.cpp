/*
 * Tests for writing measurements to CxF 3 files and reading them back. A shared fixture supplies a
 * temporary folder, and its helpers turn measurements or literal XML into files whose paths go to
 * CxFReadAdaptor. Writer tests check the output against the schema and then read it through the
 * adaptor or the raw cc::CxF document. Reader tests start from XML text built here or from sample
 * files, and expect either a Measurement, an UnsupportedMeasurement with a known message, or a
 * null reader. Geometries are matched by sameGeometry because the format does not keep all of an
 * aperture.
 */
#include "measurement/CxF3ReadAdaptor.h"
#include "measurement/CxF3WriteAdaptor.h"

#include "cxf/CxF3.h"
#include "cxf/testing/CxF3Schema.h"
#include "measurement/testing/CxFLogCapture.h"
#include "measurement/testing/CxFSamples.h"
#include "vk/base/StringConversions.h"
#include "vk/base/testing/TemporaryFolder.h"
#include "vk/measurement/AnnularGeometry.h"
#include "vk/measurement/BidirectionalGeometry.h"
#include "vk/measurement/FixedGeometryDeviceDescription.h"
#include "vk/measurement/GlossGeometry.h"
#include "vk/measurement/GlossSample.h"
#include "vk/measurement/Measurement.h"
#include "vk/measurement/SphereDeviceDescription.h"
#include "vk/measurement/SphereGeometry.h"
#include "vk/measurement/TransmittanceSample.h"
#include "vk/measurement/UnsupportedMeasurement.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <regex>

namespace {

namespace fs = std::filesystem;
using namespace vk::measurement;
using KELMIRO::cxf::CxFReadAdaptor;
using KELMIRO::cxf::CxFWriteAdaptor;
using KELMIRO::cxf::testing::CxFLogCapture;
using KELMIRO::cxf::testing::discAperture;
using KELMIRO::cxf::testing::reflectanceSample;
using KELMIRO::cxf::testing::testSpectrum;

// The extra quarter of a second matters: the round-trip test compares times for equality, so a
// writer or reader that dropped fractions of a second would fail.
const DateTime quarterPast{std::chrono::seconds(1'765'000'000) + std::chrono::milliseconds(250)};

// Builds a measurement with the given instrument, name and samples, in that order, and the fixed
// time above. An empty sample list is allowed and gives a measurement that has only its name,
// instrument and time.
std::shared_ptr<Measurement> measurementOf(std::shared_ptr<const DeviceDescription> instrument, std::wstring name,
                                           std::vector<std::shared_ptr<const Sample>> samples)
{
    auto measurement
        = std::make_shared<Measurement>(Measurement::InstrumentPointer(std::move(instrument)), std::move(name));
    measurement->setDateTime(quarterPast);
    // The vector was taken by value, so its pointers can be moved into the measurement without
    // touching the caller's list.
    for (auto& sample : samples)
        measurement->addSample(std::move(sample));
    return measurement;
}

// Gives the reason a measurement was not understood. Anything that is not an
// UnsupportedMeasurement yields "supported", so a test that expects a reason fails visibly when
// the reader does return a real measurement.
std::string messageOf(const AnyMeasurement& measurement)
{
    const auto* unsupported = dynamic_cast<const UnsupportedMeasurement*>(&measurement);
    return unsupported ? unsupported->getMessage() : "supported";
}

// Each test gets its own fixture object and so its own folder member, which lets tests use short
// fixed file names. The usual path is written() or fileWith() to make a file, then
// CxFReadAdaptor::create() on the path returned.
class CxF3AdaptorTest : public testing::Test
{
protected:
    std::wstring file(const std::string& name) const { return (folder / name).wstring(); }

    // Writes the measurements with one fresh writer and returns the path for the reader. The order
    // of the vector becomes the order of objects in the file, which the round-trip test relies on
    // when it compares by index and expects the Ids m1, m2 and m3.
    std::wstring written(const std::vector<std::shared_ptr<Measurement>>& measurements, const std::string& name)
    {
        auto writer = CxFWriteAdaptor::create(1);
        EXPECT_EQ(writer->getVersion(), KELMIRO::cxf::CxF3);
        for (const auto& measurement : measurements)
            writer->addMeasurement(*measurement);
        return writtenBy(*writer, name);
    }

    // Every file the writer makes must validate against the published
    // schema.
    std::wstring writtenBy(const CxFWriteAdaptor& writer, const std::string& name)
    {
        writer.writeFile(file(name));
        // Joining the errors into one string makes a failure print the whole list at once, while
        // an empty string stands for a valid file.
        std::string errors;
        for (const std::string& error : cxfrt::testing::cxf3SchemaErrorsOfFile(folder / name))
            errors += error + "\n";
        EXPECT_EQ(errors, "") << name;
        return file(name);
    }

    // Stores the bytes as given, without line-end translation, and returns the path to them.
    std::wstring fileWith(const std::string& name, const std::string& content) const
    {
        // The stream is a temporary, destroyed at the end of this statement, so the content is
        // flushed and the file closed before a reader opens the path.
        std::ofstream(folder / name, std::ios::binary) << content;
        return file(name);
    }

    // Must stay declared before folder: members are initialised in order of declaration, and
    // folder takes its value from this object.
    const vk::testing::StdTemporaryFolder temporary;
    const fs::path folder = temporary.path();
};

// CxF 3 keeps an aperture whose name is a number as its diameter alone.
bool sameGeometry(const Geometry& read, const Geometry& written)
{
    // Type, name and illumination must match exactly, and a missing aperture on either side counts
    // as different. The aperture name is left out, so 8.0 named "8" equals 8.0 with an empty name.
    // Equal typeid here is also what lets the reference casts below succeed on the geometry that
    // was read.
    if (typeid(read) != typeid(written) || read.getName() != written.getName()
        || read.getIllumination() != written.getIllumination() || !read.getAperture() || !written.getAperture()
        || std::abs(read.getAperture()->getDiameter() - written.getAperture()->getDiameter()) > 1e-9)
        return false;
    // Directions are computed from angles and pass through text, so they are compared by the
    // length of their difference instead of bit for bit.
    const auto near = [](const Eigen::Vector3d& a, const Eigen::Vector3d& b) { return (a - b).norm() < 1e-9; };
    if (const auto* bidirectional = dynamic_cast<const BidirectionalGeometry*>(&written)) {
        const auto& other = dynamic_cast<const BidirectionalGeometry&>(read);
        return near(bidirectional->getLightDirection(), other.getLightDirection())
            && near(bidirectional->getViewDirection(), other.getViewDirection());
    }
    // Annular geometries have no single light direction to compare here, so their two angles are
    // checked, and exactly: 45 and 0 have exact values in binary.
    if (const auto* annular = dynamic_cast<const AnnularGeometry*>(&written)) {
        const auto& other = dynamic_cast<const AnnularGeometry&>(read);
        return annular->getLightAngle() == other.getLightAngle() && annular->getViewAngle() == other.getViewAngle();
    }
    // What is neither bidirectional nor annular must be a sphere geometry. These are reference
    // casts, so another kind would throw std::bad_cast instead of returning false; callers keep
    // gloss samples away from this point.
    const auto& sphere = dynamic_cast<const SphereGeometry&>(written);
    const auto& other = dynamic_cast<const SphereGeometry&>(read);
    return sphere.isForTransmission() == other.isForTransmission()
        && sphere.isSpecularIncluded() == other.isSpecularIncluded()
        && near(sphere.getViewDirection(), other.getViewDirection());
}

// Compares the samples apart from their geometry, which the caller has matched already.
// Wavelengths and values are compared exactly, so the decimal text in the file must carry enough
// digits to give back the same float.
void expectSameSample(const Sample& read, const Sample& written)
{
    EXPECT_EQ(typeid(read), typeid(written));
    EXPECT_EQ(read.getWavelengths(), written.getWavelengths());
    EXPECT_EQ(read.getValue(0, 0), written.getValue(0, 0));
    EXPECT_EQ(read.getName(), written.getName());
}

// Writes three measurements, one for each kind of instrument, and compares what the reader returns
// with the objects that were written. Samples are matched by geometry and not by index, because
// the file does not keep their order.
TEST_F(CxF3AdaptorTest, RoundTripKeepsInstrumentsGeometriesWavelengthsValuesAndTimes)
{
    // Instruments the reader does not know have no apertures of their own: a
    // number names them.
    const auto mav = discAperture(8.0, L"8");
    auto multiAngle = std::make_shared<MultiAngleDeviceDescription>(L"Acme", L"MA-1", L"S-1");
    multiAngle->setCalibrationStandard(L"XRGA");
    // This sample differs from the others in two ways that must survive: an M1 illumination in its
    // geometry and, below, an explicit name. The missing azimuth is an empty optional, not zero.
    auto named = reflectanceSample(BidirectionalSpotGeometry::fromThetaAspecularCoordinates(
                                       {45.0, 15.0, std::nullopt}, mav, L"45as15", StandardIllumination::M1),
                                   0.3F);
    named->setName(L"front");
    // The gloss sample is added last and comes back last too, but it has no place in the geometry
    // matching. It is checked on its own at the end of the test.
    const auto gloss
        = GlossSample::fromGlossValue(87.5F, GlossGeometry::fromGlossAngle(60.0, mav), getASTM_D523SystemResponse());
    const auto multi = measurementOf(multiAngle, L"Multi",
                                     {reflectanceSample(BidirectionalSpotGeometry::fromThetaAspecularCoordinates(
                                          {45.0, -15.0, 90.0}, mav, L"45as-15az90")),
                                      named, gloss});

    const auto single
        = measurementOf(std::make_shared<SingleAngleDeviceDescription>(L"Acme", L"SA-1", L""), L"Single",
                        {reflectanceSample(AnnularSpotGeometry::fromAngles(45.0, 0.0, discAperture(4.5, L"4.5 mm"))),
                         // Single-angle files keep polar angles without azimuths or names.
                         reflectanceSample(BidirectionalSpotGeometry::fromPolarCoordinates(
                             0.0, 0.0, 45.0, 0.0, discAperture(4.5, L"4.5 mm")))});

    // The four sphere samples cover reflectance with specular included and excluded, and
    // transmittance in two geometries. The two transmittance samples carry different spectra, 0.4
    // and 0.5, so confusing their geometries would show up as wrong values.
    const auto sphereInstrument = std::make_shared<SphereDeviceDescription>(L"Acme", L"SP-1", L"9");
    const auto sphere = measurementOf(
        sphereInstrument, L"Sphere",
        {reflectanceSample(SphereDeviceDescription::createD8Spin(mav)),
         reflectanceSample(SphereDeviceDescription::createD8Spex(mav)),
         std::make_shared<TransmittanceSample>(testSpectrum(0.4F), SphereDeviceDescription::createT0(mav)),
         std::make_shared<TransmittanceSample>(testSpectrum(0.5F),
                                               SphereDeviceDescription::createDirectTransmissionGeometry(mav))});

    const std::vector<std::shared_ptr<Measurement>> measurements{multi, single, sphere};
    const auto reader = CxFReadAdaptor::create(written(measurements, "round.cxf"));
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->getVersion(), KELMIRO::cxf::CxF3);
    ASSERT_EQ(reader->getMeasurementCount(), 3U);
    for (std::size_t i = 0; i < measurements.size(); ++i) {
        const Measurement& expected = *measurements[i];
        EXPECT_EQ(reader->getMeasurementName(i), expected.getName());
        const auto any = reader->readMeasurement(i);
        const auto* read = dynamic_cast<const Measurement*>(any.get());
        // A failed cast means the reader gave up on this object; the message printed then says
        // why. The assertion also guards the uses of the pointer that follow.
        ASSERT_NE(read, nullptr) << i << ": " << messageOf(*any);
        EXPECT_EQ(read->getName(), expected.getName());
        // Ids count from one in the order of writing, so index 0 is expected as "m1".
        EXPECT_EQ(read->getIdentifier(), L"m" + std::to_wstring(i + 1));
        EXPECT_EQ(read->getDateTime(), quarterPast);
        EXPECT_TRUE(read->getInstrument().isSameDevice(expected.getInstrument()));
        EXPECT_EQ(read->getInstrument().getCalibrationStandard(), expected.getInstrument().getCalibrationStandard());
        // Equal counts are needed for the matching below to mean much: it looks up each sample
        // that was read, and would not notice a written sample that had disappeared.
        ASSERT_EQ(read->getSampleCount(), expected.getSampleCount());
        for (std::size_t s = 0; s < expected.getSampleCount(); ++s) {
            // Colour samples come back ordered by specification Id and name;
            // find the written one by geometry.
            const Sample& sample = *read->getSample(s);
            if (dynamic_cast<const GlossSample*>(&sample) != nullptr)
                continue;
            bool found = false;
            // The first written sample with the same geometry, and the same answer to whether it
            // has a name of its own, is taken as the counterpart; found then stops later
            // candidates from being compared. The written gloss sample is passed over because its
            // geometry type differs from that of the colour sample at hand.
            for (const auto& candidate : expected)
                if (!found && sameGeometry(*sample.getGeometry(), *candidate->getGeometry())
                    && candidate->hasExplicitName() == sample.hasExplicitName()) {
                    expectSameSample(sample, *candidate);
                    found = true;
                }
            EXPECT_TRUE(found) << "sample " << s << " of " << i;
        }
    }
    // The measurement is held in a local because readGloss is a plain pointer to a sample that
    // belongs to it. Index 2 follows from the two colour samples in front: the one named "front"
    // and the one at 45as-15az90.
    const auto readMulti = reader->readMeasurement(0);
    const auto* readGloss
        = dynamic_cast<const GlossSample*>(dynamic_cast<const Measurement&>(*readMulti).getSample(2).get());
    ASSERT_NE(readGloss, nullptr) << "gloss samples follow the colour samples";
    EXPECT_EQ(readGloss->getGlossValue(), 87.5F);
    EXPECT_DOUBLE_EQ(readGloss->getGlossGeometry().getGlossAngle(), 60.0);
}

// Looks at the file through the raw document classes, since the Ids, tags and descriptions checked
// here are matters of the file and mostly not visible in a Measurement.
TEST_F(CxF3AdaptorTest, WriterNumbersObjectsAndKeepsFileInformation)
{
    const auto instrument = std::make_shared<MultiAngleDeviceDescription>(L"Acme", L"MA-1");
    auto writer = CxFWriteAdaptor::create(1);
    writer->setCreator(L"Creator");
    writer->setCreatorVersion(L"1.0");
    // The second version replaces the first, whereas comments with the same name add up. That
    // gives three tags in the end: ApplicationVersion with "2.0", then the notes "a" and "b".
    writer->setCreatorVersion(L"2.0");
    writer->addComment(L"note", L"a");
    writer->addComment(L"note", L"b");
    writer->addMeasurement(*measurementOf(instrument, L"first", {}));
    writer->addMeasurement(*measurementOf(instrument, L"second", {}));
    writtenBy(*writer, "info.cxf");

    cc::CxF document;
    ASSERT_EQ(document.unmarshal(file("info.cxf")), 0);
    const cc::FileInformation& information = document.get_FileInformation();
    EXPECT_EQ(information.get_Creator(), L"Creator");
    EXPECT_EQ(information.get_Description(), L"KELMIRO CxF3 File");
    ASSERT_EQ(information.size_Tag(), 3U);
    EXPECT_EQ(information.get_Tag(0).get_Name(), L"ApplicationVersion");
    EXPECT_EQ(information.get_Tag(0).get_Value(), L"2.0");
    EXPECT_EQ(information.get_Tag(2).get_Value(), L"b");
    // Going through std::as_const means that const getters are called, so inspecting the document
    // cannot change it.
    const cc::ObjectCollection& objects = std::as_const(document).get_Resources().get_ObjectCollection();
    ASSERT_EQ(objects.size_Object(), 2U);
    EXPECT_EQ(objects.get_Object(0).get_Id(), L"m1");
    EXPECT_EQ(objects.get_Object(1).get_Id(), L"m2");
    EXPECT_EQ(objects.get_Object(1).get_ObjectType(), L"Measurement");
    // A measurement without samples still becomes an object, but with no ColorValues element at
    // all, not an empty one.
    EXPECT_FALSE(objects.get_Object(1).isset_ColorValues());

    // Numbering belongs to the writer, so a new one starts at m1 again. This writer also covers
    // the opposite settings from the first: with a name set, the description is that name, and
    // with no creator set, a default creator is written.
    auto fresh = CxFWriteAdaptor::create(1);
    fresh->setName(L"Named");
    fresh->addMeasurement(*measurementOf(instrument, L"again", {}));
    writtenBy(*fresh, "fresh.cxf");
    ASSERT_EQ(document.unmarshal(file("fresh.cxf")), 0);
    EXPECT_EQ(document.get_FileInformation().get_Description(), L"Named");
    EXPECT_EQ(std::as_const(document).get_Resources().get_ObjectCollection().get_Object(0).get_Id(), L"m1");
    EXPECT_EQ(document.get_FileInformation().get_Creator(), L"KELMIRO CxF3 Adaptor");
}

// Adding a measurement is all or nothing. After a throw the writer must stay usable, with no
// object, no colour specification and no used-up Id left from the failed attempt.
TEST_F(CxF3AdaptorTest, FailedAddMeasurementLeavesTheDocumentAsItWas)
{
    const auto instrument = std::make_shared<MultiAngleDeviceDescription>(L"Acme", L"MA-1");
    // This sample can be written by itself, as canWriteSample confirms below. It is listed before
    // the annular one, so a writer that stored each specification as it went along would leave
    // this one behind when the add fails.
    const auto good = reflectanceSample(BidirectionalSpotGeometry::fromThetaAspecularCoordinates(
        {45.0, 15.0, std::nullopt}, discAperture(8.0, L"MAV"), L"45as15"));
    const auto annular = reflectanceSample(AnnularSpotGeometry::fromAngles(45.0, 0.0, discAperture(8.0, L"MAV")));
    auto writer = CxFWriteAdaptor::create(1);
    EXPECT_TRUE(writer->canWriteSample(*GlossSample::fromGlossValue(
        1.0F, GlossGeometry::fromGlossAngle(60.0, discAperture(4.0, L"")), getASTM_D523SystemResponse())));
    EXPECT_TRUE(writer->canWriteSample(*good));
    EXPECT_THROW(writer->addMeasurement(*measurementOf(instrument, L"bad", {good, annular})), std::runtime_error);
    // The measurement added after the failure has no samples and so needs no colour specification.
    // Any specification found in the file must therefore come from the failed one.
    writer->addMeasurement(*measurementOf(instrument, L"empty", {}));
    writtenBy(*writer, "after.cxf");

    cc::CxF document;
    ASSERT_EQ(document.unmarshal(file("after.cxf")), 0);
    EXPECT_FALSE(std::as_const(document).get_Resources().isset_ColorSpecificationCollection());
    const cc::ObjectCollection& objects = std::as_const(document).get_Resources().get_ObjectCollection();
    ASSERT_EQ(objects.size_Object(), 1U);
    // The failed measurement did not use up a number: the next one is m1, not m2.
    EXPECT_EQ(objects.get_Object(0).get_Id(), L"m1");
}

// Six colour specifications, one per geometry family, in the schema's form
// or in the form this project wrote before.
std::string familiesDocument(bool schemaForm)
{
    // Picks one of two spellings for the same value, so both forms of the document share a single
    // skeleton and differ just where this function or schemaForm is asked.
    const auto text = [schemaForm](const char* schema, const char* earlier) { return schemaForm ? schema : earlier; };
    // Builds one specification. The range gives a start of 400 and a step of 100 but no end, so
    // the number of wavelengths comes from the values: two values mean 400 and 500.
    const auto spec = [&](const std::string& id, const std::string& type, const std::string& geometry,
                          const std::string& device) {
        return "<ColorSpecification Id=\"" + id + "\"><MeasurementSpec><MeasurementType>" + type
            + "</MeasurementType><GeometryChoice>" + geometry
            + "</GeometryChoice><WavelengthRange StartWL=\"400\" Increment=\"100\"/>"
              "<Aperture>8</Aperture><Device>"
            + device + "</Device></MeasurementSpec></ColorSpecification>";
    };
    // The schema form holds the angles in child elements, the earlier form in attributes of
    // BRDFAngle. The numbers are the same in both: light at 45, aspecular -15, azimuth 90.
    const std::string brdf = schemaForm ? "<BRDFAngle Notation=\"45as-15az90\"><IlluminationAngle>45</IlluminationAngle>"
                                          "<Aspecular>-15</Aspecular><Azimuth>90</Azimuth></BRDFAngle>"
                                        : "<BRDFAngle Notation=\"45as-15az90\" IlluminationAngle=\"45\" Aspecular=\"-15\" "
                                          "Azimuth=\"90\"/>";
    // No azimuth is given here, and the test expects the same geometry as one made with an empty
    // azimuth.
    const std::string inPlane = schemaForm ? "<BRDFAngle Notation=\"45as15\"><IlluminationAngle>45</IlluminationAngle>"
                                             "<Aspecular>15</Aspecular></BRDFAngle>"
                                           : "<BRDFAngle Notation=\"45as15\" IlluminationAngle=\"45\" Aspecular=\"15\"/>";
    const std::string multiDevice = std::string("<Model>MA-1</Model><DeviceIllumination>")
        + text("M1_Daylight", "M1") + "</DeviceIllumination>";
    const std::string sphereDevice = "<Model>SP-1</Model>";
    const std::string object = R"(<Object ObjectType="Measurement" Id="%ID%" Name="%ID%"><CreationDate>2026-01-01T00:00:00Z</CreationDate><ColorValues>)";
    // The id serves as both Id and Name of the object. Each pair names the element for a value and
    // the specification it refers to; the numbers are 0.25 and 0.5 throughout, so samples in one
    // object can be told apart by geometry and type, not by value.
    const auto objectOf = [&](const std::string& id, const std::vector<std::pair<std::string, std::string>>& values) {
        std::string xml = std::regex_replace(object, std::regex("%ID%"), id);
        for (const auto& [kind, spec] : values)
            xml += "<" + kind + " ColorSpecification=\"" + spec + "\">0.25 0.5</" + kind + ">";
        return xml + "</ColorValues></Object>";
    };
    // Objects come before the specifications they refer to, so a reader can resolve the references
    // only once it has the whole document. Note that "td" and "tt" share the same SphereGeometry;
    // their MeasurementType alone tells direct transmission from the T0 geometry.
    return R"(<?xml version="1.0" encoding="UTF-8"?><CxF xmlns="http://colorexchangeformat.com/CxF3-core">)"
           "<Resources><ObjectCollection>"
        + objectOf("multi", {{"ReflectanceSpectrum", "ma"}, {"ReflectanceSpectrum", "mb"}})
        + objectOf("single", {{"ReflectanceSpectrum", "sa"}})
        + objectOf("sphere", {{"ReflectanceSpectrum", "si"},
                              {"ReflectanceSpectrum", "sx"},
                              {"TransmittanceSpectrum", "td"},
                              {"TransmittanceSpectrum", "tt"}})
        + "</ObjectCollection><ColorSpecificationCollection>"
        + spec("ma", "Spectrum_Reflectance", "<MultiAngle>" + brdf + "</MultiAngle>", multiDevice)
        + spec("mb", "Spectrum_Reflectance", "<MultiAngle>" + inPlane + "</MultiAngle>", multiDevice)
        + spec("sa", "Spectrum_Reflectance",
               std::string("<SingleAngle><SingleAngleConfiguration>") + text("Uniplanar", "Directional")
                   + "</SingleAngleConfiguration><IlluminationAngle>45</IlluminationAngle>"
                     "<MeasurementAngle>0</MeasurementAngle></SingleAngle>",
               std::string("<Model>SA-1</Model><DeviceFilter>") + text("Filter_UVD65", "Filter_D65") + "</DeviceFilter>")
        + spec("si", "Spectrum_Reflectance",
               std::string("<SphereGeometry>") + text("Specular_Included", "SpecularIncluded") + "</SphereGeometry>",
               sphereDevice)
        + spec("sx", "Spectrum_Reflectance",
               std::string("<SphereGeometry>") + text("Specular_Excluded", "SpecularExcluded") + "</SphereGeometry>",
               sphereDevice)
        + spec("td", "Spectrum_Transmittance",
               std::string("<SphereGeometry>") + text("Diffuse", "Transmission") + "</SphereGeometry>", sphereDevice)
        + spec("tt", text("Spectrum_TotalTransmittance", "Spectrum_Transmittance_Diffuse"),
               std::string("<SphereGeometry>") + text("Diffuse", "Transmission") + "</SphereGeometry>", sphereDevice)
        + "</ColorSpecificationCollection></Resources></CxF>";
}

// Reads both forms of the document and compares the schema form with geometries built in code,
// then the earlier form with the schema form. A change to the reader that favours one form over
// the other fails here.
TEST_F(CxF3AdaptorTest, SchemaFormOfEveryGeometryFamilyReadsToTheMeasurementItDescribes)
{
    // The text is validated first, so that a later mismatch points to the reader and not to a
    // mistake in the test document.
    const std::string schemaForm = familiesDocument(true);
    std::string errors;
    for (const std::string& error : cxfrt::testing::cxf3SchemaErrors(schemaForm))
        errors += error + "\n";
    ASSERT_EQ(errors, "") << schemaForm;

    // The name is empty because sameGeometry ignores it; only the diameter of 8 counts.
    const auto mav = discAperture(8.0, L"");
    const auto directTransmission = SphereDeviceDescription::createDirectTransmissionGeometry(mav);
    // In the order of the specification Ids.
    const std::vector<std::vector<std::shared_ptr<const Geometry>>> expected{
        {BidirectionalSpotGeometry::fromThetaAspecularCoordinates({45.0, -15.0, 90.0}, mav, L"45as-15az90",
                                                                  StandardIllumination::M1),
         BidirectionalSpotGeometry::fromThetaAspecularCoordinates({45.0, 15.0, std::nullopt}, mav, L"45as15",
                                                                  StandardIllumination::M1)},
        {BidirectionalSpotGeometry::fromPolarCoordinates(0.0, 0.0, 45.0, 0.0, mav, L"", StandardIllumination::M1)},
        {SphereDeviceDescription::createD8Spin(mav), SphereDeviceDescription::createD8Spex(mav), directTransmission,
         SphereDeviceDescription::createT0(mav)},
    };

    const auto schemaReader = CxFReadAdaptor::create(fileWith("schema.cxf", schemaForm));
    const auto earlierReader = CxFReadAdaptor::create(fileWith("earlier.cxf", familiesDocument(false)));
    ASSERT_NE(schemaReader, nullptr);
    ASSERT_NE(earlierReader, nullptr);
    ASSERT_EQ(schemaReader->getMeasurementCount(), 3U);
    ASSERT_EQ(earlierReader->getMeasurementCount(), 3U);
    // Measurements and samples are compared by index: objects keep the order of the file, and
    // samples are sorted by specification Id, as in "si", "sx", "td", "tt".
    for (std::size_t i = 0; i < 3; ++i) {
        const auto fromSchema = schemaReader->readMeasurement(i);
        const auto fromEarlier = earlierReader->readMeasurement(i);
        const auto* schemaMeasurement = dynamic_cast<const Measurement*>(fromSchema.get());
        const auto* earlierMeasurement = dynamic_cast<const Measurement*>(fromEarlier.get());
        ASSERT_NE(schemaMeasurement, nullptr) << i << ": " << messageOf(*fromSchema);
        ASSERT_NE(earlierMeasurement, nullptr) << i << ": " << messageOf(*fromEarlier);
        ASSERT_EQ(schemaMeasurement->getSampleCount(), expected[i].size()) << i;
        ASSERT_EQ(earlierMeasurement->getSampleCount(), expected[i].size()) << i;
        for (std::size_t s = 0; s < expected[i].size(); ++s) {
            const Sample& sample = *schemaMeasurement->getSample(s);
            EXPECT_TRUE(sameGeometry(*sample.getGeometry(), *expected[i][s])) << i << "/" << s;
            EXPECT_EQ(sample.getWavelengths(), (Eigen::VectorXf(2) << 400.0F, 500.0F).finished()) << i << "/" << s;
            EXPECT_EQ(sample.getValue(0, 0), (Eigen::VectorXf(2) << 0.25F, 0.5F).finished()) << i << "/" << s;
            EXPECT_TRUE(sameGeometry(*earlierMeasurement->getSample(s)->getGeometry(), *sample.getGeometry()))
                << "the earlier form reads the same: " << i << "/" << s;
            expectSameSample(*earlierMeasurement->getSample(s), sample);
        }
    }
}

// One row of the table for the public files. The reason is the start of the message expected for
// each object; files without objects leave it empty, as nothing is read from them.
struct PublicSample
{
    const char* file;
    std::vector<std::wstring> names; // of the objects, in order
    std::string reason;              // why no object becomes a measurement
};

// Each file must open as CxF 3 and list its object names exactly, even where no object can become
// a measurement. An object the reader cannot use yields an UnsupportedMeasurement that has the
// name and a reason, not a null pointer or an exception.
TEST_F(CxF3AdaptorTest, PublicSampleFilesOpenWithTheirObjectsOrAClearReason)
{
    const std::vector<std::wstring> none;
    const std::vector<PublicSample> samples{
        {"custom_resources.cxf", none, ""},
        {"datetime_edge_cases.cxf", none, ""},
        {"empty_sections.cxf", none, ""},
        {"enumeration_boundary_values.cxf", none, ""},
        {"fileinformation_all_optional.cxf", none, ""},
        {"minimal_cxf.cxf", none, ""},
        // Specifications without a device give no instrument, which is
        // looked up first; the values are custom spectra and colour
        // coordinates, which give no samples either.
        {"custom_spectrum_irregular.cxf",
         {L"Irregular Wavelength Sample", L"Out of Order Wavelengths", L"Duplicate Wavelengths",
          L"High Precision Wavelengths"},
         "No instrument for "},
        {"geometry_edge_cases.cxf",
         {L"MultiAngle Sample", L"MultiAngle with Azimuth", L"Unknown Geometry Sample", L"Sphere Geometry Sample",
          L"Emissive Mode Sample"},
         "No instrument for "},
        {"id_reference_validation.cxf",
         {L"Valid Reference", L"Case Sensitive Test", L"NCName Edge Cases", L"Hyphen NCName", L"Period NCName",
          L"Unicode NCName", L"Long NCName", L"Minimum NCName", L"Self Reference Test"},
         "No instrument for "},
        {"multiple_objects.cxf",
         {L"Reference Standard", L"Test Sample 1", L"Test Sample 2", L"Color Target", L"Paper Substrate",
          L"Cyan Ink", L"Magenta Ink", L"Yellow Ink", L"Black Ink", L"Custom Object"},
         "Measurement has no color samples"},
        {"object_required_only.cxf", {L"Minimal Object"}, "Measurement has no color samples"},
        {"spectral_data_boundaries.cxf",
         {L"Extreme Reflectance Sample", L"Fluorescent Material", L"Minimal Wavelength Range"},
         "No instrument for "},
        {"string_edge_cases.cxf", {L""}, "Measurement has no color samples"},
        {"unicode_special_characters.cxf",
         {L"Color\u2122 \u2022 \u6f22\u5b57 & \u00d1o\u00f1o", L"\U0001f3a8 Rainbow Colors \U0001f308",
          L"\u0391\u03bb\u03c6\u03b1 \u0392\u03ae\u03c4\u03b1 \u0393\u03ac\u03bc\u03bc\u03b1",
          L"\u0420\u0443\u0441\u0441\u043a\u0438\u0439 \u0442\u0435\u043a\u0441\u0442",
          L"\u0627\u0644\u0639\u0631\u0628\u064a\u0629", L"<XML> \"Quotes\" & 'Apostrophes'",
          L"\u00c0cc\u00e9nted \u00c7h\u00e0r\u00e0\u00e7t\u00ebrs \u00f1 \u00fc \u00df",
          L"Math: \u222b\u2211\u220f\u221a\u00b1\u221e\u2248\u2260\u2264\u2265",
          L"Currency: $\u20ac\u00a3\u00a5\u20b9\u20bf",
          L"Symbols: \u2600\u2602\u2603\u2744\u26a1\u2b50", L"Zero Width: a\u200bb\u200cc\u200dd",
          L"Control: Tab\tNewLine\nCarriageReturn\r"},
         "No instrument for "},
    };
    const fs::path folder = cxfrt::testing::cxfTestData() / "samples";
    for (const PublicSample& sample : samples) {
        const auto reader = CxFReadAdaptor::create((folder / sample.file).wstring());
        ASSERT_NE(reader, nullptr) << sample.file;
        EXPECT_EQ(reader->getVersion(), KELMIRO::cxf::CxF3) << sample.file;
        // A wrong count ends the test here, before the loop indexes the reader with positions
        // taken from the table.
        ASSERT_EQ(reader->getMeasurementCount(), sample.names.size()) << sample.file;
        for (std::size_t i = 0; i < sample.names.size(); ++i) {
            EXPECT_EQ(reader->getMeasurementName(i), sample.names[i]) << sample.file << " " << i;
            const auto measurement = reader->readMeasurement(i);
            ASSERT_NE(measurement, nullptr);
            EXPECT_EQ(measurement->getName(), sample.names[i]);
            // With a start position of 0, rfind can match only at the beginning, which makes this
            // a prefix test. "No instrument for " followed by any text gives 0, while "supported"
            // gives npos and fails.
            EXPECT_EQ(messageOf(*measurement).rfind(sample.reason, 0), 0U)
                << sample.file << " " << i << ": " << messageOf(*measurement);
        }
    }
}

// Leaves ObjectCollection, Resources and CxF open; documentOf closes them. Unlike familiesDocument
// it uses the prefix cc instead of a default namespace, so the reader has to go by namespace and
// not by the spelling of the tags.
const std::string header = R"(<?xml version="1.0"?><cc:CxF xmlns:cc="http://colorexchangeformat.com/CxF3-core">
<cc:FileInformation><cc:Creator>x</cc:Creator><cc:CreationDate>2026-01-01T00:00:00Z</cc:CreationDate></cc:FileInformation>
<cc:Resources><cc:ObjectCollection>)";

// Two specifications made here differ in nothing but their Id, so the order of samples in the
// grouping test can depend only on Id and name.
std::string specification(const std::string& id)
{
    return "<cc:ColorSpecification Id=\"" + id
        + R"("><cc:MeasurementSpec><cc:GeometryChoice><cc:MultiAngle><cc:BRDFAngle Notation="45as15" IlluminationAngle="45" Aspecular="15"/></cc:MultiAngle></cc:GeometryChoice>)"
          R"(<cc:WavelengthRange StartWL="400" Increment="100"/><cc:Device><cc:Model>MA-1</cc:Model></cc:Device><cc:Aperture>8</cc:Aperture></cc:MeasurementSpec></cc:ColorSpecification>)";
}

// Completes the header with the given objects and the specifications "a" and "b". With an empty
// string it is still a complete document, which the refusal test cuts short or enlarges.
std::string documentOf(const std::string& objects)
{
    return header + objects + "</cc:ObjectCollection><cc:ColorSpecificationCollection>" + specification("a")
        + specification("b") + "</cc:ColorSpecificationCollection></cc:Resources></cc:CxF>";
}

// Values that share a specification Id and a name form one group and give one sample; groups are
// then ordered by Id and name. The later objects show that a problem in one object is reported for
// that object alone, while the rest of the file stays readable.
TEST_F(CxF3AdaptorTest, ReaderGroupsValuesAndChoosesTheLowestKind)
{
    const auto path = fileWith("groups.cxf", documentOf(R"(
      <cc:Object ObjectType="Measurement" Id="o1" Name="Choice">
        <cc:ColorValues>
          <cc:TransmittanceSpectrum ColorSpecification="a">0.9 0.8</cc:TransmittanceSpectrum>
          <cc:ReflectanceSpectrum ColorSpecification="a">0.1 0.2</cc:ReflectanceSpectrum>
        </cc:ColorValues>
      </cc:Object>
      <cc:Object ObjectType="Measurement" Id="o2" Name="Order">
        <cc:ColorValues>
          <cc:ReflectanceSpectrum ColorSpecification="b" Name="n">0.3 0.3</cc:ReflectanceSpectrum>
          <cc:ReflectanceSpectrum ColorSpecification="b">0.4 0.4</cc:ReflectanceSpectrum>
          <cc:ReflectanceSpectrum ColorSpecification="a">0.5 0.5</cc:ReflectanceSpectrum>
        </cc:ColorValues>
      </cc:Object>
      <cc:Object ObjectType="Measurement" Id="o3" Name="Gloss only">
        <cc:PhysicalAttributes><cc:Gloss Method="60.0_Degrees">80</cc:Gloss></cc:PhysicalAttributes>
      </cc:Object>
      <cc:Object ObjectType="Measurement" Id="o4" Name="Bad value">
        <cc:ColorValues><cc:ReflectanceSpectrum ColorSpecification="a">0.1 zero</cc:ReflectanceSpectrum></cc:ColorValues>
      </cc:Object>
      <cc:Object ObjectType="Measurement" Id="o5" Name="Lab">
        <cc:ColorValues><cc:ColorCIELab ColorSpecification="a"><cc:L>50</cc:L></cc:ColorCIELab></cc:ColorValues>
      </cc:Object>)"));
    // Created before the reader, so the log covers opening the file as well as the reads that
    // follow.
    CxFLogCapture log;
    const auto reader = CxFReadAdaptor::create(path);
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(reader->getMeasurementCount(), 5U);

    // Both spectra refer to "a" and have no name, so they compete for one sample. Reflectance wins
    // although transmittance stands first in the file; the logged "value 2" agrees with its second
    // place there.
    const auto choice = std::dynamic_pointer_cast<const Measurement>(reader->readMeasurement(0));
    ASSERT_NE(choice, nullptr);
    ASSERT_EQ(choice->getSampleCount(), 1U);
    EXPECT_NE(dynamic_cast<const ReflectanceSample*>(choice->getSample(0).get()), nullptr);
    EXPECT_EQ(choice->getSample(0)->getWavelengths(), (Eigen::VectorXf(2) << 400.0F, 500.0F).finished());
    EXPECT_NE(log.text().find("debug|found 2 alternative values for color spec \"a\" and name \"[unnamed]\"."
                              "Selecting value 2\n"),
              std::string::npos)
        << log.text();

    // The file lists b named "n", b unnamed, then a. They come back as a, b unnamed, b named, with
    // first values 0.5, 0.4 and 0.3. The name keeps the two b values in separate groups, so
    // neither replaces the other.
    const auto order = std::dynamic_pointer_cast<const Measurement>(reader->readMeasurement(1));
    ASSERT_NE(order, nullptr);
    ASSERT_EQ(order->getSampleCount(), 3U);
    EXPECT_EQ(order->getSample(0)->getValue(0, 0)[0], 0.5F) << "Id a before b";
    EXPECT_EQ(order->getSample(1)->getValue(0, 0)[0], 0.4F) << "unnamed before named";
    EXPECT_EQ(order->getSample(2)->getName(), L"n");

    // Gloss alone does not make a measurement: at least one colour sample is required.
    EXPECT_EQ(messageOf(*reader->readMeasurement(2)), "Measurement has no color samples");
    EXPECT_EQ(reader->readMeasurement(2)->getName(), L"Gloss only");
    // The number that cannot be parsed surfaces when this object is read, not when the file is
    // opened, and as a message instead of an exception.
    EXPECT_NE(messageOf(*reader->readMeasurement(3)).find("CxF error: spectrum value \"zero\""), std::string::npos);
    EXPECT_EQ(messageOf(*reader->readMeasurement(4)), "unsupported sample type for color value \"a\"");
    // Index 5 is one past the last of the five objects. A bad index is a caller's error and
    // throws, unlike unusable content, which gives an UnsupportedMeasurement.
    EXPECT_THROW(reader->readMeasurement(5), std::out_of_range);
    EXPECT_THROW(reader->getMeasurementName(5), std::out_of_range);
}

// A document that lacks Resources is still a valid thing to open: the reader is not null and
// reports zero measurements.
TEST_F(CxF3AdaptorTest, DocumentWithoutResourcesHasNoMeasurements)
{
    const auto reader = CxFReadAdaptor::create(fileWith(
        "empty.cxf", R"(<cc:CxF xmlns:cc="http://colorexchangeformat.com/CxF3-core"><cc:FileInformation/></cc:CxF>)"));
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->getMeasurementCount(), 0U);
    // Written out instead of EXPECT_THROW because the text of the exception is checked too;
    // ADD_FAILURE covers the case where nothing is thrown.
    try {
        reader->getMeasurementName(0);
        ADD_FAILURE() << "no exception";
    } catch (const std::out_of_range& error) {
        EXPECT_STREQ(error.what(), "cxf has no objects");
    }
}

// Peak memory of this process so far, which Linux reports in kilobytes. The peak never falls, so
// the difference between two calls shows growth beyond the earlier peak and not what is in use at
// the moment.
long maxResidentKilobytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Each file here must lead to a null reader, and the whole run may raise the peak memory by less
// than 128 MiB. The limit is what tells an early refusal from one that comes after the content has
// been expanded.
TEST_F(CxF3AdaptorTest, HostileFilesAreRefusedInBoundedMemory)
{
    std::string deep = header;
    for (int i = 0; i < 10000; ++i)
        deep += "<cc:Object>";
    // A 200 KB entity referenced a thousand times would expand to 400 MB.
    std::string entity = R"(<?xml version="1.0"?><!DOCTYPE cc:CxF [<!ENTITY e ")" + std::string(200'000, 'a')
        + R"(">]><cc:CxF xmlns:cc="http://colorexchangeformat.com/CxF3-core"><cc:FileInformation><cc:Creator>)";
    for (int i = 0; i < 1000; ++i)
        entity += "&e;";
    entity += "</cc:Creator></cc:FileInformation></cc:CxF>";
    // The entity points to a file outside the document. The reader must refuse the document, not
    // fill in the creator from that file.
    const std::string external
        = R"(<?xml version="1.0"?><!DOCTYPE cc:CxF [<!ENTITY x SYSTEM "file:///etc/passwd">]>)"
          R"(<cc:CxF xmlns:cc="http://colorexchangeformat.com/CxF3-core"><cc:FileInformation><cc:Creator>&x;</cc:Creator></cc:FileInformation></cc:CxF>)";
    const std::string complete = documentOf("");

    // Taken after the large strings exist, so that building them is not counted against the
    // reader.
    const auto before = maxResidentKilobytes();
    const struct
    {
        const char* why;
        std::wstring path;
    } cases[] = {
        {"deep nesting", fileWith("deep.cxf", deep)},
        {"entity expansion", fileWith("entity.cxf", entity)},
        {"external entity", fileWith("external.cxf", external)},
        {"truncated", fileWith("truncated.cxf", complete.substr(0, complete.size() / 2))},
    };
    // The log is captured anew for each file, so the message from one refusal cannot satisfy the
    // check for the next.
    for (const auto& c : cases) {
        CxFLogCapture log;
        EXPECT_EQ(CxFReadAdaptor::create(c.path), nullptr) << c.why;
        EXPECT_NE(log.text().find("is not a supported CxF file"), std::string::npos) << c.why;
    }

    // Over 64 MiB: refused unread (a sparse file, so nothing is written either).
    const fs::path big = folder / "big.cxf";
    // The stream closes at the end of this statement, before the file is resized. Growing it to
    // 100 MiB puts it over the size limit, though it begins with a complete document.
    std::ofstream(big) << complete;
    fs::resize_file(big, 100ull * 1024 * 1024);
    EXPECT_EQ(CxFReadAdaptor::create(big.wstring()), nullptr);
    // The limit is 131072 kB. The entity file alone stands for 1000 times 200,000 characters, at
    // least 200 MB, so holding its expanded text in memory would exceed it.
    EXPECT_LT(maxResidentKilobytes() - before, 128 * 1024) << "kB more at the peak";
}

} // namespace
