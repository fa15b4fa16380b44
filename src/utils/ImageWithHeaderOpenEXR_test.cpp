/*
 * Tests the header-keeping OpenEXR reader and writer against real files in a temporary folder.
 * Reader input is made with the OpenEXR library directly, so its attributes and channel types are
 * under the test's control; writer output is opened with the same library and checked by channel
 * name.
 */
#include "utils/ImageWithHeaderOpenEXR.h"

#include "vk/base/testing/TemporaryFolder.h"
#include "vk/image/Image.h"

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfInputFile.h>
#include <OpenEXR/ImfIntAttribute.h>
#include <OpenEXR/ImfOutputFile.h>
#include <OpenEXR/ImfStandardAttributes.h>
#include <OpenEXR/ImfStringAttribute.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace KELMIRO::utils {
namespace {

class ImageWithHeaderOpenEXRTest : public ::testing::Test
{
protected:
    // A 2 × 2 file of float channels that OpenEXR fills with zeros.
    std::filesystem::path writeRaw(const char* name, Imf::Header header, const std::vector<std::string>& channels)
    {
        // The header is taken by value, so the channels added here do not show up in the caller's
        // copy.
        const auto path = folder / name;
        for (const auto& c : channels)
            header.channels().insert(c, Imf::Channel(Imf::FLOAT));
        Imf::OutputFile out(path.c_str(), header);
        Imf::FrameBuffer empty;
        out.setFrameBuffer(empty);
        // Writes two scan lines, so the header passed in must be at least two lines high.
        out.writePixels(2);
        return path;
    }

    // Must be declared before folder, whose initial value is read from it.
    const vk::testing::StdTemporaryFolder temporary;
    std::filesystem::path folder = temporary.path();
};

TEST_F(ImageWithHeaderOpenEXRTest, ReaderKeepsAHeaderOnlyWhileHeaderReadingIsOn)
{
    Imf::Header raw(2, 2);
    raw.insert("xDensity", Imf::IntAttribute(300)); // not a float: kept as an attribute
    // Matches the adoptedNeutral name apart from case but holds text, so it has to stay a plain
    // attribute.
    raw.insert("AdoptedNeutral", Imf::StringAttribute("grey"));
    raw.insert("adoptednote", Imf::StringAttribute("kept"));
    Imf::addChromaticities(raw, Imf::Chromaticities({0.6f, 0.3f}, {0.3f, 0.6f}, {0.1f, 0.1f}, {0.3f, 0.3f}));
    // The channels are given out of order, and OpenEXR keeps them sorted by name; the reader is
    // expected to report R, G, B first and Z last.
    const auto path = writeRaw("a.exr", raw, {"Z", "R", "G", "B"});

    ImageWithHeaderReaderOpenEXR reader;
    EXPECT_EQ(reader.header(), nullptr);
    ASSERT_TRUE(reader.readFile(path));
    EXPECT_EQ(reader.header(), nullptr) << "header reading is off by default";

    reader.setReadHeader(true);
    ASSERT_TRUE(reader.readFile(path));
    const ImageHeader* header = reader.header();
    ASSERT_NE(header, nullptr);
    EXPECT_FALSE(header->hasPixelSize);
    EXPECT_EQ(boost::get<int>(header->attributes.at("xDensity").value), 300);
    EXPECT_FALSE(header->hasAdoptedNeutral);
    EXPECT_EQ(boost::get<std::string>(header->attributes.at("AdoptedNeutral").value), "grey");
    // Chromaticities go to their own fields and must not appear a second time in the map.
    EXPECT_EQ(header->attributes.count("chromaticities"), 0u);
    EXPECT_TRUE(header->hasChromaticities);
    EXPECT_EQ(header->chromaticities[0], Imath::V2f(0.6f, 0.3f));
    EXPECT_EQ(header->chromaticities[3], Imath::V2f(0.3f, 0.3f));
    EXPECT_FALSE(header->storeAsHalf);
    EXPECT_EQ(header->channelNames, (std::vector<std::string>{"R", "G", "B", "Z"}));
    // R, G and B form the "color" layer, even with Z beside them.
    EXPECT_FALSE(header->noColorLayer);

    reader.setReadHeader(false);
    EXPECT_EQ(reader.header(), nullptr);
}

TEST_F(ImageWithHeaderOpenEXRTest, WriterWithoutHeaderWritesThePlainImage)
{
    ImageWithHeaderWriterOpenEXR writer;
    const auto path = folder / "p.exr";
    ASSERT_TRUE(writer.writeImage(vk::Image<float>(2, 1, 1, 3), path, vk::ImageFormat::OpenEXR));
    Imf::InputFile in(path.c_str());
    EXPECT_NE(in.header().channels().findChannel("R"), nullptr);
    EXPECT_FALSE(Imf::hasXDensity(in.header()));
}

// Without a colour layer the default names are no longer R, G and B, so a three-channel image has
// a channel C2.
TEST_F(ImageWithHeaderOpenEXRTest, WriterUsesNonColourNamesAndFailsOnRefusedAttributes)
{
    ImageHeader header;
    header.noColorLayer = true;
    ImageWithHeaderWriterOpenEXR writer;
    writer.setHeader(header);
    const auto path = folder / "n.exr";
    ASSERT_TRUE(writer.writeImage(vk::Image<float>(2, 1, 1, 3), path, vk::ImageFormat::OpenEXR));
    {
        // The inner block closes the file before the next write goes to the same path.
        Imf::InputFile in(path.c_str());
        EXPECT_NE(in.header().channels().findChannel("C2"), nullptr);
    }

    // The attribute is not read-only, so the writer does not skip it and OpenEXR gets to refuse
    // the empty name.
    header.attributes[""] = {1, false};
    // The writer holds a copy of the header, so the change has to be handed over again.
    writer.setHeader(header);
    EXPECT_FALSE(writer.writeImage(vk::Image<float>(2, 1, 1, 3), path, vk::ImageFormat::OpenEXR));
    EXPECT_FALSE(writer.errorMessage().empty());
    Imf::InputFile kept(path.c_str());
    EXPECT_NE(kept.header().channels().findChannel("C2"), nullptr) << "the file written before stays";
}

} // namespace
} // namespace KELMIRO::utils
