/*
 * Checks the CxF 2 reader and writer against each other and against documents built directly with
 * the binding. Reader tests fill a cxf2::CxF by hand or write raw XML, so they can hold content
 * that the writer refuses. Writer tests add measurements and then inspect the result through the
 * binding, the reader or both. Readers are opened through CxFReadAdaptor::create rather than the
 * CxF 2 class, so the choice of the right adaptor is tested along with the rest.
 */
#include "measurement/CxF2Adaptors.h"

#include "cxf/CxF2.h"
#include "measurement/CxFCommon.h"
#include "vk/base/testing/TemporaryFolder.h"
#include "vk/measurement/AnnularGeometry.h"
#include "vk/measurement/Aperture.h"
#include "vk/measurement/BidirectionalGeometry.h"
#include "vk/measurement/DV6xDeviceDescription.h"
#include "vk/measurement/FixedGeometryDeviceDescription.h"
#include "vk/measurement/GlossGeometry.h"
#include "vk/measurement/GlossSample.h"
#include "vk/measurement/Kr4xDeviceDescription.h"
#include "vk/measurement/Measurement.h"
#include "vk/measurement/ReflectanceSample.h"
#include "vk/measurement/SphereDeviceDescription.h"
#include "vk/measurement/SphereGeometry.h"
#include "vk/measurement/TransmittanceSample.h"
#include "vk/measurement/UnsupportedMeasurement.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using KELMIRO::cxf::CxF2WriteAdaptor;
using KELMIRO::cxf::CxFReadAdaptor;
using KELMIRO::cxf::CxFWriteAdaptor;
using vk::measurement::AnnularSpotGeometry;
using vk::measurement::BidirectionalSpotGeometry;
using vk::measurement::Measurement;
using vk::measurement::ReflectanceSample;
using vk::measurement::StandardIllumination;
using vk::measurement::TransmittanceSample;
using vk::measurement::geometry::DiscAperture;

// GoogleTest makes a new fixture for every test, so each test gets its own temporary folder and
// equal file names do not meet.
class CxF2AdaptorsTest : public ::testing::Test
{
protected:
    std::wstring path(const char* name) const { return (folder / name).wstring(); }

    // Sends the writer's document through a real file. A method that returns a value cannot use
    // the ASSERT macros, so a failed open is only recorded here and callers test the pointer again
    // before using it.
    std::unique_ptr<CxFReadAdaptor> readBack(const CxFWriteAdaptor& writer)
    {
        writer.writeFile(path("written.cxf"));
        auto reader = CxFReadAdaptor::create(path("written.cxf"));
        EXPECT_NE(reader, nullptr);
        return reader;
    }

    // Does the same for a document built by hand, which may hold values that the writer does not
    // produce.
    std::unique_ptr<CxFReadAdaptor> readDocument(const cxf2::CxF& document)
    {
        EXPECT_EQ(document.writeFile(path("document.cxf")), 0);
        auto reader = CxFReadAdaptor::create(path("document.cxf"));
        EXPECT_NE(reader, nullptr);
        return reader;
    }

    // Must stay above folder, whose initialiser reads it: members are initialised in the order of
    // their declaration.
    const vk::testing::StdTemporaryFolder temporary;
    fs::path folder = temporary.path();
};

// These numbers are exact in binary, so they can be compared with == after passing through double,
// text and float.
const vk::Spectrum spectrum3(std::vector<float>{400.0f, 410.0f, 420.0f}, std::vector<float>{0.25f, 0.5f, 0.75f});

// Takes a radius, while CxF 2 stores a diameter: disc(2.0) is written as 4.
std::shared_ptr<const DiscAperture> disc(double radius)
{
    return std::make_shared<const DiscAperture>(radius);
}

Measurement::SamplePointer reflectance(std::shared_ptr<const vk::measurement::SpotGeometry> geometry)
{
    return Measurement::SamplePointer(ReflectanceSample::fromReflectanceFactor(spectrum3, std::move(geometry)));
}

