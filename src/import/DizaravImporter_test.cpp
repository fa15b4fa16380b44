/*
 * Checks how measurements become named material sources and which settings those sources accept.
 * Small in-memory measurements take the place of files: a test importer hands them to the real
 * import code, and the resulting list, count and log text are compared with exact values. A log
 * capture is created before the import it observes and ends with its scope, so each one sees only
 * its own records. Other tests leave the importer out and work directly on the sources, the
 * conversion or the split.
 */
#include "import/DizaravImporter.h"

#include "import/DizaravCPA2Importer.h"
#include "import/DizaravMaterialSource.h"
#include "utils/logging/testing/LogCapture.h"
#include "vk/measurement/BidirectionalGeometry.h"
#include "vk/measurement/GlossGeometry.h"
#include "vk/measurement/GlossSample.h"
#include "vk/measurement/Measurement.h"
#include "vk/measurement/MultiAngleDevices.h"
#include "vk/measurement/ReflectanceSample.h"
#include "vk/measurement/UnsupportedMeasurement.h"
#include "ymf/colorspec/ColorSpec.h"
#include "ymf/colorspec/ColorSpecFactories.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <variant>

namespace KELMIRO::import {
namespace {

using namespace vk::measurement;
using Type = ymf::RepresentationTypeBase;

// The name goes to the geometry, and the split test reads it back through the sample. The
// illumination defaults to the empty standard value, so samples made without one fall into a
// single group.
std::shared_ptr<const Sample> angleSample(const std::wstring& name, bool spectral,
                                          Illumination illumination = StandardIllumination())
{
    // The directions are fixed and do not depend on the name. The first has a length of about 1,
    // as 0.25 + 0.75 = 1.
    auto geometry = BidirectionalSpotGeometry::fromCartesianCoordinates(
        Eigen::Vector3d(0.5, 0, -0.866), Eigen::Vector3d(0, 0, 1), nullptr, name, std::move(illumination));
    // 31 points from 400 to 700 lie 10 apart (300 / 30). The same 31 comes back as the channel
    // count in the test of shared settings.
    if (spectral)
        return ReflectanceSample::fromReflectanceFactor(
            vk::Spectrum(Eigen::VectorXf::LinSpaced(31, 400.0f, 700.0f), Eigen::VectorXf::Constant(31, 0.5f)),
            geometry);
    // The other kind of sample holds three values instead of a spectrum, with an identity matrix
    // beside them.
    return std::make_shared<ReflectanceSample>(Sample::GeometryPointer(std::move(geometry)),
                                               vk::Image<float>(1, 1, 1, 3),
                                               vk::MatrixT<float, 3, 3>(vk::MatrixT<float, 3, 3>::Identity()));
}

// Two samples are enough for the import to list two sources, an SVBRDF and a car-paint one; with a
// single sample it lists none. The expected list sizes below rest on this.
std::shared_ptr<Measurement> multiAngle(const std::wstring& name, bool spectral = true)
{
    auto measurement = std::make_shared<Measurement>(
        Measurement::InstrumentPointer(std::make_shared<DVT44DeviceDescription>(L"1")), name);
    measurement->addSample(Measurement::SamplePointer(angleSample(L"r45as15", spectral)));
    measurement->addSample(Measurement::SamplePointer(angleSample(L"r45as45", spectral)));
    return measurement;
}

// Lists the measurements it was given; no source at all without them.
class ListImporter : public DizaravImporter
{
public:
    // Filled by a test before it calls import.
    std::vector<std::shared_ptr<const AnyMeasurement>> items;
    // When false, opening gives null, which the import reports as a file it cannot read.
    bool readable = true;

    std::wstring name() const override { return L"list"; }

