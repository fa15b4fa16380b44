/*
 * Checks that measurements, device specifications and geometries survive being written into a
 * material file and read back. The fixture creates a file with one material, opens it on request
 * and sends measurements through the writer; tests then inspect the raw nodes, or reopen the file
 * and compare what the readers return with the original objects. The reader tests instead store a
 * valid geometry and alter its datasets by hand, to pin down which input is refused and with which
 * text. The transaction tests compare h5dump text from before and after a failed write. Because
 * state passes between steps through the file on disk, a file is closed by leaving its scope
 * before it is dumped or reopened.
 */
#include "measurement/YmfDeviceSpecWriting.h"
#include "measurement/YmfMeasurementReading.h"
#include "measurement/YmfMeasurementWriting.h"

#include "vk/base/Utf8BoostPath.h"
#include "vk/base/testing/TemporaryFolder.h"
#include "vk/measurement/AnnularGeometry.h"
#include "vk/measurement/Aperture.h"
#include "vk/measurement/BidirectionalGeometry.h"
#include "vk/measurement/FixedGeometryDeviceDescription.h"
#include "vk/measurement/Measurement.h"
#include "vk/measurement/ReflectanceSample.h"
#include "vk/measurement/SphereDeviceDescription.h"
#include "vk/measurement/SphereGeometry.h"
#include "ymf/core/NodeNames.h"
#include "ymf/core/YmfFile.h"
#include "ymf/core/testing/YmfTestSupport.h"
#include "ymf/nodes/YmfDeviceSpecNode.h"
#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/nodes/YmfMeasurementNodes.h"
#include "ymf/nodes/YmfResourceContainerNodes.h"
#include "ymf/nodes/testing/MaterialFiles.h"

#include <gtest/gtest.h>
#include <hdf5.h>
#include <sys/resource.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>

namespace ymf {
namespace {

namespace fs = boost::filesystem;
using namespace vk::measurement;

// The directions are fixed, whatever the name says: the first is tilted 30 degrees from the normal
// (sine 0.5, cosine 0.866), the second is the normal itself and ends up in the "Pickup" node. Two
// calls with different names and the same radius therefore differ in name alone.
std::shared_ptr<BidirectionalSpotGeometry> spot(const std::wstring& name, double radius = 6.0)
{
    return BidirectionalSpotGeometry::fromCartesianCoordinates(Eigen::Vector3d(-0.5, 0.0, 0.8660254037844386),
                                                               Eigen::Vector3d(0.0, 0.0, 1.0),
                                                               std::make_shared<geometry::DiscAperture>(radius),
                                                               name);
}

// The values are exact in binary floating point, so storing them as floats loses nothing.
vk::Spectrum spectrum()
{
    return vk::Spectrum(std::vector<float>{400.0f, 500.0f, 600.0f}, std::vector<float>{0.25f, 0.5f, 0.75f});
}

// Maker, model and serial number are fixed because the tests expect the node name built from them,
// "Maker.MA-T.42". Two instruments made here differ just in the geometry they list.
std::shared_ptr<MultiAngleDeviceDescription> instrument(std::shared_ptr<const Geometry> geometry)
{
    auto device = std::make_shared<MultiAngleDeviceDescription>(L"Maker", L"MA-T", L"42");
    device->emplaceGeometry(std::move(geometry));
    return device;
}

// Holds the folder for one test's file. GoogleTest builds a new fixture object for each test, so
// no test sees nodes written by another.
class YmfMeasurementStorageTest : public ::testing::Test
{
protected:
    // The material "M" must exist before any test body runs, since material() looks it up by that
    // name without creating it.
    void SetUp() override { Libraries::Materials::testing::writeMaterialFile(path(), {{"M", {}}}); }

    fs::path path() const { return folder.path() / "material.ymf"; }

    // The caller owns the file and decides by scope when it closes. A failed open is recorded as a
    // test failure but does not stop the test, because ASSERT macros cannot be used in a function
    // that returns a value.
    std::unique_ptr<YmfFile> open(bool readOnly = false) const
    {
        auto file = std::make_unique<YmfFile>(vk::widePath(path()), false, readOnly, false);
        EXPECT_TRUE(file->isOpen());
        return file;
    }