// Builds a measurement named Panel. Unless the caller passes an instrument, it gets a multi angle
// device with manufacturer, model and serial number all filled, so the three texts go through the
// writer.
Measurement measurementWith(std::initializer_list<Measurement::SamplePointer> samples,
                            std::shared_ptr<const vk::measurement::DeviceDescription> instrument = nullptr)
{
    if (!instrument)
        instrument = std::make_shared<vk::measurement::MultiAngleDeviceDescription>(L"Maker", L"Model X", L"42");
    Measurement measurement(Measurement::InstrumentPointer(instrument), L"Panel");
    for (const auto& sample : samples)
        measurement.addSample(sample);
    return measurement;
}

// Records a failure with the reader's own message when the measurement is unsupported, so the test
// log shows the cause and not just a null pointer.
std::shared_ptr<const Measurement> asMeasurement(const std::shared_ptr<vk::measurement::AnyMeasurement>& any)
{
    const auto* unsupported = dynamic_cast<const vk::measurement::UnsupportedMeasurement*>(any.get());
    EXPECT_EQ(unsupported, nullptr) << (unsupported ? unsupported->getMessage() : "");
    return std::dynamic_pointer_cast<const Measurement>(any);
}

// The fallback text equals none of the expected messages, so a measurement that was read by
// mistake shows up as a plain mismatch.
std::string unsupportedReason(const std::shared_ptr<vk::measurement::AnyMeasurement>& any)
{
    const auto* unsupported = dynamic_cast<const vk::measurement::UnsupportedMeasurement*>(any.get());
    return unsupported ? unsupported->getMessage() : "read as a measurement";
}

// One colour space with an angle, a reflectance spectrum and the filter.
void addAngleColorSpace(cxf2::Color& color, double angle = 45.0, int filter = 0)
{
    // A failed ASSERT in a helper leaves only the helper, not the test that called it.
    ASSERT_EQ(color.append_ColorSpace(), 0);
    cxf2::ColorSpaceSpectral& spectral = color.back_ColorSpace().get_ColorSpaceSpectral();
    auto& spec = spectral.get_ColorSpaceSpecificationSpectrumSpectral();
    ASSERT_TRUE(spec.get_Spectrum().setenum_SpectrumType(1));
    ASSERT_EQ(spec.get_GeometryChoice().set_Angle(angle), 0);
    // Filter 4 passes here as well: the binding accepts it and only the reader refuses it.
    ASSERT_TRUE(spec.setenum_DeviceFilter(filter));
    for (const double wavelength : {400.0, 410.0}) {
        ASSERT_EQ(spectral.append_ReflectancePoint(), 0);
        ASSERT_EQ(spectral.back_ReflectancePoint().set_Wavelength(wavelength), 0);
        ASSERT_EQ(spectral.back_ReflectancePoint().set_Value(0.5), 0);
    }
}

// Adds one more StandardAndMeasurement to a single ColorQualityControl, which the first call
// creates. The defaults are a model that the reader recognises and an aperture diameter of 8;
// nullopt leaves the aperture out. The tests finish with the returned reference before they add
// the next entry.
cxf2::Standard& addEntry(cxf2::CxF& document, const std::wstring& name, const std::wstring& model = L"Kr45",
                         std::optional<std::uint32_t> aperture = 8)
{
    if (document.size_ColorQualityControl() == 0)
        document.append_ColorQualityControl();
    cxf2::ColorQualityControl& control = document.back_ColorQualityControl();
    control.append_StandardAndMeasurement();
    cxf2::Standard& standard = control.back_StandardAndMeasurement().get_Standard();
    standard.get_Color().set_ColorName(name);
    standard.get_Device().set_Model(model);
    if (aperture)
        standard.get_Device().get_DeviceSettings().set_Aperture(*aperture);
    return standard;
}

