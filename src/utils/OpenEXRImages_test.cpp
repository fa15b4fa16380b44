/*
 * Checks OpenEXR loading and saving on real files in a temporary folder, along with the grouping
 * of channel names into layers and the rendering of header attributes as text. Round trips save a
 * generated image, load it again and compare pixels, channel names and header fields. Some tests
 * open or create the file with the OpenEXR library itself, so that an error made alike in saving
 * and loading would still show. Others check failures: what is thrown, and that the old file, the
 * target image and its header are kept.
 */
#include "utils/OpenEXRImages.h"

#include "utils/Texture.h"
#include "vk/base/Utf8Path.h"
#include "vk/filewriting/WholeFileWriting.h"
#include "vk/base/testing/NameTable.h"
#include "vk/base/testing/TemporaryFolder.h"

#include <OpenEXR/ImfBoxAttribute.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfCompressionAttribute.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfInputFile.h>
#include <OpenEXR/ImfOutputFile.h>
#include <OpenEXR/ImfRationalAttribute.h>
#include <OpenEXR/ImfStandardAttributes.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

using namespace KELMIRO::utils;
using Layers = std::map<std::string, std::pair<unsigned, unsigned>>;

namespace {

class OpenEXRImagesTest : public ::testing::Test
{
protected:
    std::wstring file(const char* name) const { return (folder / name).wstring(); }

    // The values run from 0 to 15.75 in steps of 0.25 and repeat after 64 elements. A half float
    // holds each of them exactly, so tests can compare for equality even after a half file.
    static vk::Image<float> ramp(std::uint64_t w, std::uint64_t h, std::uint64_t channels)
    {
        vk::Image<float> image(w, h, 1, channels);
        for (std::uint64_t i = 0; i < image.elementCount(); ++i)
            image.data()[i] = 0.25f * float(i % 64);
        return image;
    }