    // The reference cast throws std::bad_cast if "M" is a node of another type, so a wrong file
    // shows up here and not in a later expectation.
    static YmfMaterialNode& material(YmfFile& file)
    {
        return dynamic_cast<YmfMaterialNode&>(*file.getMaterials(false)->getChild("M"));
    }

    // Each call uses a new MeasurementWriter, so when two writes share a device specification, the
    // match must have been found in the file and not in state kept by the writer. Exceptions from
    // the writer pass through to the test.
    static YmfMeasurementNode* write(YmfFile& file, const Measurement& measurement)
    {
        MeasurementWriter writer;
        YmfMeasurementNode* out = nullptr;
        return writeMeasurement(writer, out, material(file).getMeasurements(true), measurement);
    }

    // Returns the file's whole content as text, for comparing two states. Call it while no YmfFile
    // is open on the path, so that the separate h5dump process sees the finished file. Needs
    // h5dump on the search path.
    std::string dump() const
    {
        std::string text;
        // The quotes keep a folder name with spaces in one argument, and 2>&1 puts error messages
        // into the text as well.
        const std::string command = "h5dump '" + path().string() + "' 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        std::array<char, 4096> buffer{};
        // fread may return fewer bytes than asked for, so exactly n bytes are appended each round;
        // 0 ends the loop at end of file or on an error.
        for (std::size_t n; (n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0;)
            text.append(buffer.data(), n);
        pclose(pipe);
        return text;
    }

    vk::testing::TemporaryFolder folder;
};

// The instrument and the sample hold the same geometry object, so the sample's geometry is one
// that the device lists and its link can point into the stored specification.
Measurement measurementWithSample(const std::wstring& name, std::shared_ptr<const SpotGeometry> geometry)
{
    Measurement measurement(Measurement::InstrumentPointer(instrument(geometry)), name);
    auto sample = std::make_shared<ReflectanceSample>(spectrum(), geometry);
    // The sample name becomes part of the resource name: measurement "M1" and sample "S1" give "M1
    // S1".
    sample->setName(L"S1");
    measurement.addSample(Measurement::SamplePointer(std::shared_ptr<const Sample>(sample)));
    return measurement;
}

TEST_F(YmfMeasurementStorageTest, SameMeasurementTwiceSharesDeviceSpecAndGeometries)
{
    const auto geometry = spot(L"45as45");
    const Measurement measurement = measurementWithSample(L"M1", geometry);
    {
        auto file = open();
        YmfMeasurementNode* first = write(*file, measurement);
        // Writing the same object again must add a second measurement node, "1", but reuse the
        // specification and geometry stored by the first write.
        YmfMeasurementNode* second = write(*file, measurement);
        EXPECT_EQ(first->getName(), "0");
        EXPECT_EQ(second->getName(), "1");
        EXPECT_EQ(first->readLinkOr("Instrument", false, ""), second->readLinkOr("Instrument", false, ""));
        EXPECT_EQ(first->readLinkOr("Instrument", false, ""), "$(DEVICESPECS)/Maker.MA-T.42");

        auto* specs = file->getDeviceSpecs(false);
        ASSERT_EQ(specs->numChildren(), 1u);
        auto* spec = dynamic_cast<YmfFixedGeometryDeviceSpecNode*>(specs->getChild("Maker.MA-T.42"));
        ASSERT_NE(spec, nullptr);
        EXPECT_EQ(spec->getGeometries(false)->childNames(), std::vector<std::string>{"45as45"});
        EXPECT_EQ(spec->readOptionalVersion("Version"), (YmfVersion{1, 8, 0}));

        auto* sample = first->getSamples(false)->getChild("0");
        EXPECT_EQ(sample->getTypeName(), "com.vemko.ReflectanceSample");
        EXPECT_EQ(sample->readWideStringOr("Name", L""), L"S1");
        // The sample does not hold its own copy of the geometry; it links to the entry in the
        // device specification's collection.
        EXPECT_EQ(sample->readLinkOr("Geometry", false, ""), "$(DEVICESPECS)/Maker.MA-T.42/com.vemko.Geometries/45as45");
        EXPECT_EQ(sample->readOptionalVersion("Version"), (YmfVersion{1, 8, 0}));
        std::vector<std::string> locations;
        sample->getChild("Value")->readStringList("ResourceLocations", locations);
        EXPECT_EQ(locations, std::vector<std::string>{"Measurements/M1 S1"});

        auto* resources = material(*file).getResources(false)->getChild("Measurements");
        ASSERT_NE(resources, nullptr);
        // Unlike the specification, the spectral data is stored once per write. The second copy
        // finds "M1 S1" taken and gets the suffix "_1".
        EXPECT_EQ(resources->childNames(), (std::vector<std::string>{"M1 S1", "M1 S1_1"}));
        EXPECT_EQ(resources->getChild("M1 S1")->readWideStringOr("Type", L""), L"Color");
    }
    // Read back through the readers: the stored instrument is the same device
    // with the same geometry.
    auto file = open(true);
    // The reader is given the highest version it may accept, 1.8.0, which is also the version the
    // writer stored, so this is the upper edge of what is readable.
    MeasurementNodeReader reader(deviceSpecReaderVersion());
    auto description = reader.readDeviceSpec(*file->getDeviceSpecs(false)->getChild("Maker.MA-T.42"));
    EXPECT_TRUE(description->isSameDevice(measurement.getInstrument()));
    const auto& geometries = dynamic_cast<FixedGeometryDeviceDescription&>(*description).getGeometries();
    ASSERT_EQ(geometries.size(), 1u);
    EXPECT_TRUE(geometries[0]->isSameGeometry(*geometry));
}

TEST_F(YmfMeasurementStorageTest, SpotWithoutApertureBesideAScannerSpecIsStoredAndReadBack)
{
    // What the CSV import makes: multi-angle spot geometries without an
    // aperture, written into a file whose device specifications already
    // hold a scanner's from a header import.
    const std::shared_ptr<const SpotGeometry> geometry = BidirectionalSpotGeometry::fromCartesianCoordinates(
        Eigen::Vector3d(-0.5, 0.0, 0.8660254037844386), Eigen::Vector3d(0.0, 0.0, 1.0), nullptr, L"45as45");
    const Measurement measurement = measurementWithSample(L"M1", geometry);
    {
        auto file = open();
        // The scanner's node has a different type from the one being written and is already there
        // when the writer looks for an equal device. The search has to pass over it without
        // failing or matching.
        ASSERT_NE(file->getDeviceSpecs(true)->createChild<YmfZypDeviceSpecNode>("Scanner", false), nullptr);
        YmfMeasurementNode* first = write(*file, measurement);
        YmfMeasurementNode* second = write(*file, measurement);
        EXPECT_EQ(first->readLinkOr("Instrument", false, ""), second->readLinkOr("Instrument", false, ""));
        // One scanner and one multi-angle specification: the second write found the first one's
        // specification despite the null aperture. A failed comparison would give 3.
        EXPECT_EQ(file->getDeviceSpecs(false)->numChildren(), 2u);
    }
    auto file = open(true);
    auto* spec = dynamic_cast<YmfFixedGeometryDeviceSpecNode*>(file->getDeviceSpecs(false)->getChild("Maker.MA-T.42"));
    ASSERT_NE(spec, nullptr);
    // A null aperture is stored as a missing child, and the reader turns the missing child back
    // into null below.
    EXPECT_FALSE(spec->getGeometries(false)->getChild("45as45")->hasChild("Aperture"));
    MeasurementNodeReader reader(deviceSpecReaderVersion());
    auto description = reader.readDeviceSpec(*spec);
    const auto& geometries = dynamic_cast<FixedGeometryDeviceDescription&>(*description).getGeometries();
    ASSERT_EQ(geometries.size(), 1u);
    EXPECT_TRUE(geometries[0]->isSameGeometry(*geometry));
    EXPECT_EQ(geometries[0]->getAperture(), nullptr);
}

TEST_F(YmfMeasurementStorageTest, MeasurementWithoutSamplesAndItsTime)
{
    const struct
    {
        const char* why;
        // 1709296496 seconds is 12:34:56 UTC on 1 March 2024. With 700 ms added, rounding would
        // give second 57; the expected 56 shows that the fraction is dropped.
        DateTime time;
        // Null means that no "datetime" dataset may exist at all, as for -86400 seconds, one day
        // before 1970.
        const wchar_t* expected;
    } cases[] = {
        {"tenths of a second are cut", DateTime(std::chrono::seconds(1709296496)) + std::chrono::milliseconds(700),
         L"2024-03-01T12:34:56Z"},
        {"before 1970 nothing is written", DateTime(-std::chrono::seconds(86400)), nullptr},
    };
    auto file = open();
    for (const auto& c : cases) {
        // A default device has no maker, model or serial number. The measurement must still link
        // to a stored specification, while the instrument text read from it is empty.
        Measurement measurement(Measurement::InstrumentPointer(std::make_shared<SingleAngleDeviceDescription>()),
                                L"Empty");
        measurement.setDateTime(c.time);
        YmfMeasurementNode* node = write(*file, measurement);
        EXPECT_EQ(node->readWideStringOr("Name", L""), L"Empty") << c.why;
        EXPECT_EQ(node->hasDataset("datetime"), c.expected != nullptr) << c.why;
        if (c.expected) {
            EXPECT_EQ(node->readWideStringOr("datetime", L""), c.expected) << c.why;
            EXPECT_EQ(node->readDatatypeTag("datetime"), DatatypeTag::timestamp);
        }
        EXPECT_TRUE(node->hasDataset("Instrument")) << c.why;
        // The sample container exists even with nothing in it, so readers can tell an empty
        // measurement by 0 children and need no null check here.
        ASSERT_NE(node->getSamples(false), nullptr);
        EXPECT_EQ(node->getSamples(false)->numChildren(), 0u);
        EXPECT_EQ(node->readOptionalVersion("Version"), (YmfVersion{1, 8, 0}));
        const MeasurementInfo info = readNameAndInstrument(*node);
        EXPECT_EQ(info.name, L"Empty");
        EXPECT_EQ(info.version, (YmfVersion{1, 8, 0}));
        EXPECT_EQ(info.instrument, L"");
    }
}

TEST_F(YmfMeasurementStorageTest, AnonymousInstrumentsAreNamedByTwoDotsAndAreDistinguished)
{
    auto file = open();
    auto* specs = file->getDeviceSpecs(true);
    PendingNode first;
    // The node name joins maker, model and serial number with dots, as in "Maker.MA-T.42". With
    // all three empty just the two dots remain, which are then escaped.
    DeviceSpecWriter::write(first, specs, SingleAngleDeviceDescription());
    PendingNode second;
    // A multi-angle device is not the same as the single-angle one although both are nameless, so
    // it gets a node of its own with the suffix "_1".
    DeviceSpecWriter::write(second, specs, MultiAngleDeviceDescription());
    const std::string base = escapeNodeName(L"..");
    EXPECT_EQ(first.get()->getName(), base);
    EXPECT_EQ(second.get()->getName(), base + "_1");
    EXPECT_FALSE(first.get()->hasDataset("Manufacturer"));
    EXPECT_FALSE(first.get()->hasDataset("SerialNumber"));
    // release() leaves the first node in the file, while remove() deletes the second. The list of
    // children afterwards proves both effects.
    first.release();
    second.remove();
    EXPECT_EQ(specs->childNames(), std::vector<std::string>{base});
}

TEST_F(YmfMeasurementStorageTest, GeometryPropertiesAreStoredAsTheReadersExpect)
{
    auto file = open();
    auto* collection = file->getDeviceSpecs(true);
    PendingNode specNode;
    auto device = std::make_shared<SphereDeviceDescription>(L"", L"Sphere", L"");
    // The direction is 8 degrees from the normal: sine 0.139, cosine 0.990. The light's name is
    // deliberately one that the library does not know.
    auto listed = SphereGeometry::createForReflectance(Eigen::Vector3d(0.0, 0.1391731009600654, 0.9902680687415704),
                                                       std::make_shared<geometry::DiscAperture>(0.05), L"d8",
                                                       10.0, StandardIllumination(L"not a known light"));
    device->emplaceGeometry(listed);
    device->setPreviewGeometry(listed);
    DeviceSpecWriter::write(specNode, collection, *device);
    auto& spec = dynamic_cast<YmfFixedGeometryDeviceSpecNode&>(*specNode.get());
    auto* geometries = spec.getGeometries(false);
    EXPECT_EQ(geometries->childNames(), std::vector<std::string>{"d8"});
    // The preview is a link relative to the specification node, not a second copy of the geometry.
    EXPECT_EQ(spec.readLinkOr("PreviewGeometry", false, ""), "./com.vemko.Geometries/d8");

    YmfBaseNode* d8 = geometries->getChild("d8");
    EXPECT_FALSE(d8->hasDataset("StandardIllumination")) << "an unknown light has index 8";
    EXPECT_FALSE(d8->hasDataset("Rows"));
    float diameter = 0.0f;
    ASSERT_TRUE(d8->getChild("Aperture")->readDataset("Diameter", &diameter, 1, H5T_NATIVE_FLOAT));
    // The file holds the diameter as a float, so a radius of 0.05 is stored as 0.1f.
    EXPECT_EQ(diameter, 0.1f);

    // A spectral light and an image geometry.
    auto image = BidirectionalImageGeometry::fromCartesianCoordinates({5, 1}, Eigen::Vector2d(10.0, 2.0),
                                                                      Eigen::Vector3d(0.0, 0.0, 1.0),
                                                                      Eigen::Vector3d(0.0, 0.0, 1.0), L"img",
                                                                      spectrum());
    // The image geometry goes straight into the specification's collection, without being added to
    // the device object. The size {5, 1} is columns first, so it must come back as 5 columns and 1
    // row.
    YmfMeasurementGeometryNode* written = GeometryWriter::write(geometries, *image);
    std::uint32_t rows = 0;
    std::uint32_t columns = 0;
    EXPECT_TRUE(written->readDataset("Rows", &rows, 1, H5T_NATIVE_UINT32));
    EXPECT_TRUE(written->readDataset("Columns", &columns, 1, H5T_NATIVE_UINT32));
    EXPECT_EQ(rows, 1u);
    EXPECT_EQ(columns, 5u);
    // A light given by its spectrum is stored under the name of the Custom light, with the
    // spectrum itself in a child node.
    EXPECT_EQ(written->readWideStringOr("StandardIllumination", L""),
              StandardIllumination(StandardIlluminationBase::Custom).wstring());
    EXPECT_TRUE(written->hasChild("IlluminationSpectrum"));

    MeasurementNodeReader reader(geometryReaderVersion());
    auto readImage = reader.readGeometry(*written);
    EXPECT_TRUE(readImage->isSameGeometry(*image));
    auto readSphere = reader.readGeometry(*d8);
    EXPECT_EQ(readSphere->getName(), L"d8");
    const auto& disc = dynamic_cast<const geometry::DiscAperture&>(*readSphere->getAperture());
    // Widening 0.1f to double does not give exactly 0.1, so the expected radius is computed from
    // the float; comparing with 0.05 would fail.
    EXPECT_EQ(disc.getRadius(), static_cast<double>(0.1f) * 0.5);

    auto description = MeasurementNodeReader(deviceSpecReaderVersion()).readDeviceSpec(spec);
    // The collection now holds "img" beside "d8", so the preview has to be found through its link
    // and not by being the sole geometry.
    EXPECT_EQ(description->getPreviewGeometry()->getName(), L"d8");
    // No radius was set on the device above; 75.0 is what the description has in that case.
    EXPECT_EQ(dynamic_cast<SphereDeviceDescription&>(*description).getSphereRadiusMM(), 75.0);
    specNode.release();
}

// ---- readers ---------------------------------------------------------------------

long peakResidentKilobytes()
{
    // ru_maxrss is in kilobytes on Linux. It is the highest value so far and never falls, so just
    // the growth between two calls says anything.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Inherits the file handling and adds a shortcut for storing one geometry, which the tests then
// alter.
class YmfMeasurementReaderTest : public YmfMeasurementStorageTest
{
protected:
    // A directional geometry node with a disc aperture, as the writer makes it.
    YmfMeasurementGeometryNode* storedGeometry(YmfFile& file, const std::wstring& name)
    {
        auto* specs = file.getDeviceSpecs(true);
        // The specification node is created directly, without DeviceSpecWriter, and is named after
        // the geometry. No maker or model is written, which the instrument text check relies on.
        // Tests reach this node as the geometry's grandparent: first the collection, then the
        // specification.
        auto* spec = specs->createChild<YmfMultiAngleDeviceSpecNode>(escapeNodeName(name), false);
        return GeometryWriter::write(spec->getGeometries(true), *spot(name));
    }
};

TEST_F(YmfMeasurementReaderTest, RefusesWhatTheWriterDoesNotMake)
{
    auto file = open();
    MeasurementNodeReader reader(deviceSpecReaderVersion());

    YmfMeasurementGeometryNode* geometry = storedGeometry(*file, L"a");
    auto* spec = geometry->getParent()->getParent();
    // 1.9.0 is just above the supported 1.8.0. The search must throw on it; returning null would
    // look like "no equal device" and could lead a caller to store a duplicate.
    dynamic_cast<YmfVersionedRegularNode&>(*spec).setVersion({1, 9, 0}, false, false);
    try {
        reader.findEqualDeviceSpec(*file->getDeviceSpecs(false), MultiAngleDeviceDescription());
        ADD_FAILURE() << "a newer device spec was read";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "unsupported device spec version");
    }
    // Back to a readable version, since otherwise the next read would stop at the version check
    // and never reach the collection.
    dynamic_cast<YmfVersionedRegularNode&>(*spec).setVersion({1, 8, 0}, false, false);

    // A plain regular node is not a geometry. Positions count from 0: "a" is node 0 and this one
    // is node 1, the number in the expected message.
    geometry->getParent()->createChild("forged", YmfRegularNode::typeName(), false);
    try {
        reader.readDeviceSpec(*spec);
        ADD_FAILURE() << "a forged collection child was read";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "invalid node 1 in geometry collection");
    }
}

TEST_F(YmfMeasurementReaderTest, ReadsDirectionsOfThreeElementsAsDoublesOrHalves)
{
    auto file = open();
    YmfMeasurementGeometryNode* geometry = storedGeometry(*file, L"g");
    YmfBaseNode* pickup = geometry->getChild("Pickup");
    MeasurementNodeReader reader(geometryReaderVersion());
    // Read before the dataset is replaced, so it holds the direction as the writer stored it.
    const auto expected = reader.readGeometry(*geometry);

    // 0x3C00 is 1.0 as a half, so this is the same direction (0, 0, 1) that spot() uses for the
    // pickup, and the geometry must compare equal.
    const std::uint16_t halves[3] = {0x0000, 0x0000, 0x3C00};
    const hsize_t three = 3;
    pickup->writeHalfDataset("Direction", halves, 1, &three);
    EXPECT_TRUE(reader.readGeometry(*geometry)->isSameGeometry(*expected));

    // One element too few and one too many. The array has four values so that both counts stay
    // within it.
    for (const hsize_t count : {hsize_t{2}, hsize_t{4}}) {
        const double values[4] = {0.0, 0.0, 1.0, 0.0};
        pickup->writeDataset("Direction", values, H5T_NATIVE_DOUBLE, sizeof(double), 1, &count);
        // The dataset was tagged as halves by the write above. Without clearing the tag, these
        // doubles would still be marked as halves, and the test would not be checking the element
        // count alone.
        pickup->clearDatatypeTags("Direction");
        try {
            reader.readGeometry(*geometry);
            ADD_FAILURE() << count << " elements were read";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "unsupported directions");
        }
    }
}

TEST_F(YmfMeasurementReaderTest, PixelGridApertureAndInstrumentText)
{
    auto file = open();
    YmfMeasurementGeometryNode* geometry = storedGeometry(*file, L"g");
    MeasurementNodeReader reader(geometryReaderVersion());
    const float diameter = 6.0f;
    // spot() stores a radius of 6, so a diameter of 6 must read back as radius 3; getting 6 would
    // mean the old value or a missing division. Rank 0 makes it a scalar dataset.
    geometry->getChild("Aperture")->writeDataset("Diameter", &diameter, H5T_NATIVE_FLOAT, sizeof(float), 0, nullptr);
    const auto read = reader.readGeometry(*geometry);
    EXPECT_EQ(dynamic_cast<const geometry::DiscAperture&>(*read->getAperture()).getRadius(), 3.0);

    // 640 columns: an image geometry, which needs a rectangular aperture.
    const std::uint32_t columns = 640;
    // Adding this dataset is enough to make the reader treat the spot as an image geometry, while
    // the disc aperture from before is still in place.
    geometry->writeDataset("Columns", &columns, H5T_NATIVE_UINT32, sizeof(columns), 0, nullptr);
    try {
        reader.readGeometry(*geometry);
        ADD_FAILURE() << "an image geometry with a disc aperture was read";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "unsupported aperture for image geometry");
    }
    // The temporary shared_ptr lives until the end of the full statement, so the raw pointer stays
    // valid during the call. The rectangle takes the place of the disc.
    writeAperture(std::make_shared<geometry::RectangularAperture>(Eigen::Vector2d(64.0, 1.0),
                                                                  Eigen::Vector2d(0.0, 0.0))
                      .get(),
                  *geometry);
    auto image = reader.readGeometry(*geometry);
    EXPECT_NE(dynamic_cast<const BidirectionalImageGeometry*>(image.get()), nullptr);
    EXPECT_EQ(image->getColumns(), 640u);