// One entry with two Measurements must give them indexes 0 and 1 and the Standard index 2,
// although the Standard was filled first.
TEST_F(CxF2AdaptorsTest, MeasurementsComeBeforeTheirStandard)
{
    cxf2::CxF document;
    cxf2::Standard& standard = addEntry(document, L"standard");
    addAngleColorSpace(standard.get_Color());
    cxf2::StandardAndMeasurement& both = document.back_ColorQualityControl().back_StandardAndMeasurement();
    for (const wchar_t* name : {L"first", L"second"}) {
        both.append_Measurement();
        // Copies device, aperture and colour space from the Standard, so the three differ only by
        // name.
        both.back_Measurement() = both.get_Standard();
        both.back_Measurement().get_Color().set_ColorName(name);
    }
    const auto reader = readDocument(document);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->getVersion(), KELMIRO::cxf::CxF2);
    ASSERT_EQ(reader->getMeasurementCount(), 3u);
    EXPECT_EQ(reader->getMeasurementName(0), L"first");
    EXPECT_EQ(reader->getMeasurementName(1), L"second");
    EXPECT_EQ(reader->getMeasurementName(2), L"standard");
    const auto read = asMeasurement(reader->readMeasurement(2));
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->getName(), L"standard");
    // The model Kr45 must lead to this class and not to the generic single angle device that one
    // colour space would give.
    EXPECT_NE(dynamic_cast<const vk::measurement::Kr4xDeviceDescription*>(&read->getInstrument()), nullptr);
    // Index 3 is one past the end. readMeasurement has to throw as well, instead of wrapping the
    // error in an unsupported measurement.
    EXPECT_THROW(reader->getMeasurementName(3), std::out_of_range);
    EXPECT_THROW(reader->readMeasurement(3), std::out_of_range);
}

// The document holds six entries without Measurements, so the index follows the order of adding: 0
// is the first entry, 5 the last. All but the second break one rule, and each must fail with its
// own message.
TEST_F(CxF2AdaptorsTest, InstrumentsAperturesAndGeometriesAreReadOrRefused)
{
    cxf2::CxF document;
    // With 0 colour spaces and an unknown model, no fallback device applies.
    addEntry(document, L"no colour spaces", L"Unknown 1");
    // The model is empty, so the 19 colour spaces have to identify the device.
    cxf2::Standard& dv61 = addEntry(document, L"nineteen", L"");
    // The angles 0, 5 and so on up to 90 all differ, so the instrument must end up with 19
    // geometries.
    for (int i = 0; i < 19; ++i)
        addAngleColorSpace(dv61.get_Color(), 5.0 * i);
    // One colour space gives a generic single angle device, which has no default to replace the
    // missing aperture.
    addAngleColorSpace(addEntry(document, L"no aperture", L"Unknown 2", std::nullopt).get_Color());
    cxf2::Standard& bad = addEntry(document, L"bad geometry");
    addAngleColorSpace(bad.get_Color());
    // Replaces the angle set by the helper, as the geometry choice holds one alternative at a
    // time.
    bad.get_Color().back_ColorSpace().get_ColorSpaceSpectral().get_ColorSpaceSpecificationSpectrumSpectral()
        .get_GeometryChoice()
        .set_UnknownGeometry(L"steep and shallow");
    addAngleColorSpace(addEntry(document, L"filter 4").get_Color(), 45.0, 4);
    cxf2::Standard& sphere = addEntry(document, L"sphere");
    addAngleColorSpace(sphere.get_Color());
    sphere.get_Color()
        .back_ColorSpace()
        .get_ColorSpaceSpectral()
        .get_ColorSpaceSpecificationSpectrumSpectral()
        .get_GeometryChoice()
        .setenum_SphereGeometry(1);

    const auto reader = readDocument(document);
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(reader->getMeasurementCount(), 6u);
    EXPECT_EQ(unsupportedReason(reader->readMeasurement(0)), "Failed to identify instrument");

    const auto read = asMeasurement(reader->readMeasurement(1));
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(typeid(read->getInstrument()), typeid(vk::measurement::DV61DeviceDescription));
    ASSERT_EQ(read->getSampleCount(), 19u);
    const auto& aperture = read->getSample(0)->getGeometry()->getAperture();
    ASSERT_NE(aperture, nullptr);
    // The helper's 8 is a diameter, hence the radius 4.
    EXPECT_EQ(dynamic_cast<const DiscAperture&>(*aperture).getRadius(), 4.0);
    EXPECT_EQ(static_cast<const vk::measurement::FixedGeometryDeviceDescription&>(read->getInstrument())
                  .getGeometries()
                  .size(),
              19u);

    EXPECT_EQ(unsupportedReason(reader->readMeasurement(2)),
              "No aperture specified for geometry and no default aperture for instrument Unknown 2");
    const std::string geometryReason = unsupportedReason(reader->readMeasurement(3));
    EXPECT_EQ(geometryReason.rfind("Geometry string ", 0), 0u) << geometryReason;
    EXPECT_NE(geometryReason.find("\"steep and shallow\""), std::string::npos) << geometryReason;
    EXPECT_EQ(unsupportedReason(reader->readMeasurement(4)), "unsupported device filter type");
    EXPECT_EQ(unsupportedReason(reader->readMeasurement(5)), "Unsupported geometric choice");
    // The name is taken from the entry itself and survives the failed conversion.
    EXPECT_EQ(reader->readMeasurement(5)->getName(), L"sphere");
}

