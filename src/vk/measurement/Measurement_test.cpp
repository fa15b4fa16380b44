/*
 * Checks the archive layout of measurements byte for byte, the errors for instruments that cannot
 * be carried, and the lookup of samples. The helpers build one fixed measurement, write it through
 * a shared pointer and hand the bytes to a reader, with or without an archiving strategy. The
 * choice of instrument class decides the outcome: a plain DeviceDescription can be written without
 * a strategy but not read back, DerivedDevice cannot even be written, and KnownDevice makes the
 * round trip when both sides use the strategy.
 */
#include "vk/measurement/Measurement.h"

#include "vk/image/testing/ArchiveBytes.h"
#include "vk/measurement/DeviceDescription.h"
#include "vk/measurement/Geometry.h"
#include "vk/measurement/Sample.h"
#include "vk/serialization/PolymorphicArchiving.h"
#include "vk/serialization/Values.h"

#include <boost/core/demangle.hpp>
#include <gtest/gtest.h>

#include <stdexcept>
#include <tuple>

namespace {

using archive_bytes::Builder;
using archive_test::Bytes;
using archive_test::ByteReader;
using archive_test::ByteWriter;
using archive_test::thrownText;
using vk::measurement::DateTime;
using vk::measurement::DeviceDescription;
using vk::measurement::Measurement;
using vk::measurement::metadata::MeasurementKind;

using MeasurementPointer = std::shared_ptr<const Measurement>;
using MeasurementList = std::vector<vk::not_null<MeasurementPointer>>;

// Error texts carry the demangled class name in single quotes, so the expected text is built from
// the type_info and not spelled out.
std::string quotedName(const std::type_info& type)
{
    std::string text = "'";
    text += boost::core::demangle(type.name());
    text += "'";
    return text;
}

// An instrument of a class the static-type form cannot carry.
class DerivedDevice : public DeviceDescription
{
};

// An instrument that a strategy writes (as nothing) and can create for
// reading, so that a measurement's own payload can be read back.
class KnownDevice : public DeviceDescription
{
public:
    // The payload is empty, which is why expected bytes describe this instrument as version 1 with
    // an empty Builder.
    static constexpr std::int32_t archiveVersion = 1;
    void archive(vk::serialization::Archiver&) const {}
    void unarchive(vk::serialization::Unarchiver&, std::int32_t) {}
};

using KnownDeviceArchiving = vk::serialization::PolymorphicArchiving<DeviceDescription, std::tuple<KnownDevice>>;

// Each field gets a different text, so two fields swapped in the archive would change the bytes.
std::shared_ptr<const DeviceDescription> instrument()
{
    auto device = std::make_shared<DeviceDescription>(L"name");
    device->setManufacturer(L"maker");
    device->setModel(L"model");
    device->setSerialNumber(L"42");
    device->setCalibrationStandard(L"std");
    device->setFirmwareVersion(L"1.0");
    return device;
}

// The identifier "ID-7" differs from the name "Panel", and the time is fixed, replacing the
// current time the constructor took. Without that the written bytes would differ from run to run.
Measurement measurement(std::shared_ptr<const DeviceDescription> device)
{
    Measurement result(std::move(device), L"Panel");
    result.setPrincipalMetadata({L"ID-7", DateTime(DateTime::duration(123456789)), MeasurementKind{3}});
    return result;
}

// Copies the value into a shared pointer because the tests read measurements back as pointers. A
// null strategy leaves just the static-type form for the instrument.
Bytes written(const Measurement& value, std::shared_ptr<vk::serialization::ArchivingStrategy> strategy = nullptr)
{
    ByteWriter writer(std::move(strategy));
    vk::serialization::write(writer.archiver, std::make_shared<const Measurement>(value));
    return writer.bytes();
}

TEST(Measurement, ExactDeviceDescriptionTravelsInTheStaticTypeForm)
{
    // The leading 0 marks a pointer that is not null; the empty-instrument test below uses 1 in
    // its place. After the static form come the six texts in the order name, maker, model, serial
    // number, standard and firmware.
    const Builder instrumentBytes = Builder().u8(0).staticForm(216).obj(
        1, Builder().ws(L"name").ws(L"maker").ws(L"model").ws(L"42").ws(L"std").ws(L"1.0").u8(1));
    const Builder principal = Builder().ws(L"ID-7").obj(0, Builder().i64(123456789)).i32(0).i32(3);
    // The 152 is the ObjectSize given beside the class and the 2 its archiveVersion. Inside come
    // the empty base, the name, the instrument, the principal metadata and a sample count of 0.
    const Bytes expected = Builder()
                               .u8(0)
                               .staticForm(152)
                               .obj(2, Builder()
                                           .obj(1, Builder())
                                           .ws(L"Panel")
                                           .raw(instrumentBytes.bytes)
                                           .obj(1, principal)
                                           .u64(0))
                               .bytes;
    EXPECT_EQ(written(measurement(instrument())), expected);
}

// The instrument is held through a base pointer, so the error has to name the dynamic type
// DerivedDevice and not DeviceDescription. The writer can be used twice because its bytes are not
// looked at.
TEST(Measurement, InstrumentOfAnUnknownDerivedClassCannotBeSerialized)
{
    ByteWriter writer;
    const auto value = std::make_shared<const Measurement>(measurement(std::make_shared<DerivedDevice>()));
    EXPECT_THROW(vk::serialization::write(writer.archiver, value), vk::serialization::unknown_type);
    EXPECT_EQ(thrownText([&] { vk::serialization::write(writer.archiver, value); }),
              quotedName(typeid(DerivedDevice)) + " cannot be serialized.");
}

TEST(Measurement, MeasurementListReadsBackOnlyWhenEmpty)
{
    MeasurementList none;
    ByteReader emptyReader(archive_test::archived(none));
    // Starts with one element, so an empty result shows that reading replaces the old content and
    // does not append to it.
    MeasurementList readBack{vk::not_null<MeasurementPointer>(std::make_shared<const Measurement>(measurement(instrument())))};
    vk::serialization::read(emptyReader.unarchiver, readBack);
    EXPECT_TRUE(readBack.empty());
    EXPECT_EQ(emptyReader.consumed(), emptyReader.size());

    // One element is enough to fail: its plain DeviceDescription was written in the static-type
    // form, which cannot be read back without a strategy.
    const MeasurementList one{
        vk::not_null<MeasurementPointer>(std::make_shared<const Measurement>(measurement(instrument())))};
    ByteReader reader(archive_test::archived(one));
    EXPECT_THROW(vk::serialization::read(reader.unarchiver, readBack), vk::serialization::unknown_type);
    // The failed read has already consumed part of the first reader, so the text check starts over
    // on fresh bytes.
    ByteReader again(archive_test::archived(one));
    EXPECT_EQ(thrownText([&] { vk::serialization::read(again.unarchiver, readBack); }),
              quotedName(typeid(DeviceDescription)) + " cannot be deserialized.");
}

TEST(Measurement, NoStrategyReadingTheInstrumentIndexIsAlsoCannotBeDeserialized)
{
    // Written with a strategy that knows the instrument, read without it.
    const Bytes bytes = written(measurement(std::make_shared<KnownDevice>()), std::make_shared<KnownDeviceArchiving>());
    ByteReader reader(bytes);
    EXPECT_EQ(thrownText([&] { vk::serialization::read<MeasurementPointer>(reader.unarchiver); }),
              quotedName(typeid(DeviceDescription)) + " cannot be deserialized.");
}

// Writer and reader share one strategy. The samples stay empty, so the test covers the
// measurement's own fields, and the consumed count shows that no byte is left over.
TEST(Measurement, RoundTripsThroughTheUnarchivingConstructorWhenTheInstrumentIsKnown)
{
    const auto strategy = std::make_shared<KnownDeviceArchiving>();
    const Measurement original = measurement(std::make_shared<KnownDevice>());
    ByteReader reader(written(original, strategy), strategy);
    const auto read = vk::serialization::read<MeasurementPointer>(reader.unarchiver);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->getName(), L"Panel");
    EXPECT_EQ(read->getPrincipalMetadata(), original.getPrincipalMetadata());
    // Compares the dynamic type: the placeholder DeviceDescription from the unarchiving
    // constructor must be gone.
    EXPECT_EQ(typeid(read->getInstrument()), typeid(KnownDevice));
    EXPECT_EQ(read->getSampleCount(), 0u);
    EXPECT_EQ(reader.consumed(), reader.size());
}