    // A forged "Size" of 10^8 elements: only the first two are read.
    YmfBaseNode* aperture = geometry->getChild("Aperture");
    const hsize_t huge = 100'000'000;
    const hsize_t chunk = 1024;
    // Null data with a chunked layout declares the full size without supplying values; HDF5 by
    // default allocates chunks as they are written, so the test need not store 800 MB.
    aperture->writeDataset("Size", nullptr, H5T_NATIVE_DOUBLE, sizeof(double), 1, &huge, &chunk);
    const double size[2] = {32.0, 0.5};
    const hsize_t start = 0;
    const hsize_t two = 2;
    // Fills elements 0 and 1, the width and height the reader needs; everything after them is left
    // unwritten.
    ASSERT_TRUE(aperture->writeHyperslab("Size", size, H5T_NATIVE_DOUBLE, &start, &two));
    // Taken directly before the read, so that memory used by earlier steps is already part of the
    // peak and is not counted against the reader.
    const long peakBefore = peakResidentKilobytes();
    auto forged = reader.readGeometry(*geometry);
    EXPECT_EQ(dynamic_cast<const geometry::RectangularAperture&>(*forged->getAperture()).getWidthMM(), 32.0);
    // Reading all 10^8 elements would take 800 MB.
    EXPECT_LT(peakResidentKilobytes() - peakBefore, 256L * 1024L);