    // The path is ignored, so the file names in the tests need not exist on disk.
    std::shared_ptr<FileMeasurementSource> openMeasurementSource(const boost::filesystem::path&) override
    {
        if (!readable)
            return nullptr;
        return std::make_shared<Items>(items);
    }

private:
    // Holds its own copy of the list, so later changes to the importer's items do not reach a
    // source already opened.
    struct Items : FileMeasurementSource
    {
        explicit Items(std::vector<std::shared_ptr<const AnyMeasurement>> items) : items(std::move(items)) {}
        std::uint64_t measurementCount() const override { return items.size(); }
        std::shared_ptr<const AnyMeasurement> measurement(std::uint64_t index) const override
        {
            // An index past the end throws std::out_of_range instead of reading beyond the vector.
            return items.at(index);
        }
        std::vector<std::shared_ptr<const AnyMeasurement>> items;
    };
};

class ImportLog : public KELMIRO::testing::LogCapture
{
public:
    // Only records of this channel are captured, because the tests compare the whole text and a
    // record from elsewhere would break the match.
    ImportLog()
        : LogCapture(KELMIRO::testing::recordsOfChannels({base::logging::EChannel(L"import")}))
    {
    }
};

// Keeps the order and the duplicates, since both are part of what the tests expect.
std::vector<std::wstring> namesOf(const Importer::SourceList& sources)
{
    std::vector<std::wstring> names;
    for (const auto& source : sources)
        names.push_back(source->name());
    return names;
}

TEST(DizaravMaterialSourceTest, CarPaintSettingsAndAcceptance)
{
    // The two sources differ only in the kind of their samples, so differing results below come
    // from that.
    const auto rgb = std::make_shared<DizaravCPA2MaterialSource>(L"M", multiAngle(L"M", false));
    const auto spectral = std::make_shared<DizaravCPA2MaterialSource>(L"M", multiAngle(L"M", true));

    EXPECT_EQ(rgb->getWString(ImporterSettings::keyRepresentation()), L"VudUrira2");
    EXPECT_EQ(rgb->choices(ImporterSettings::keyRepresentation()),
              std::vector<utils::SettingValue>{std::wstring(L"VudUrira2")});
    // Without spectral data the setting has no value at all, which is not the same as false; the
    // spectral source starts with true.
    EXPECT_FALSE(rgb->getBool(ImporterSettings::keyEncodeRGB()).has_value());
    EXPECT_EQ(spectral->getBool(ImporterSettings::keyEncodeRGB()), true);
    EXPECT_EQ(rgb->getBool(ImporterSettings::keyClearCoat()), true);
    EXPECT_EQ(rgb->choices(ImporterSettings::keyClearCoat()), (std::vector<utils::SettingValue>{false, true}));
    EXPECT_EQ(rgb->getFloat(ImporterSettings::keyIOR()), 1.5f);
    EXPECT_EQ(rgb->choices(ImporterSettings::keyIOR()), (std::vector<utils::SettingValue>{1.4f, 1.5f}));

    struct Case
    {
        const char* what;
        // An unset optional leaves the key out of the settings, a different case from the empty
        // string in the last row.
        std::optional<std::wstring> representation;
        std::optional<bool> encodeRGB;
        bool rgbAccepts, spectralAccepts;
    };
    // EncodeRGB matters only in the second row: false is refused by the RGB source and accepted by
    // the spectral one, while leaving it unset suits both. The remaining rows fail on the
    // representation, whatever the kind of samples.
    const Case cases[] = {
        {"RGB", L"VudUrira2", true, true, true},
        {"spectral", L"VudUrira2", false, false, true},
        {"unset EncodeRGB", L"VudUrira2", std::nullopt, true, true},
        {"SVBRDF", L"SVBRDF", true, false, false},
        {"unknown type", L"Paint", true, false, false},
        {"no representation", std::nullopt, true, false, false},
        {"empty representation", L"", true, false, false},
    };
    for (const Case& c : cases) {
        // Adds the row's name to a failure message, as the rows share the same checks.
        SCOPED_TRACE(c.what);
        ImporterSettings settings;
        if (c.representation)
            settings.setValue(ImporterSettings::keyRepresentation(), *c.representation);
        if (c.encodeRGB)
            settings.setValue(ImporterSettings::keyEncodeRGB(), *c.encodeRGB);
        EXPECT_EQ(rgb->accepts(settings), c.rgbAccepts);
        EXPECT_EQ(spectral->accepts(settings), c.spectralAccepts);
    }
    // A source is itself a set of settings and must accept its own defaults, here with EncodeRGB
    // unset.
    EXPECT_TRUE(rgb->accepts(*rgb));
    ImporterSettings wrongKind;
    // A number where text is expected: this throws, whereas an unknown or missing representation
    // just gives false.
    wrongKind.setValue(ImporterSettings::keyRepresentation(), 4);
    EXPECT_THROW(rgb->accepts(wrongKind), std::bad_variant_access);

    // Only a shared source can make an importer.
    DizaravCPA2MaterialSource unshared(L"M", multiAngle(L"M"));
    EXPECT_THROW(unshared.createImporter(), std::bad_weak_ptr);
}

TEST(DizaravMaterialSourceTest, ImportersShareTheSourceAndSeeItsSettings)
{
    auto source = std::make_shared<DizaravCPA2MaterialSource>(L"M", multiAngle(L"M", true));
    // The cast gives null for another importer type, hence the two null checks before the
    // importers are used.
    const auto first = std::dynamic_pointer_cast<DizaravCPA2Importer>(source->createImporter());
    const auto second = std::dynamic_pointer_cast<DizaravCPA2Importer>(source->createImporter());
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    // One owner is the local pointer and each importer is another: 1 + 2 = 3.
    EXPECT_EQ(source.use_count(), 3);
    // EncodeRGB is still at its initial true for spectral samples, so the target is sRGB.
    EXPECT_EQ(first->targetColorSpec(), ymf::resource::colorSpecSRGB_E());
    // Settings changed afterwards are what the importers read.
    source->setValue(ImporterSettings::keyEncodeRGB(), false);
    // A fatal check, because the next line dereferences the pointer.
    ASSERT_NE(first->targetColorSpec(), nullptr);
    // With EncodeRGB off the target has one channel for each of the 31 points of the samples'
    // spectra.
    EXPECT_EQ(first->targetColorSpec()->channelCount(), 31u);
    EXPECT_EQ(second->targetColorSpec()->channelCount(), 31u);
    // The importer keeps the source alive.
    std::weak_ptr<DizaravCPA2MaterialSource> weak = source;
    auto importer = source->createImporter();
    source.reset();
    EXPECT_FALSE(weak.expired());
}

TEST(DizaravMaterialSourceTest, FactoryAndMeasurementConversion)
{
    const auto measurement = multiAngle(L"M");
    // The name differs from the measurement's own "M" to show that the source uses the name it is
    // given.
    const auto source = makeDizaravMaterialSource(Type::VudUrira2, L"N", measurement);
    ASSERT_NE(std::dynamic_pointer_cast<DizaravCPA2MaterialSource>(source), nullptr);
    EXPECT_EQ(source->name(), L"N");
    // Compares pointers: the source holds the same measurement, not a copy.
    EXPECT_EQ(std::dynamic_pointer_cast<DizaravMaterialSource>(source)->measurement(), measurement);
    // A type without a source and an empty type both give null, which the import leaves out of its
    // list.
    EXPECT_EQ(makeDizaravMaterialSource(Type::Layered, L"N", measurement), nullptr);
    EXPECT_EQ(makeDizaravMaterialSource(ymf::RepresentationType(), L"N", measurement), nullptr);

    EXPECT_EQ(toMeasurement(measurement), measurement);
    // A local type, so the check below passes only if the stored exception comes out with its own
    // type and not as a general error.
    struct Unreadable : std::runtime_error
    {
        using std::runtime_error::runtime_error;
    };
    const auto unsupported
        = std::make_shared<UnsupportedMeasurement>(L"U", std::make_exception_ptr(Unreadable("bad values")));
    EXPECT_THROW(toMeasurement(unsupported), Unreadable);
}

TEST(DizaravImporterTest, NamesAreMadeUniqueInOrder)
{
    struct Case
    {
        std::vector<std::wstring> read, listed;
    };
    // In the second row the suffixed name is read first, so the numbering has to step over a name
    // that came from the input. The two sources of one measurement share their name; only
    // measurements are told apart.
    const Case cases[] = {
        // Each multi-angle measurement gives an SVBRDF and a car-paint source.
        {{L"M", L"M", L"M"}, {L"M", L"M", L"M_2", L"M_2", L"M_3", L"M_3"}},
        {{L"M_2", L"M", L"M"}, {L"M_2", L"M_2", L"M", L"M", L"M_3", L"M_3"}},
    };
    for (const Case& c : cases) {
        // A new importer for each row, so that no items carry over.
        ListImporter importer;
        for (const auto& name : c.read)
            importer.items.push_back(multiAngle(name));
        // Starts at a value that no row expects, so a count left unwritten would fail.
        std::uint64_t count = 99;
        const auto sources = importer.import("in.cxf", &count);
        EXPECT_EQ(namesOf(sources), c.listed);
        // Three measurements are counted although six sources are listed.
        EXPECT_EQ(count, c.read.size());
    }
}

TEST(DizaravImporterTest, UnreadableInputsAndMeasurementsAreReported)
{
    ListImporter importer;
    // The failing item stands in the middle, so "C" in the result shows that the loop went on
    // after it.
    importer.items = {multiAngle(L"A"), std::make_shared<UnsupportedMeasurement>(L"B", "no samples"),
                      multiAngle(L"C")};
    {
        ImportLog log;
        std::uint64_t count = 0;
        const auto sources = importer.import("in.cxf", &count);
        // An SVBRDF and a car-paint source of each readable measurement.
        EXPECT_EQ(namesOf(sources), (std::vector<std::wstring>{L"A", L"A", L"C", L"C"}));
        // The conversion of "B" throws before the counter is raised, so it is not counted.
        EXPECT_EQ(count, 2u);
        // The number in the message counts from zero: "B" is the second item and appears as #1.
        EXPECT_EQ(log.text(), "warning|Cannot read measurement #1 'B' in file \"in.cxf\": no samples\n");
    }
    importer.readable = false;
    {
        ImportLog log;
        // Not zero at first, so the check shows that a failed import resets the count.
        std::uint64_t count = 5;
        EXPECT_TRUE(importer.import("gone.cxf", &count).empty());
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(log.text(), "warning|Cannot read file \"gone.cxf\"\n");
    }
}

TEST(DizaravImporterTest, NamesBeyondAsciiAreLoggedAndNamesNotUtf8Refused)
{
    struct Case
    {
        const char* input;
        bool readable;
        std::size_t sources;
        const char* log;
    };
    // The expected texts are UTF-8 bytes. In the last row the input counts as readable and still
    // gives nothing, since the name is checked before the input is opened; the second row has a
    // valid name and fails on opening.
    const Case cases[] = {
        {"Lacke M\xC3\xBCller/Gr\xC3\xBCn.cxf", true, 2,
         "warning|Cannot read measurement #1 '\xE5\xA1\x97\xE8\xA3\x85' in file "
         "\"Lacke M\xC3\xBCller/Gr\xC3\xBCn.cxf\": no samples\n"},
        {"\xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF.cxf", false, 0,
         "warning|Cannot read file \"\xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF.cxf\"\n"},
        // Latin-1 bytes: shown one character a byte, and not read.
        {"M\xFCller.cxf", true, 0, "warning|Cannot read file \"M\xC3\xBCller.cxf\": the name is not valid UTF-8\n"},
    };
    for (const Case& c : cases) {
        ListImporter importer;
        importer.readable = c.readable;
        // One good and one failing item: a readable input gives two sources and one warning, which
        // shows the measurement's name in the log as well.
        importer.items
            = {multiAngle(L"Gr\u00FCn"), std::make_shared<UnsupportedMeasurement>(L"\u5857\u88C5", "no samples")};
        ImportLog log;
        std::uint64_t count = 7;
        EXPECT_EQ(importer.import(c.input, &count).size(), c.sources) << c.input;
        // Each counted measurement has two sources here, so the rows expect 2 / 2 = 1 and 0 / 2 =
        // 0.
        EXPECT_EQ(count, c.sources / 2) << c.input;
        EXPECT_EQ(log.text(), c.log);
    }
}

TEST(DizaravImporterTest, OnlyMadeSourcesAreListed)
{
    // A single sample supports no type; the multi-angle one has an SVBRDF
    // and a car-paint source, in that order.
    auto single = std::make_shared<Measurement>(
        Measurement::InstrumentPointer(std::make_shared<DVT44DeviceDescription>(L"1")), L"S");
    single->addSample(Measurement::SamplePointer(angleSample(L"r45as15", true)));
    ListImporter importer;
    // The single-sample measurement comes first, yet both listed sources belong to the second one.
    importer.items = {single, multiAngle(L"M")};
    std::uint64_t count = 0;
    const auto sources = importer.import("in.cxf", &count);
    ASSERT_EQ(sources.size(), 2u);
    EXPECT_NE(std::dynamic_pointer_cast<DizaravBRDFMaterialSource>(sources[0]), nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<DizaravCPA2MaterialSource>(sources[1]), nullptr);
    // The single-sample measurement is counted too, though it has no source in the list.
    EXPECT_EQ(count, 2u);
}

TEST(DizaravImporterTest, SplitsByIllumination)
{
    auto measurement = std::make_shared<Measurement>(
        Measurement::InstrumentPointer(std::make_shared<DVT44DeviceDescription>(L"1")), L"M");
    // Samples with M2 are added before the one with M1, but the M1 part is expected first: the
    // order comes from the enumeration, not from the samples.
    const StandardIllumination m2(StandardIlluminationBase::M2), m1(StandardIlluminationBase::M1);
    // A spectrum in place of a standard illumination; its sample ends up in the "Custom" part.
    const vk::Spectrum spectrumLight(Eigen::VectorXf::LinSpaced(2, 400.0f, 700.0f), Eigen::VectorXf::Ones(2));
    measurement->addSample(Measurement::SamplePointer(angleSample(L"a", true, m2)));
    measurement->addSample(Measurement::SamplePointer(angleSample(L"b", true, m1)));
    // Added between the angle samples, to show that gloss samples move to the end of each part.
    measurement->addSample(Measurement::SamplePointer(
        std::make_shared<GlossSample>(50.0f, GlossGeometry::fromGlossAngle(60.0, nullptr),
                                      getASTM_D523SystemResponse())));
    measurement->addSample(Measurement::SamplePointer(angleSample(L"c", true, m2)));
    measurement->addSample(Measurement::SamplePointer(angleSample(L"d", true, spectrumLight)));

    const auto parts = DizaravImporter::splitByIllumination(measurement);
    ASSERT_EQ(parts.size(), 3u);
    // Joins the sample names into one string, so a single comparison covers both content and
    // order. The gloss sample has an empty name and is written as "gloss".
    const auto sampleNames = [](const Measurement& part) {
        std::wstring names;
        for (const auto& sample : part)
            names += sample->getName().empty() ? L"gloss" : sample->getName();
        return names;
    };
    EXPECT_EQ(parts[0]->getName(), L"M M1");
    EXPECT_EQ(sampleNames(*parts[0]), L"bgloss");
    EXPECT_EQ(parts[1]->getName(), L"M M2");
    // Samples "a" and "c" keep their order within the group although others were added between
    // them.
    EXPECT_EQ(sampleNames(*parts[1]), L"acgloss");
    EXPECT_EQ(parts[2]->getName(), L"M Custom");
    EXPECT_EQ(sampleNames(*parts[2]), L"dgloss");
    // The input still has its five samples, while the parts hold 2 + 3 + 2 = 7 together because
    // the gloss sample is in each.
    EXPECT_EQ(measurement->getSampleCount(), 5u);

    // One illumination: the measurement itself.
    const auto whole = multiAngle(L"W");
    const auto unsplit = DizaravImporter::splitByIllumination(whole);
    ASSERT_EQ(unsplit.size(), 1u);
    // The same pointer comes back, so there is neither a copy nor an illumination added to the
    // name.
    EXPECT_EQ(unsplit[0], whole);

    // Each part is listed and counted on its own.
    ListImporter importer;
    // One item goes in and three parts are counted, which ties the split to the import's count.
    importer.items = {measurement};
    std::uint64_t count = 0;
    importer.import("in.cxf", &count);
    EXPECT_EQ(count, 3u);
}

} // namespace
} // namespace KELMIRO::import