// A bad number counts only when its own measurement is read: the document still opens, both
// entries are counted and the first one reads normally.
TEST_F(CxF2AdaptorsTest, BadValuesMakeOneMeasurementUnsupportedAndTheOthersStillRead)
{
    cxf2::CxF document;
    addAngleColorSpace(addEntry(document, L"good").get_Color());
    addAngleColorSpace(addEntry(document, L"bad").get_Color());
    std::string xml = document.marshal();
    // The second measurement's first wavelength becomes text.
    const std::size_t second = xml.find("bad");
    // Starting at the second name passes over the equal wavelength of the first entry. If the name
    // were not found, the search would start at npos and return npos too, which the assertion
    // catches.
    const std::size_t wavelength = xml.find("Wavelength=\"400\"", second);
    ASSERT_NE(wavelength, std::string::npos);
    // The 16 characters are the whole attribute: ten for its name, one for the equals sign and
    // five for the quoted 400.
    xml.replace(wavelength, 16, "Wavelength=\"red\"");
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the reader opens it.
    std::ofstream(folder / "bad.cxf") << xml;

    const auto reader = CxFReadAdaptor::create(path("bad.cxf"));
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(reader->getMeasurementCount(), 2u);
    EXPECT_NE(asMeasurement(reader->readMeasurement(0)), nullptr);
    EXPECT_EQ(unsupportedReason(reader->readMeasurement(1)), "CxF error: Wavelength \"red\" is not a valid value");
}