    // The instrument text of a measurement whose device has only a model.
    auto* spec = geometry->getParent()->getParent();
    spec->writeString("Model", L"MA-T");
    auto* measurement = material(*file).getMeasurements(true)->createChild<YmfMeasurementNode>("0", false);
    measurement->writeLink("Instrument", measurement->locationOf(spec, false, true));
    // With no maker stored, the text must be the model alone, without a leading separator.
    EXPECT_EQ(readNameAndInstrument(*measurement).instrument, L"MA-T");
    // No version was set on this node, so the result is 1.0.0, the same as the initial value in
    // MeasurementInfo.
    EXPECT_EQ(readNameAndInstrument(*measurement).version, (YmfVersion{1, 0, 0}));
}

// ---- transactions ----------------------------------------------------------------

TEST_F(YmfMeasurementStorageTest, FailureInTheSecondSampleLeavesTheFileAsBefore)
{
    {
        auto file = open();
        // Puts a device with the same maker, model and serial number into the file first, so the
        // undo must also leave existing shared nodes untouched.
        write(*file, measurementWithSample(L"Earlier", spot(L"45as45")));
    }
    const std::string before = dump();
    {
        auto file = open();
        const auto geometry = spot(L"45as45");
        // The first sample is valid and comes before the bad one, so the failure strikes in the
        // middle of a measurement and not at its start.
        Measurement measurement = measurementWithSample(L"Second", spot(L"15as45"));
        // A plain sample is neither reflectance nor transmittance.
        measurement.addSample(
            Measurement::SamplePointer(std::make_shared<const Sample>(spectrum(), spot(L"new geometry"))));
        ymf::testing::CapturedLog log;
        try {
            write(*file, measurement);
            ADD_FAILURE() << "the write succeeded";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "unsupported sample type");
        }
        // The undo itself must succeed: a removal that failed during unwinding would be logged and
        // not thrown, so the exception text alone would not reveal it.
        EXPECT_FALSE(log.contains("failed to remove node in unwind"));
    }
    // Compares the content h5dump shows, not the bytes of the file, so space left behind by
    // removed nodes does not count as a difference.
    EXPECT_EQ(dump(), before);
}

TEST_F(YmfMeasurementStorageTest, ReadOnlyFileWritesNothing)
{
    const std::string before = dump();
    {
        auto file = open(true);
        // The write must fail with an exception and not return quietly, since a caller would
        // otherwise believe the measurement was stored.
        EXPECT_THROW(write(*file, measurementWithSample(L"M1", spot(L"g"))), std::runtime_error);
    }
    EXPECT_EQ(dump(), before);
}

} // namespace
} // namespace ymf