TEST(Measurement, VersionOneDerivesThePrincipalMetadataFromNameAndTime)
{
    // A version 1 payload: the base, the name, the instrument with KnownDevice's empty payload,
    // then the bare time where version 2 has the principal metadata, and no samples. The count of
    // -5 lies before the epoch and checks that the sign survives.
    const Bytes bytes = Builder()
                            .u8(0)
                            .staticForm(152)
                            .obj(1, Builder()
                                        .obj(1, Builder())
                                        .ws(L"Old")
                                        .u8(0)
                                        .u64(1)
                                        .obj(1, Builder())
                                        .obj(0, Builder().i64(-5))
                                        .u64(0))
                            .bytes;
    ByteReader reader(bytes, std::make_shared<KnownDeviceArchiving>());
    const auto read = vk::serialization::read<MeasurementPointer>(reader.unarchiver);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->getName(), L"Old");
    EXPECT_EQ(read->getPrincipalMetadata().name, L"Old");
    EXPECT_EQ(read->getDateTime().time_since_epoch().count(), -5);
    EXPECT_EQ(read->getPrincipalMetadata().kind, MeasurementKind::Unspecified);
    EXPECT_EQ(reader.consumed(), reader.size());
}

TEST(Measurement, ReadingRefusesOtherObjectSizesAndAnEmptyInstrument)
{
    // One less than the expected 152. The bytes can end here because the size is refused before
    // any payload is needed.
    const Bytes otherSize = Builder().u8(0).staticForm(151).bytes;
    ByteReader sizeReader(otherSize);
    EXPECT_EQ(thrownText([&] { vk::serialization::read<MeasurementPointer>(sizeReader.unarchiver); }),
              quotedName(typeid(Measurement)) + " cannot be deserialized.");

    // Version 2, the base and the name are followed by 1, the mark of a null pointer. Reading
    // throws at that mark, so the rest of the payload is left out.
    const Bytes nullInstrument =
        Builder().u8(0).staticForm(152).i32(2).obj(1, Builder()).ws(L"m").u8(1).bytes;
    ByteReader nullReader(nullInstrument);
    EXPECT_EQ(thrownText([&] { vk::serialization::read<MeasurementPointer>(nullReader.unarchiver); }),
              "Stream contained nullptr for not_null pointer type");
}

// Two samples share a geometry and one differs, so the name lookup must return 2 of 3. Index 3
// equals the count and is the first one that throws.
TEST(Measurement, SamplesAreFoundByIndexAndGeometryName)
{
    auto spot = std::make_shared<const vk::measurement::Geometry>(L"45as45");
    auto other = std::make_shared<const vk::measurement::Geometry>(L"15as45");
    Measurement m(instrument(), L"m");
    const auto sample = [](std::shared_ptr<const vk::measurement::Geometry> geometry) {
        return std::make_shared<const vk::measurement::Sample>(std::move(geometry), vk::Image<float>(1, 1, 1, 1),
                                                               Eigen::VectorXf());
    };
    m.addSample(sample(spot));
    m.addSample(sample(other));
    m.addSample(sample(spot));
    EXPECT_EQ(m.getSampleCount(), 3u);
    EXPECT_EQ(m.getSamplesByGeometryName(L"45as45").size(), 2u);
    EXPECT_EQ(m.getSample(1)->getName(), L"15as45");
    EXPECT_THROW(m.getSample(3), std::out_of_range);
}

} // namespace