// Each file must give a null reader, and all of them together may raise the peak memory of the
// process only by a bounded amount.
TEST_F(CxF2AdaptorsTest, HostileFilesAreRefusedInBoundedMemory)
{
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const std::string start = R"(<?xml version="1.0"?>)";
    const std::string root = R"(<cx:CxF xmlns:cx="http://colorexchangeformat.com/CxF2">)";
    // Nests 10,000 elements and closes none of them.
    std::string deep = start + root;
    for (int i = 0; i < 10000; ++i)
        deep += "<cx:ColorQualityControl>";
    // Entity a has 10 characters and each later one repeats its predecessor ten times: b expands
    // to 100, c to 1,000 and j to 10,000,000,000.
    std::string bomb = start + "<!DOCTYPE cx:CxF [<!ENTITY a \"aaaaaaaaaa\">";
    for (char name = 'b'; name <= 'j'; ++name) {
        bomb += std::string("<!ENTITY ") + name + " \"";
        for (int i = 0; i < 10; ++i)
            bomb += std::string("&") + static_cast<char>(name - 1) + ";";
        bomb += "\">";
    }
    bomb += "]>" + root + "<cx:Preamble><cx:Header><cx:Creator>&j;</cx:Creator></cx:Header></cx:Preamble></cx:CxF>";
    // The external entity points to a local file, and the last text breaks off inside a tag.
    const std::pair<const char*, std::string> files[] = {
        {"deep.cxf", deep},
        {"bomb.cxf", bomb},
        {"external.cxf", start + "<!DOCTYPE cx:CxF [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>" + root
                             + "<cx:Preamble><cx:Header><cx:Creator>&x;</cx:Creator></cx:Header></cx:Preamble></cx:CxF>"},
        {"truncated.cxf", start + root + "<cx:Preamble><cx:Header><cx:Creat"},
    };
    for (const auto& [name, text] : files) {
        std::ofstream(folder / name) << text;
        EXPECT_EQ(CxFReadAdaptor::create(path(name)), nullptr) << name;
    }
    // A 100 MB attribute: the file is refused by its size, unread.
    {
        std::ofstream(folder / "attribute.cxf") << start << R"(<cx:CxF xmlns:cx="http://colorexchangeformat.com/CxF2" a=")";
    }
    // Growing the file fills it with zero bytes, so the attribute gets no closing quote and the
    // test itself never holds 100 MB.
    fs::resize_file(folder / "attribute.cxf", 100'000'000);
    EXPECT_EQ(CxFReadAdaptor::create(path("attribute.cxf")), nullptr);

    rusage after{};
    // The value is a peak that does not fall again, so the difference is how far these files
    // pushed it up. The limit is 262,144 KiB, which is 256 MiB.
    getrusage(RUSAGE_SELF, &after);
    // ru_maxrss is in KiB; the refused files together stay far below.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 256 * 1024);
}

// Checks the defaults from the constructor first, then that the setters replace them. One writer
// writes the same path twice, which also shows that a document can go on changing after writeFile.
TEST_F(CxF2AdaptorsTest, WriterHeaderAndComments)
{
    const auto writer = CxFWriteAdaptor::create(0);
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(writer->getVersion(), KELMIRO::cxf::CxF2);
    writer->addComment(L"a", L"x");
    writer->addComment(L"b", L"y");
    writer->writeFile(path("header.cxf"));
    cxf2::CxF document;
    ASSERT_EQ(document.unmarshal(path("header.cxf")), 0);
    const cxf2::Header& header = document.get_Preamble().get_Header();
    EXPECT_EQ(header.get_Comments(), L"a: x\nb: y");
    EXPECT_EQ(header.get_Creator(), L"KELMIRO CxF2 Adaptor");
    EXPECT_EQ(header.get_Name(), L"KELMIRO CxF2 File");
    ASSERT_EQ(header.size_ChangeHistory(), 1u);
    const auto created = KELMIRO::cxf::fromCxFDateTime(header.get_ChangeHistory(0));
    // The writer takes the time from the clock when it is created, so it is compared with a
    // tolerance and not for equality.
    EXPECT_LT(std::chrono::abs(std::chrono::system_clock::now() - created), std::chrono::hours(1));

    writer->setCreator(L"KELMIRO Processing Node");
    writer->setCreatorVersion(L"2023.2 (28415) SP1");
    writer->setName(L"measurements");
    writer->writeFile(path("header.cxf"));
    // Loads into the document object already used above, so the new header has to replace the old
    // one.
    ASSERT_EQ(document.unmarshal(path("header.cxf")), 0);
    EXPECT_EQ(document.get_Preamble().get_Header().get_Creator(), L"KELMIRO Processing Node");
    EXPECT_EQ(document.get_Preamble().get_Header().get_CreatorVersion(), L"2023.2 (28415) SP1");
    EXPECT_EQ(document.get_Preamble().get_Header().get_Name(), L"measurements");
}

