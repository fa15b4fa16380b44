/*
 * Checks the archive form of a material source byte by byte and the rules for pointers to one.
 * Expected bytes are put together with Builder and compared with what a ByteWriter collected,
 * while hand-made bytes go through a ByteReader to provoke read errors. TestSource supplies the
 * two overrides the abstract class needs, so the tests can create sources at all.
 */
#include "import/MaterialSource.h"

#include "vk/image/testing/ArchiveBytes.h"
#include "vk/measurement/Geometry.h"
#include "vk/measurement/Sample.h"
#include "vk/serialization/Values.h"

#include <boost/core/demangle.hpp>
#include <gtest/gtest.h>

#include <algorithm>

namespace {

using archive_bytes::Builder;
using archive_test::Bytes;
using archive_test::ByteReader;
using archive_test::ByteWriter;
using archive_test::thrownText;
using KELMIRO::import::ImporterSettings;
using KELMIRO::import::MaterialSource;

// Takes the name from the type itself, in the quotes the error texts use, so the expectations need
// no spelled-out namespaces.
std::string quotedName(const std::type_info& type)
{
    std::string text = "'";
    text += boost::core::demangle(type.name());
    text += "'";
    return text;
}

class TestSource : public MaterialSource
{
public:
    using MaterialSource::MaterialSource;
    bool accepts(const ImporterSettings&) const override { return true; }
    std::shared_ptr<KELMIRO::import::MaterialImporter> createImporter() override { return nullptr; }
};

TEST(MaterialSource, PayloadNestsSettingsChoicesInputsAndName)
{
    // The values are set in the order b, a, c but expected as a, b, c: the archive lists them by
    // key, not by time of setting.
    TestSource source(L"Blue");
    source.setValue("b", true);
    source.setValue("a", std::int32_t{512});
    source.setValue("c", std::vector<float>{0.5f});
    source.choices("a").push_back(std::wstring(L"x"));
    source.setObject("WhiteBacking", std::shared_ptr<const vk::measurement::Sample>());

    // The number after each key is the index of the stored alternative: 0 for the 32-bit integer,
    // 4 for the bool, 3 for the float vector, which is followed by its length 1. The choices below
    // use 5 for the wide string.
    const Builder values = Builder()
                               .u64(3)
                               .str("a").u64(0).i32(512)
                               .str("b").u64(4).u8(1)
                               .str("c").u64(3).u64(1).f32(0.5f);
    const Builder choices = Builder().u64(1).str("a").u64(1).u64(5).ws(L"x");
    // The null sample still takes an entry: alternative 1, then null flag 1 and nothing after it.
    const Builder inputs = Builder().u64(1).str("WhiteBacking").u64(1).u8(1);
    const Bytes expected = Builder()
                               .obj(1, Builder()
                                           .obj(1, Builder().obj(1, Builder().raw(values.bytes).raw(choices.bytes))
                                                       .raw(inputs.bytes))
                                           .obj(1, Builder().ws(L"Blue")))
                               .bytes;

    ByteWriter writer;
    vk::serialization::write(writer.archiver, static_cast<const MaterialSource&>(source));
    EXPECT_EQ(writer.bytes(), expected);
}

TEST(MaterialSource, SampleInputIsWrittenAsASamplePointer)
{
    TestSource source(L"");
    auto sample = std::make_shared<const vk::measurement::Sample>(std::make_shared<const vk::measurement::Geometry>(),
                                                                  vk::Image<float>(), Eigen::VectorXf());
    source.setObject("BlackBacking", sample);
    ByteWriter writer;
    vk::serialization::write(writer.archiver, static_cast<const ImporterSettings&>(source));
    // Inputs: count, key, alternative 1, then the pointer's null flag 0 and
    // the sample's static-type form.
    const Bytes head = Builder().u64(1).str("BlackBacking").u64(1).u8(0).staticForm(184).bytes;
    const Bytes& bytes = writer.bytes();
    // Only the start of the entry is searched for, since the sample's own payload follows it and
    // is not spelled out here.
    const auto found = std::search(bytes.begin(), bytes.end(), head.begin(), head.end());
    EXPECT_NE(found, bytes.end());
    EXPECT_EQ(source.getSample("BlackBacking"), sample);
    EXPECT_EQ(source.getSample("WhiteBacking"), nullptr);
}

TEST(MaterialSource, PointerToASourceCannotTravelInEitherDirection)
{
    // The pointer's static type is MaterialSource but the object is a TestSource; the write error
    // names the dynamic type, the read error further down the static one.
    const std::shared_ptr<MaterialSource> source = std::make_shared<TestSource>(L"n");
    ByteWriter writer;
    EXPECT_EQ(thrownText([&] { vk::serialization::write(writer.archiver, source); }),
              quotedName(typeid(TestSource)) + " cannot be serialized.");

    using Pointer = vk::not_null<std::shared_ptr<MaterialSource>>;
    // The header is well formed, with null flag 0, the declared object size 88 and version 1, so
    // the failure comes from the type not being creatable.
    ByteReader reader(Builder().u8(0).staticForm(88).i32(1).bytes);
    EXPECT_THROW(vk::serialization::read<Pointer>(reader.unarchiver), vk::serialization::unknown_type);
    ByteReader again(Builder().u8(0).staticForm(88).i32(1).bytes);
    EXPECT_EQ(thrownText([&] { vk::serialization::read<Pointer>(again.unarchiver); }),
              quotedName(typeid(MaterialSource)) + " cannot be deserialized.");
    // Null flag 1 is refused earlier, by the not_null pointer type, so the text differs from the
    // one above.
    ByteReader empty(Builder().u8(1).bytes);
    EXPECT_EQ(thrownText([&] { vk::serialization::read<Pointer>(empty.unarchiver); }),
              "Stream contained nullptr for not_null pointer type");
}

} // namespace