    // Must stay above folder: members are initialised in the order of declaration, and folder
    // takes its path from this one.
    const vk::testing::StdTemporaryFolder temporary;
    std::filesystem::path folder = temporary.path();
};

// A file written with OpenEXR directly, with the given channels (all half or float).
void writeRaw(const std::wstring& path, Imf::Header header, const std::vector<std::string>& channels,
              Imf::PixelType type)
{
    for (const auto& c : channels)
        header.channels().insert(c, Imf::Channel(type));
    Imf::OutputFile out(std::filesystem::path(path).string().c_str(), header);
    Imf::FrameBuffer frame;
    out.setFrameBuffer(frame); // channels without slices are written as zero
    // Both ends of the data window are inclusive, so a height of 2 gives max.y - min.y = 1 and
    // needs the + 1.
    out.writePixels(header.dataWindow().max.y - header.dataWindow().min.y + 1);
}

TEST(GroupChannelLayers, GroupsLeadingColourRunAndDottedLayers)
{
    struct Case
    {
        std::vector<std::string> names;
        // First index and end index, the end not included: {0, 3} covers channels 0, 1 and 2.
        Layers layers;
    };
    // R, G and B join into "color" only at the front of the list; after Z each becomes a layer of
    // its own. The text before the dot names a layer, an empty one gives "color", and lower-case r
    // and g do not count as colour.
    const Case cases[] = {
        {{"R", "G", "B"}, {{"color", {0, 3}}}},
        {{"B", "G", "R", "Z"}, {{"color", {0, 3}}, {"Z", {3, 4}}}},
        {{"Z", "R", "G", "B"}, {{"Z", {0, 1}}, {"R", {1, 2}}, {"G", {2, 3}}, {"B", {3, 4}}}},
        {{"diffuse.R", "diffuse.G", "diffuse.B"}, {{"diffuse", {0, 3}}}},
        {{".R", ".G", "depth"}, {{"color", {0, 2}}, {"depth", {2, 3}}}},
        {{"r", "g"}, {{"r", {0, 1}}, {"g", {1, 2}}}},
        {{}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(groupChannelLayers(c.names), c.layers) << ::testing::PrintToString(c.names);
}

TEST(AttributeFromOpenEXR, RendersHeaderStructuresAsReadOnlyText)
{
    // A 512 x 512 image has the inclusive data window 0 to 511, which is the text expected below.
    Imf::Header header(512, 512);
    header.compression() = Imf::ZIP_COMPRESSION;
    header.channels().insert("B", Imf::Channel(Imf::HALF));
    header.channels().insert("G", Imf::Channel(Imf::HALF));
    struct Case
    {
        const Imf::Attribute& attribute;
        std::string text;
    };
    const Imf::CompressionAttribute dwa(Imf::DWAA_COMPRESSION);
    const Imf::Box2fAttribute box(Imath::Box2f({0.5f, 1.0f}, {2.25f, 3.0f}));
    const Case cases[] = {
        {header["dataWindow"], "0 0 511 511"},
        {header["compression"], "ZIP_COMPRESSION"},
        {dwa, std::to_string(int(Imf::DWAA_COMPRESSION))},
        {header["lineOrder"], "INCREASING_Y"},
        {header["channels"], "\"B\" \"G\" "},
        {box, "0.5 1 2.25 3"},
    };
    for (const auto& c : cases) {
        ImageHeader::Attribute out;
        ASSERT_TRUE(attributeFromOpenEXR(c.attribute, out)) << c.text;
        EXPECT_EQ(boost::get<std::string>(out.value), c.text);
        EXPECT_TRUE(out.readOnly);
    }
    ImageHeader::Attribute out;
    // Rational stands for the attribute types that are not supported: the result is false.
    EXPECT_FALSE(attributeFromOpenEXR(Imf::RationalAttribute(Imf::Rational(24, 1)), out));
}

TEST_F(OpenEXRImagesTest, RoundTripsFloatImageWithHeader)
{
    // 5 x 3 x 4 gives 60 elements, fewer than the 64 after which ramp repeats, so a swapped pixel
    // or channel changes a value.
    const vk::Image<float> image = ramp(5, 3, 4);
    ImageHeader header;
    header.attributes["owner"] = {std::string("lab"), false};
    header.attributes["exposure"] = {1.5f, false};
    header.attributes["frame"] = {42, false};
    header.attributes["weight"] = {0.125, false};
    header.attributes["offset"] = {Imath::V3f(1, 2, 3), false};
    header.attributes["transform"] = {Imath::M44f(2.0f), false};
    header.attributes["dataWindow"] = {std::string("1 2 3 4"), true}; // read-only: never written
    header.attributes["note"] = {std::string("not written"), true};
    header.pixelSize = {0.1f, 0.2f};
    header.hasPixelSize = true;
    header.hasChromaticities = true;
    header.chromaticities[3] = {0.3457f, 0.3585f};
    header.adoptedNeutral = {0.31f, 0.32f};
    header.hasAdoptedNeutral = true;
    // Already in alphabetical order, in which OpenEXR keeps channels, so the names come back in
    // the same order.
    header.channelNames = {"diffuse.B", "diffuse.G", "diffuse.R", "mask"};
    ASSERT_TRUE(saveOpenEXR(file("f.exr"), image, header, true));

    vk::Image<float> read;
    ImageHeader back;
    ASSERT_TRUE(loadOpenEXR(file("f.exr"), read, &back));
    ASSERT_EQ(read.dimensions(), image.dimensions());
    for (std::uint64_t i = 0; i < image.elementCount(); ++i)
        ASSERT_EQ(read.data()[i], image.data()[i]) << i;
    EXPECT_FALSE(back.storeAsHalf);
    // Stored as "owner" and looked up in capitals: attribute names are compared without regard to
    // case.
    EXPECT_EQ(boost::get<std::string>(back.attributes.at("OWNER").value), "lab");
    EXPECT_EQ(boost::get<float>(back.attributes.at("exposure").value), 1.5f);
    EXPECT_EQ(boost::get<int>(back.attributes.at("frame").value), 42);
    EXPECT_EQ(boost::get<double>(back.attributes.at("weight").value), 0.125);
    EXPECT_EQ(boost::get<Imath::V3f>(back.attributes.at("offset").value), Imath::V3f(1, 2, 3));
    EXPECT_EQ(boost::get<Imath::M44f>(back.attributes.at("transform").value), Imath::M44f(2.0f));
    EXPECT_EQ(back.attributes.count("note"), 0u);
    // Derived from the 5 x 3 image, not from the "1 2 3 4" set above.
    EXPECT_EQ(boost::get<std::string>(back.attributes.at("dataWindow").value), "0 0 4 2");
    EXPECT_EQ(boost::get<std::string>(back.attributes.at("compression").value), "ZIP_COMPRESSION");
    // The density is taken into pixelSize and does not show up as an attribute too.
    EXPECT_EQ(back.attributes.count("xDensity"), 0u);
    EXPECT_TRUE(back.hasPixelSize);
    // The size passes through a density in the file, 25.4 / 0.1 = 254 for x, so rounding can
    // change the last bits.
    EXPECT_FLOAT_EQ(back.pixelSize.x, 0.1f);
    EXPECT_FLOAT_EQ(back.pixelSize.y, 0.2f);
    EXPECT_TRUE(back.hasChromaticities);
    EXPECT_EQ(back.chromaticities[3], Imath::V2f(0.3457f, 0.3585f));
    EXPECT_TRUE(back.hasAdoptedNeutral);
    EXPECT_EQ(back.adoptedNeutral, Imath::V2f(0.31f, 0.32f));
    EXPECT_EQ(back.channelNames, header.channelNames);
    EXPECT_EQ(back.layers, (Layers{{"diffuse", {0, 3}}, {"mask", {3, 4}}}));
    EXPECT_TRUE(back.noColorLayer);
}

TEST_F(OpenEXRImagesTest, HalfFileIsReadAsFloatAndWrittenBackAsHalf)
{
    vk::Image<float> image = ramp(4, 4, 3);
    ImageHeader header;
    header.storeAsHalf = true;
    ASSERT_TRUE(saveOpenEXR(file("h.exr"), image, header, false));
    {
        // Opened with OpenEXR itself, as loadOpenEXR gives floats whatever the file stores. The
        // block closes the file before it is loaded.
        Imf::InputFile in(std::filesystem::path(file("h.exr")).string().c_str());
        for (auto it = in.header().channels().begin(); it != in.header().channels().end(); ++it)
            EXPECT_EQ(it.channel().type, Imf::HALF) << it.name();
        EXPECT_EQ(in.header().compression(), Imf::NO_COMPRESSION);
    }
    Texture<float> read;
    ImageHeader back;
    ASSERT_TRUE(loadOpenEXR(file("h.exr"), read, &back));
    EXPECT_TRUE(back.storeAsHalf);
    EXPECT_FALSE(back.noColorLayer);
    EXPECT_EQ(back.channelNames, (std::vector<std::string>{"R", "G", "B"}));
    EXPECT_EQ(back.layers, (Layers{{"color", {0, 3}}}));
    ASSERT_EQ(read.dimensions(), image.dimensions());
    // the file holds B, G, R; the image comes back as written
    for (std::uint64_t i = 0; i < image.elementCount(); ++i)
        EXPECT_EQ(read.data()[i], image.data()[i]);
}

TEST_F(OpenEXRImagesTest, ColourChannelsLeadAndOtherChannelsFollowInFileOrder)
{
    struct Case
    {
        std::vector<std::string> written;
        std::vector<std::string> read;
        const char* why;
    };
    // OpenEXR sorts channels by byte value, capitals first. The second image is stored as AO, B,
    // G, R, depth and read with R, G, B moved to the front.
    const Case cases[] = {
        {{"R", "G", "B", "A"}, {"R", "G", "B", "A"}, "colour with alpha"},
        {{"depth", "R", "G", "B", "AO"}, {"R", "G", "B", "AO", "depth"}, "extra channels after the colour"},
        {{"A", "B", "X"}, {"A", "B", "X"}, "no colour image: the file's order"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const vk::Image<float> image = ramp(2, 2, c.written.size());
        ImageHeader header;
        header.channelNames = c.written;
        const std::wstring path = file(("c" + std::to_string(n++) + ".exr").c_str());
        ASSERT_TRUE(saveOpenEXR(path, image, header, true)) << c.why;
        vk::Image<float> read;
        ImageHeader back;
        ASSERT_TRUE(loadOpenEXR(path, read, &back)) << c.why;
        EXPECT_EQ(back.channelNames, c.read) << c.why;
        ASSERT_EQ(read.dimensions(), image.dimensions()) << c.why;
        for (std::size_t r = 0; r < c.read.size(); ++r) {
            // Where the channel read at r stood when written: in the second case r = 0 is R, which
            // was written at index 1.
            const std::size_t w = std::find(c.written.begin(), c.written.end(), c.read[r]) - c.written.begin();
            for (std::uint64_t p = 0; p < 4; ++p)
                EXPECT_EQ(read.data()[p * c.read.size() + r], image.data()[p * c.written.size() + w])
                    << c.why << ", channel " << c.read[r];
        }
    }
}

TEST_F(OpenEXRImagesTest, UpperCaseXDensityGivesPixelSizeAndUnknownTypesAreReported)
{
    Imf::Header raw(2, 2);
    // Not the standard spelling xDensity, so the reader has to ignore case. 72 pixels per inch
    // make 25.4 / 72, about 0.353 mm per pixel.
    raw.insert("XDENSITY", Imf::FloatAttribute(72.0f));
    raw.insert("frameRate", Imf::RationalAttribute(Imf::Rational(24, 1)));
    writeRaw(file("d.exr"), raw, {"Y"}, Imf::FLOAT);

    vk::Image<float> image;
    ImageHeader header;
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(loadOpenEXR(file("d.exr"), image, &header));
    // Only the rational attribute is reported; the exact match shows that XDENSITY caused no
    // message.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Unknown attribute type: rational\n");
    EXPECT_EQ(header.attributes.count("frameRate"), 0u);
    EXPECT_TRUE(header.hasPixelSize);
    EXPECT_FLOAT_EQ(header.pixelSize.x, 25.4f / 72.0f);
    EXPECT_FLOAT_EQ(header.pixelSize.y, 25.4f / 72.0f);

    ASSERT_TRUE(saveOpenEXR(file("d2.exr"), image, header, true));
    Imf::InputFile in(std::filesystem::path(file("d2.exr")).string().c_str());
    ASSERT_TRUE(Imf::hasXDensity(in.header()));
    // The size turns back into the density: 25.4 / (25.4 / 72) = 72. Equal x and y sizes give the
    // aspect ratio 1.
    EXPECT_FLOAT_EQ(Imf::xDensity(in.header()), 72.0f);
    EXPECT_FLOAT_EQ(in.header().pixelAspectRatio(), 1.0f);
}

TEST_F(OpenEXRImagesTest, WritingRejectsMismatchedNamesAndDepth)
{
    ImageHeader header;
    header.channelNames = {"R", "G", "B"};
    // The handler checks the text and throws again, as EXPECT_THROW needs the exception to leave
    // the statement.
    EXPECT_THROW(
        try { saveOpenEXR(file("n.exr"), ramp(2, 2, 4), header, true); } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "number of channels and names not identical");
            throw;
        },
        std::runtime_error);
    EXPECT_THROW(
        try { writeOpenEXR(file("z.exr"), vk::Image<float>(2, 2, 2, 1), ImageHeader{}, true); } catch (
            const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Saving 3D textures using OpenEXR is not supported yet");
            throw;
        },
        std::runtime_error);
}

TEST_F(OpenEXRImagesTest, AFailedWriteKeepsTheOldFileAndAFileSystemFailureSaysWhy)
{
    ASSERT_TRUE(saveOpenEXR(file("k.exr"), ramp(4, 4, 3), ImageHeader{}, false));
    // The new image would be smaller than the 4 x 4 x 3 one, so an overwritten file would show in
    // its size.
    const auto size = std::filesystem::file_size(folder / "k.exr");
    EXPECT_FALSE(writeOpenEXR(file("k.exr"), vk::Image<int>(2, 2, 1, 1), ImageHeader{}, true)) << "refused type";
    EXPECT_EQ(std::filesystem::file_size(folder / "k.exr"), size);

    const std::filesystem::path missing = folder / "missing" / "m.exr";
    EXPECT_THAT([&] { saveOpenEXR(missing.wstring(), ramp(2, 2, 3), ImageHeader{}, true); },
                ::testing::ThrowsMessage<vk::FileWriteError>(::testing::StrEq(
                    "The file \"" + missing.string() + "\" could not be written. No such file or directory.")));
}

TEST_F(OpenEXRImagesTest, TruncatedOrMissingFileFailsNamingPathAndLeavesTargetUntouched)
{
    ASSERT_TRUE(saveOpenEXR(file("t.exr"), ramp(64, 64, 3), ImageHeader{}, false));
    const auto full = std::filesystem::file_size(folder / "t.exr");
    // Without compression the pixels are 64 x 64 x 3 floats, 49152 bytes, nearly the whole file.
    // Half the length cuts into them but leaves the header whole, so the failure comes after a
    // readable header.
    std::filesystem::resize_file(folder / "t.exr", full / 2);

    for (const char* name : {"t.exr", "missing.exr"}) {
        // Recognisable contents: two pixels, the second 0.25, and one attribute. The checks after
        // the failed load look for exactly these.
        vk::Image<float> target = ramp(2, 1, 1);
        ImageHeader header;
        header.attributes["keep"] = {1, false};
        const std::string path = std::filesystem::path(file(name)).string();
        try {
            loadOpenEXR(file(name), target, &header);
            ADD_FAILURE() << name << " was read";
        } catch (const std::runtime_error& e) {
            EXPECT_THAT(e.what(), ::testing::HasSubstr(path));
        }
        EXPECT_EQ(target.width(), 2u);
        EXPECT_EQ(target.data()[1], 0.25f);
        EXPECT_EQ(header.attributes.size(), 1u);
    }
}

// Registered under C.UTF-8 and under C: the file name is UTF-8 whatever the
// locale.
using OpenEXRImagesInAnyLocale = OpenEXRImagesTest;

TEST_F(OpenEXRImagesInAnyLocale, SavesAndLoadsFilesOfAnyName)
{
    const vk::Image<float> image = ramp(4, 2, 3);
    for (const vk::testing::Name& entry : vk::testing::namesBeyondAscii) {
        const std::wstring name = entry.wide + L".exr";
        const std::wstring path = vk::widePath(folder) + L"/" + name;
        ASSERT_TRUE(saveOpenEXR(path, image, ImageHeader{}, true));
        // Looks the file up by its UTF-8 name, so a name converted by the locale would not be
        // found.
        EXPECT_TRUE(std::filesystem::exists(folder / vk::utf8Path(name)));
        vk::Image<float> read;
        ASSERT_TRUE(loadOpenEXR(path, read, nullptr));
        EXPECT_EQ(read.dimensions(), image.dimensions());
    }
}

} // namespace