// Writes four samples and compares what comes back: an annular and a bidirectional reflectance, a
// transmittance on the annular geometry, and a named reflectance that reuses the bidirectional
// geometry.
TEST_F(CxF2AdaptorsTest, WritableKindsRoundTrip)
{
    const auto aperture = disc(2.0);
    const auto annular = AnnularSpotGeometry::fromAngles(45.0, 0.0, aperture, L"", StandardIllumination::M1);
    // Made from theta and aspecular angles but stored as a polar string, so the reader has to
    // rebuild the directions from the other notation.
    const auto bidirectional = BidirectionalSpotGeometry::fromThetaAspecularCoordinates({45.0, 15.0, {}}, aperture);
    Measurement original = measurementWith(
        {reflectance(annular), reflectance(bidirectional),
         Measurement::SamplePointer(std::make_shared<TransmittanceSample>(spectrum3, annular))});
    auto named = ReflectanceSample::fromReflectanceFactor(spectrum3, bidirectional);
    named->setName(L"named");
    original.addSample(Measurement::SamplePointer(named));
    original.setDateTime(vk::measurement::DateTime(vk::measurement::DateTime::duration(17'092'964'962'500'000)));

    CxF2WriteAdaptor writer;
    writer.addMeasurement(original);
    const auto reader = readBack(writer);
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(reader->getMeasurementCount(), 1u);
    const auto read = asMeasurement(reader->readMeasurement(0));
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->getName(), L"Panel");
    EXPECT_EQ(read->getDateTime(), original.getDateTime());
    EXPECT_TRUE(read->getInstrument().isSameDevice(original.getInstrument()));
    ASSERT_EQ(read->getSampleCount(), 4u);

    for (std::size_t i = 0; i < 4; ++i) {
        const auto& before = original.getSample(i);
        const auto& after = read->getSample(i);
        // typeid compares the exact class, so a transmittance sample read as reflectance fails
        // here.
        EXPECT_EQ(typeid(*after), typeid(*before)) << i;
        EXPECT_EQ(after->getWavelengths(), spectrum3.getWavelengths()) << i;
        EXPECT_EQ(after->getValue(0, 0), spectrum3.getValues()) << i;
        EXPECT_EQ(after->getGeometry()->getIllumination(), before->getGeometry()->getIllumination()) << i;
        EXPECT_TRUE(after->getGeometry()->getAperture()->isEqual(*aperture)) << i;
    }
    EXPECT_TRUE(read->getSample(0)->getGeometry()->isSameGeometry(*annular));
    const auto& readBidirectional = dynamic_cast<const BidirectionalSpotGeometry&>(*read->getSample(1)->getGeometry());
    // The directions pass through angles and text, so they get a small tolerance, while the
    // spectra above are compared exactly.
    EXPECT_LT((readBidirectional.getLightDirection() - bidirectional->getLightDirection()).norm(), 1e-12);
    EXPECT_LT((readBidirectional.getViewDirection() - bidirectional->getViewDirection()).norm(), 1e-12);
    EXPECT_EQ(readBidirectional.getName(), bidirectional->getPolarCoordinateString());
    // Compares pointers: samples 1 and 3 were written with the same geometry and must share the
    // one object kept by the instrument.
    EXPECT_EQ(read->getSample(1)->getGeometry(), read->getSample(3)->getGeometry());
    EXPECT_TRUE(read->getSample(3)->hasExplicitName());
    EXPECT_EQ(read->getSample(3)->getName(), L"named");
    // A sample written without a name must not gain one.
    EXPECT_FALSE(read->getSample(0)->hasExplicitName());
}

// Each case is written, inspected through the binding and read again. An expected filter of -1
// stands for nil.
TEST_F(CxF2AdaptorsTest, IlluminationsTravelAsFilterAndPolarisation)
{
    const struct
    {
        StandardIllumination written;
        int filter;
        bool polarised;
        StandardIllumination read;
    } cases[] = {
        {StandardIllumination(), -1, false, StandardIllumination()},
        {StandardIllumination::M0, 1, false, StandardIllumination::M0},
        {StandardIllumination::M1, 3, false, StandardIllumination::M1},
        {StandardIllumination::M2, 2, false, StandardIllumination::M2},
        {StandardIllumination::M3, 1, true, StandardIllumination::M3},
        {StandardIllumination::Custom, 5, false, StandardIllumination::Custom},
        {StandardIllumination(std::wstring(L"D50 lamp")), 0, false, StandardIllumination()},
    };
    // M0 and M3 share filter 1 and are told apart by polarisation alone. The lamp name is not a
    // known illumination, so it is stored as filter 0, its text is lost and the default comes
    // back.
    for (const auto& c : cases) {
        CxF2WriteAdaptor writer;
        writer.addMeasurement(
            measurementWith({reflectance(AnnularSpotGeometry::fromAngles(45.0, 0.0, disc(2.0), L"", c.written))}));
        writer.writeFile(path("illumination.cxf"));
        cxf2::CxF document;
        ASSERT_EQ(document.unmarshal(path("illumination.cxf")), 0);
        const auto& spec = document.get_ColorQualityControl(0)
                               .get_StandardAndMeasurement(0)
                               .get_Standard()
                               .get_Color()
                               .get_ColorSpace(0)
                               .get_ColorSpaceSpectral()
                               .get_ColorSpaceSpecificationSpectrumSpectral();
        EXPECT_EQ(spec.isnil_DeviceFilter(), c.filter < 0) << c.written;
        // A nil filter reads as 0, so the -1 is raised to 0 for this comparison.
        EXPECT_EQ(spec.getenum_DeviceFilter(), std::max(c.filter, 0)) << c.written;
        EXPECT_EQ(spec.get_DevicePolarization(), c.polarised) << c.written;

        const auto read = asMeasurement(CxFReadAdaptor::create(path("illumination.cxf"))->readMeasurement(0));
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->getSample(0)->getGeometry()->getIllumination(), vk::measurement::Illumination(c.read))
            << c.written;
    }
}

// Each case has to fail with its exact message, and after all of them the document must still hold
// just the one valid measurement.
TEST_F(CxF2AdaptorsTest, WriterRefusesWhatCxF2CannotExpressAndKeepsTheDocument)
{
    const auto ring = [](double radius, StandardIllumination illumination = {}) {
        return reflectance(AnnularSpotGeometry::fromAngles(45.0, 0.0, disc(radius), L"", illumination));
    };
    // Has the same aperture as ring(2.0), so it passes the aperture check and fails only after the
    // first sample has been written into the entry.
    const auto gloss = Measurement::SamplePointer(vk::measurement::GlossSample::fromGlossValue(
        90.0f, vk::measurement::GlossGeometry::fromGlossAngle(60.0, disc(2.0)),
        vk::measurement::getASTM_D523SystemResponse()));
    const auto lit = AnnularSpotGeometry::fromAngles(45.0, 0.0, disc(2.0));
    // Puts a spectrum in place of the standard illumination, which no device filter can express.
    std::const_pointer_cast<AnnularSpotGeometry>(lit)->setIllumination(spectrum3);
    const struct
    {
        Measurement measurement;
        const char* message;
    } cases[] = {
        {measurementWith({}), "measurement is empty"},
        {measurementWith({ring(2.0), ring(3.0)}), "CxF2 does not support different apertures per measurement sample"},
        {measurementWith({ring(2.0), reflectance(AnnularSpotGeometry::fromAngles(45.0, 0.0, nullptr))}),
         "CxF2 does not support different apertures per measurement sample"},
        {measurementWith({ring(2.0), gloss}), "unsupported sample type (only uniform spectral samples)"},
        {measurementWith({ring(2.0, StandardIllumination::Flash)}), "unsupported standard illumination type"},
        {measurementWith({reflectance(lit)}), "custom illumination spectra are not supported"},
        {measurementWith({reflectance(AnnularSpotGeometry::fromAngles(45.0, 10.0, disc(2.0)))}),
         "annular geometry with slanted view not supported in CxF2"},
        {measurementWith({Measurement::SamplePointer(std::make_shared<TransmittanceSample>(
             spectrum3, vk::measurement::SphereDeviceDescription::createT0(disc(2.0))))}),
         "transmission sphere geometries are not supported in CxF2"},
        {measurementWith({Measurement::SamplePointer(std::make_shared<vk::measurement::Sample>(
             spectrum3, vk::measurement::SphereDeviceDescription::createD8Spin(disc(2.0))))}),
         "unsupported sample type (only reflectance or transmittance)"},
    };
    CxF2WriteAdaptor writer;
    // A valid entry comes first, so that the clean-up after each failure has something it must not
    // remove.
    writer.addMeasurement(measurementWith({ring(2.0)}));
    for (const auto& c : cases) {
        try {
            writer.addMeasurement(c.measurement);
            ADD_FAILURE() << "written: " << c.message;
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
    // Only the first measurement is in the file: failed ones left nothing.
    const auto reader = readBack(writer);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->getMeasurementCount(), 1u);
}

// Radius 1.25 is diameter 2.5, stored as 2 and read back as radius 1, diameter 2.0. The sphere
// geometry is written without an error, but the reader refuses that choice.
TEST_F(CxF2AdaptorsTest, AperturesAreWholeMillimetresAndSphereGeometriesDoNotReadBack)
{
    CxF2WriteAdaptor writer;
    writer.addMeasurement(measurementWith({reflectance(AnnularSpotGeometry::fromAngles(45.0, 0.0, disc(1.25)))}));
    writer.addMeasurement(
        measurementWith({reflectance(vk::measurement::SphereDeviceDescription::createD8Spex(disc(2.0)))}));
    const auto reader = readBack(writer);
    ASSERT_NE(reader, nullptr);
    const auto read = asMeasurement(reader->readMeasurement(0));
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->getSample(0)->getGeometry()->getAperture()->getDiameter(), 2.0);
    EXPECT_EQ(unsupportedReason(reader->readMeasurement(1)), "Unsupported geometric choice");
}

// Transmittance passes on an annular geometry and is refused on a sphere geometry, which shows
// that the pairing decides and not the sample class alone.
TEST_F(CxF2AdaptorsTest, WritableSampleTest)
{
    CxF2WriteAdaptor writer;
    const auto spot = AnnularSpotGeometry::fromAngles(45.0, 0.0, disc(2.0));
    const auto t0 = vk::measurement::SphereDeviceDescription::createT0(disc(2.0));
    EXPECT_TRUE(writer.canWriteSample(*ReflectanceSample::fromReflectanceFactor(spectrum3, spot)));
    EXPECT_TRUE(writer.canWriteSample(TransmittanceSample(spectrum3, spot)));
    EXPECT_TRUE(writer.canWriteSample(*ReflectanceSample::fromReflectanceFactor(spectrum3, t0)));
    EXPECT_FALSE(writer.canWriteSample(TransmittanceSample(spectrum3, t0)));
    // Holds image data instead of one spectrum for the whole sample.
    const vk::measurement::Sample image(vk::measurement::Sample::GeometryPointer(
                                            std::shared_ptr<const vk::measurement::Geometry>(spot)),
                                        vk::Image<float>(2, 1, 1, 3), spectrum3.getWavelengths());
    EXPECT_FALSE(writer.canWriteSample(image));
}

} // namespace
