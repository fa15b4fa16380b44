/*
 * Pins down the archive bytes of samples, geometries and images by assembling the expected bytes
 * by hand with Builder and comparing them with what the serializer writes. Further tests cover the
 * refusals: geometry classes the archive does not know, reading a sample back, and old versions.
 * The rest check pixel lookup, the spatial flag, the measurement spot and the length check of a
 * spectrum. The helpers at the top describe byte layouts shared by several tests, so a format
 * change has to be made there as well as in the individual expectations.
 */
#include "vk/measurement/Sample.h"

#include "vk/image/testing/ArchiveBytes.h"
#include "vk/measurement/Geometry.h"
#include "vk/serialization/Values.h"

#include <boost/core/demangle.hpp>
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

namespace {

using archive_bytes::Builder;
using archive_test::Bytes;
using archive_test::ByteReader;
using archive_test::ByteWriter;
using archive_test::thrownText;
using vk::measurement::Geometry;
using vk::measurement::Sample;
using vk::measurement::StandardIllumination;

// The compiler's own type name is demangled here so that the expected text matches the readable,
// quoted name in the serializer's messages.
std::string quotedTypeName(const std::type_info& type)
{
    std::string text = "'";
    text += boost::core::demangle(type.name());
    text += "'";
    return text;
}

// Adds nothing to Geometry, so its dynamic type is the one thing a refusal can be based on.
class UnregisteredGeometry : public Geometry
{
};

// Takes a pointer to const, so a caller holding a shared_ptr to a non-const object must name T
// explicitly for the conversion to happen. A fresh writer per call makes the results of two calls
// comparable byte for byte.
template <class T>
Bytes pointerBytes(std::shared_ptr<const T> value)
{
    ByteWriter writer;
    vk::serialization::write(writer.archiver, value);
    return writer.bytes();
}

// A float vector with storage.
Builder floatVector(std::initializer_list<float> values)
{
    Builder payload;
    // The length appears twice, with a 64-bit 1 and a byte 1 in between: {400, 410} is written as
    // 2, 1, 1, 2 and then the two floats.
    payload.u64(values.size()).u64(1).u8(1).u64(values.size()).f32s(values);
    return Builder().obj(1, payload);
}

// Stops before the byte that tells whether a buffer follows. Callers append 0 for an image without
// one, or 1, the number of floats and the floats themselves.
Builder imageBase(std::uint64_t width, std::uint64_t height, std::uint64_t depth, std::uint64_t channels)
{
    return Builder().obj(1, Builder().obj(1, Builder().obj(1, Builder().u64(width).u64(height)).u64(depth).u64(channels)));
}

TEST(Sample, ExplicitNameIsFlaggedByAOneWhenAbsent)
{
    const struct
    {
        std::optional<std::wstring> name;
        Builder tail;
        const char* why;
    } cases[] = {
        {std::nullopt, Builder().u8(1), "no name: the byte 1 and no string"},
        {L"Spot", Builder().u8(0).ws(L"Spot"), "a name: the byte 0, then the name"},
    };
    for (const auto& c : cases) {
        // The geometry's name differs from "Spot", so the getName() check below can tell an
        // explicit name from the fallback to the geometry's name.
        auto geometry = std::make_shared<const Geometry>(L"45as45", StandardIllumination(StandardIllumination::M1));
        vk::Image<float> value(1, 1, 1, 1);
        value(0, 0, 0, 0) = 0.25f;
        Eigen::VectorXf wavelengths(2);
        wavelengths << 400.0f, 410.0f;
        const auto sample = std::make_shared<const Sample>(geometry, std::move(value), wavelengths, c.name);

        // The 64-bit 0 is the index of the illumination alternative: a StandardIllumination has 0,
        // a spectrum has 1.
        const Builder geometryBytes =
            Builder().u8(0).staticForm(96).obj(1, Builder().ws(L"45as45").u64(0).obj(2, Builder().ws(L"M1")));
        const Builder valueBytes = Builder().staticForm(48).obj(1, imageBase(1, 1, 1, 1).u8(1).u64(1).f32(0.25f));
        // The order is geometry, value, index of the colour specification, its content, then the
        // name flag. Index 0 stands for plain wavelengths; the matrix and the spectrum have 1 and
        // 2.
        const Bytes expected = Builder()
                                   .u8(0)
                                   .staticForm(184)
                                   .obj(3, Builder()
                                               .raw(geometryBytes.bytes)
                                               .raw(valueBytes.bytes)
                                               .u64(0)
                                               .raw(floatVector({400.0f, 410.0f}).bytes)
                                               .raw(c.tail.bytes))
                                   .bytes;
        EXPECT_EQ(pointerBytes(sample), expected) << c.why;
        EXPECT_EQ(sample->getName(), c.name.value_or(L"45as45")) << c.why;
    }
}

TEST(Sample, ImageWithoutBufferWritesDimensionsAndZeroByteOnly)
{
    vk::Image<float> empty;
    ByteWriter writer;
    // A value written this way starts directly with its static form, whereas the pointers in the
    // other tests have a byte 0 in front.
    vk::serialization::writePolymorphicValue(writer.archiver, empty);
    EXPECT_EQ(writer.bytes(), Builder().staticForm(48).obj(1, imageBase(0, 0, 0, 0).u8(0)).bytes);
}

TEST(Sample, ColourMatrixAndSpectrumAreIndexedAlternatives)
{
    auto geometry = std::make_shared<const Geometry>(L"g");
    vk::MatrixT<float, 3, 3> matrix = vk::MatrixT<float, 3, 3>::Identity();
    const vk::Spectrum spectrum(std::vector<float>{500.0f}, std::vector<float>{0.5f});
    const struct
    {
        vk::measurement::ColorSpecification specification;
        Builder bytes;
    } cases[] = {
        {matrix, Builder().u64(1).obj(1, Builder().obj(0, Builder().f32s({1, 0, 0, 0, 1, 0, 0, 0, 1})))},
        {spectrum, Builder().u64(2).obj(1, Builder().raw(floatVector({500.0f}).bytes).raw(floatVector({0.5f}).bytes))},
    };
    for (const auto& c : cases) {
        const auto sample = std::make_shared<const Sample>(geometry, vk::Image<float>(), c.specification);
        const Bytes bytes = pointerBytes(sample);
        // After the geometry and the value, before the name flag.
        const Bytes expectedTail = Builder().raw(c.bytes.bytes).u8(1).bytes;
        // Without this check a short archive would make the iterator arithmetic below step in
        // front of the first byte.
        ASSERT_GE(bytes.size(), expectedTail.size() + 4);
        // The last four bytes are left out, and the stretch just before them is compared. It ends
        // with the flag byte 1, because these samples have no explicit name.
        const Bytes tail(bytes.end() - 4 - static_cast<std::ptrdiff_t>(expectedTail.size()), bytes.end() - 4);
        EXPECT_EQ(tail, expectedTail) << c.specification.index();
    }
}

TEST(Sample, GeometryWithASpectrumIlluminationWritesIndexOneAndTheSpectrum)
{
    // Wavelengths and values differ, so swapping the two vectors in the archive would be noticed.
    const vk::Spectrum light(std::vector<float>{450.0f, 460.0f}, std::vector<float>{1.0f, 0.75f});
    const auto geometry = std::make_shared<const Geometry>(L"d8", light);
    const Bytes expected =
        Builder()
            .u8(0)
            .staticForm(96)
            .obj(1, Builder().ws(L"d8").u64(1).obj(
                        1, Builder().raw(floatVector({450.0f, 460.0f}).bytes).raw(floatVector({1.0f, 0.75f}).bytes)))
            .bytes;
    EXPECT_EQ(pointerBytes(geometry), expected);
}

TEST(Sample, ObjectsOfUnknownDerivedClassesCannotBeSerialized)
{
    // The static type is Geometry, yet the message must name the derived class, so the lookup has
    // to go by dynamic type.
    const std::shared_ptr<const Geometry> annular = std::make_shared<UnregisteredGeometry>();
    ByteWriter writer;
    EXPECT_THROW(vk::serialization::write(writer.archiver, annular), vk::serialization::unknown_type);
    EXPECT_EQ(thrownText([&] { vk::serialization::write(writer.archiver, annular); }),
              quotedTypeName(typeid(UnregisteredGeometry)) + " cannot be serialized.");

    // The sample's own geometry is checked as it is written.
    const auto sample = std::make_shared<const Sample>(annular, vk::Image<float>(), Eigen::VectorXf());
    EXPECT_EQ(thrownText([&] { vk::serialization::write(writer.archiver, sample); }),
              quotedTypeName(typeid(UnregisteredGeometry)) + " cannot be serialized.");
}

TEST(Sample, ReadingASampleIsRefused)
{
    // Nothing follows the 3, so the refusal cannot depend on the content of a sample.
    const Bytes bytes = Builder().u8(0).staticForm(184).i32(3).bytes;
    ByteReader reader(bytes);
    EXPECT_THROW(vk::serialization::read<std::shared_ptr<const Sample>>(reader.unarchiver),
                 vk::serialization::unknown_type);
    // A second reader starts at the first byte again, whatever the failed attempt has consumed.
    ByteReader again(bytes);
    EXPECT_EQ(thrownText([&] { vk::serialization::read<std::shared_ptr<const Sample>>(again.unarchiver); }),
              quotedTypeName(typeid(Sample)) + " cannot be deserialized.");
}

TEST(Sample, ArchivingCodeRefusesVersionsBelowThreeAsABreakingChange)
{
    Sample sample(std::make_shared<const Geometry>(), vk::Image<float>(), Eigen::VectorXf());
    // The reader has no bytes, so the version must be judged before any data is read.
    ByteReader reader(Bytes{});
    for (const std::int32_t version : {2, 1, 0}) {
        try {
            sample.unarchive(reader.unarchiver, version);
            FAIL() << "no exception for version " << version;
        } catch (const std::runtime_error& error) {
            // The text is compared character by character; a change of wording in unarchive() has
            // to be repeated here.
            EXPECT_STREQ(error.what(), "Breaking change prevents deserialization of Sampel version 2 or below.");
        }
    }
    // Version 3 passes the version check but still ends in the general refusal to read samples.
    EXPECT_THROW(sample.unarchive(reader.unarchiver, 3), vk::serialization::unknown_type);
}

TEST(Sample, ValueOfAPixelIsItsChannelVector)
{
    vk::Image<float> image(2, 1, 1, 2);
    image(1, 0, 0, 0) = 3.0f;
    image(1, 0, 0, 1) = 4.0f;
    const Sample sample(std::make_shared<const Geometry>(), std::move(image), Eigen::VectorXf());
    const Eigen::VectorXf value = sample.getValue(1, 0);
    ASSERT_EQ(value.size(), 2);
    EXPECT_EQ(value[0], 3.0f);
    EXPECT_EQ(value[1], 4.0f);
    // The image is 2 pixels wide, so x = 2 is the first column outside it.
    EXPECT_THROW(sample.getValue(2, 0), std::out_of_range);
}

TEST(Sample, ImageGeometriesMakeSpatialSamplesWhoseSpotIsNotArchived)
{
    const struct
    {
        std::size_t rows;
        std::size_t columns;
        bool spatial;
    } cases[] = {{1, 1, false}, {48, 64, true}, {1, 2, true}};
    // One row of two pixels already counts as spatial. Geometry takes rows before columns while
    // Image takes width before height, hence the swapped order in the two constructor calls.
    for (const auto& c : cases) {
        auto geometry = std::make_shared<const Geometry>(L"g", StandardIllumination(), c.rows, c.columns);
        Sample sample(geometry, vk::Image<float>(c.columns, c.rows, 1, 3), vk::MatrixT<float, 3, 3>());
        EXPECT_EQ(sample.isSpatial(), c.spatial) << c.rows << " x " << c.columns;
    }

    auto geometry = std::make_shared<const Geometry>(L"g", StandardIllumination(), 48, 64);
    const auto plain = std::make_shared<const Sample>(geometry, vk::Image<float>(64, 48, 1, 3), Eigen::VectorXf());
    auto spotted = std::make_shared<Sample>(geometry, vk::Image<float>(64, 48, 1, 3), Eigen::VectorXf());
    spotted->setMeasurementSpot({1.0, 2.0, 20.0, 15.0});
    EXPECT_EQ(spotted->getMeasurementSpot(), (vk::HalfOpenRect<double>{1.0, 2.0, 20.0, 15.0}));
    // The spot is set on one of two otherwise equal samples, so equal bytes show that it is left
    // out of the archive.
    EXPECT_EQ(pointerBytes<Sample>(spotted), pointerBytes(plain));
}

TEST(Spectrum, RefusesWavelengthsAndValuesOfDifferentLength)
{
    EXPECT_THROW(vk::Spectrum(std::vector<float>{1.0f, 2.0f}, std::vector<float>{1.0f}), std::invalid_argument);
}

} // namespace
