/*
 * Tests the OpenEXR writer mostly by round trip: the project's reader gives back pixels and
 * channel names, while Imf::InputFile shows the compression and channel types actually stored.
 * Failures are provoked by a stream buffer with limited room, by unfit images and names, and by a
 * child process with a file size limit. Those tests expect false with a message, or the subclass's
 * own exception, and check that a path keeps its earlier file or stays without one. Files go to a
 * temporary folder made for each test.
 */
#include "vk/imageio/ImageWriterOpenEXR.h"

#include "vk/base/testing/ChildProcess.h"
#include "vk/base/testing/FileSizeLimit.h"
#include "vk/base/testing/TemporaryFolder.h"
#include "vk/image/Image.h"
#include "vk/imageio/ImageReaderOpenEXR.h"

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfInputFile.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace vk {
namespace {

class ImageWriterOpenEXRTest : public ::testing::Test
{
protected:
    // Gives each element its own value, so that swapped channels, rows or columns show up in a
    // comparison. ramp(3, 2, 3) holds 18 values, from 0 to 8.5.
    static Image<float> ramp(std::uint64_t w, std::uint64_t h, std::uint64_t channels)
    {
        Image<float> image(w, h, 1, channels);
        for (std::uint64_t i = 0; i < image.elementCount(); ++i)
            image.data()[i] = 0.5f * float(i);
        return image;
    }

    const vk::testing::StdTemporaryFolder temporary;
    // Initialised from `temporary`, so it must stay declared after it.
    std::filesystem::path folder = temporary.path();
};

// What the header of a written file says; names[i] and types[i] belong to the same channel.
struct FileFacts
{
    Imf::Compression compression;
    std::vector<std::string> names;
    std::vector<Imf::PixelType> types;
};

// Asks the OpenEXR library directly, so a mistake shared by the project's writer and reader cannot
// hide. Channels come in the sorted order of the channel list, not in the order they were
// inserted.
FileFacts factsOf(const std::filesystem::path& path)
{
    Imf::InputFile in(path.c_str());
    FileFacts facts{in.header().compression(), {}, {}};
    for (auto it = in.header().channels().begin(); it != in.header().channels().end(); ++it) {
        facts.names.push_back(it.name());
        facts.types.push_back(it.channel().type);
    }
    return facts;
}

TEST_F(ImageWriterOpenEXRTest, WritesFloatAndHalfImagesWithTheirChannelTypes)
{
    const Image<float> floats = ramp(3, 2, 3);
    struct Case
    {
        // A reference, so both images must outlive the table of cases.
        const ImageBase& image;
        bool forceHalf;
        int compression;
        Imf::PixelType type;
        const char* why;
    };
    // Converted from `floats`, so one set of expected values serves all three cases.
    const Image<half> halves(floats);
    // Each case uses another compression, so a writer that ignored setCompression would fail at
    // least two of them.
    const Case cases[] = {
        {floats, false, Imf::ZIP_COMPRESSION, Imf::FLOAT, "float as float"},
        {floats, true, Imf::NO_COMPRESSION, Imf::HALF, "float forced to half"},
        {halves, false, Imf::PIZ_COMPRESSION, Imf::HALF, "half as half"},
    };
    for (const auto& c : cases) {
        ImageWriterOpenEXR writer;
        writer.setForceWritingAsHalf(c.forceHalf);
        writer.setCompression(c.compression);
        // The same path each time: the second and third case also replace an existing file.
        const auto path = folder / "out.exr";
        ASSERT_TRUE(writer.writeImage(c.image, path, ImageFormat::OpenEXR)) << c.why << writer.errorMessage();
        const FileFacts facts = factsOf(path);
        EXPECT_EQ(facts.compression, c.compression) << c.why;
        EXPECT_EQ(facts.names, (std::vector<std::string>{"B", "G", "R"})) << c.why;
        EXPECT_EQ(facts.types, std::vector<Imf::PixelType>(3, c.type)) << c.why;

        ImageReaderOpenEXR reader;
        // Half files must come back as Image<float> too, or the reference cast below would throw
        // std::bad_cast.
        reader.setForceReadingAsFloat(true);
        ASSERT_TRUE(reader.readFile(path)) << c.why;
        const auto read = reader.releaseImage();
        const auto& back = dynamic_cast<const Image<float>&>(*read);
        // An assertion, because the element loop below indexes both images by the size of one.
        ASSERT_EQ(back.dimensions(), floats.dimensions()) << c.why;
        // Small multiples of 0.5 are exact in half; the file holds B, G, R,
        // the reader gives R, G, B back.
        EXPECT_EQ(reader.getChannelNames(), (std::vector<std::string>{"R", "G", "B"})) << c.why;
        for (std::uint64_t i = 0; i < floats.elementCount(); ++i)
            EXPECT_EQ(back.data()[i], floats.data()[i]) << c.why;
    }
}

TEST_F(ImageWriterOpenEXRTest, ColourImagesReadBackInTheirChannelOrder)
{
    // The channel counts that have colour names.
    for (std::uint64_t channels : {1u, 3u, 4u}) {
        const Image<float> image = ramp(2, 2, channels);
        std::stringstream stream;
        ImageWriterOpenEXR writer;
        ASSERT_TRUE(writer.writeImage(image, stream, ImageFormat::OpenEXR)) << channels;
        // A named copy keeps the bytes alive while the reader uses the pointer into them.
        const std::string bytes = stream.str();
        ImageReaderOpenEXR reader;
        ASSERT_TRUE(reader.readMemory(bytes.data(), bytes.size())) << channels;
        // With four channels the file lists A, B, G, R, and the reader must restore R, G, B, A.
        EXPECT_EQ(reader.getChannelNames(), ImageWriterOpenEXR::getDefaultChannelNames(channels, true)) << channels;
        const auto read = reader.releaseImage();
        const auto& back = dynamic_cast<const Image<float>&>(*read);
        ASSERT_EQ(back.dimensions(), image.dimensions()) << channels;
        for (std::uint64_t i = 0; i < image.elementCount(); ++i)
            EXPECT_EQ(back.data()[i], image.data()[i]) << channels << " channels, element " << i;
    }
}

TEST_F(ImageWriterOpenEXRTest, WritesToAStreamThatReadsBackFromMemory)
{
    // Two channels have no colour names, so this covers the numbered ones, on an image of a single
    // row.
    const Image<float> image = ramp(4, 1, 2);
    std::stringstream stream;
    ImageWriterOpenEXR writer;
    ASSERT_TRUE(writer.writeImage(image, stream, ImageFormat::OpenEXR));
    const std::string bytes = stream.str();
    ImageReaderOpenEXR reader;
    ASSERT_TRUE(reader.readMemory(bytes.data(), bytes.size()));
    EXPECT_EQ(reader.getChannelNames(), (std::vector<std::string>{"C0", "C1"}));
    const auto read = reader.releaseImage();
    const auto& back = dynamic_cast<const Image<float>&>(*read);
    for (std::uint64_t i = 0; i < image.elementCount(); ++i)
        EXPECT_EQ(back.data()[i], image.data()[i]);
}

// Takes a given number of bytes, then fails like a full disk.
class FullBuffer : public std::streambuf
{
public:
    explicit FullBuffer(std::size_t room) : room(room) {}

protected:
    // No put area is ever set, so every byte arrives here singly and `room` counts bytes exactly.
    int_type overflow(int_type c) override
    {
        if (room == 0)
            return traits_type::eof();
        --room;
        // OpenEXR asks for the position to record where its blocks start, so it has to advance
        // with each byte.
        position += 1;
        return traits_type::not_eof(c);
    }
    pos_type seekoff(off_type, std::ios_base::seekdir, std::ios_base::openmode) override { return position; }
    // Seeking back gives no room back: bytes written over earlier ones use it up again.
    pos_type seekpos(pos_type pos, std::ios_base::openmode) override { return position = pos; }

private:
    std::size_t room;
    pos_type position = 0;
};

TEST_F(ImageWriterOpenEXRTest, StreamThatFailsAnywhereFailsTheWrite)
{
    const Image<float> image = ramp(64, 64, 3);
    std::stringstream complete;
    ASSERT_TRUE(ImageWriterOpenEXR().writeImage(image, complete, ImageFormat::OpenEXR));
    // The length of an undisturbed write, from which the points of failure below are derived.
    const std::size_t size = complete.str().size();
    // OpenEXR rewrites the line offsets when it closes the file, after all
    // the other bytes, and swallows errors there.
    for (std::size_t room : {std::size_t(0), size / 2, size}) {
        // Room 0 fails on the first byte and half the size partway through, both by an exception
        // from the stream wrapper. The full size takes every byte once and leaves nothing for the
        // rewritten offsets, so only the check of the stream state after closing can notice it.
        FullBuffer buffer(room);
        std::ostream stream(&buffer);
        ImageWriterOpenEXR writer;
        EXPECT_FALSE(writer.writeImage(image, stream, ImageFormat::OpenEXR)) << room;
        EXPECT_FALSE(writer.errorMessage().empty()) << room;
    }
}

TEST_F(ImageWriterOpenEXRTest, RefusesWhatItCannotWriteAndLeavesNoFile)
{
    struct Case
    {
        Image<float> image;
        std::filesystem::path path;
        ImageFormat format;
        const char* why;
    };
    std::vector<Case> cases;
    // The enum has int as its fixed underlying type, so a value without an enumerator is still
    // valid to pass.
    cases.push_back({ramp(2, 2, 1), "a.exr", static_cast<ImageFormat>(1), "another format"});
    cases.push_back({Image<float>(2, 2, 2, 1), "b.exr", ImageFormat::OpenEXR, "several layers"});
    cases.push_back({Image<float>(), "c.exr", ImageFormat::OpenEXR, "empty image"});
    // This image is writable; the failure comes from the file system, not from a check of the
    // writer.
    cases.push_back({ramp(2, 2, 1), "missing/d.exr", ImageFormat::OpenEXR, "no such folder"});
    for (const auto& c : cases) {
        ImageWriterOpenEXR writer;
        EXPECT_FALSE(writer.writeImage(c.image, folder / c.path, c.format)) << c.why;
        EXPECT_FALSE(writer.errorMessage().empty()) << c.why;
        EXPECT_FALSE(std::filesystem::exists(folder / c.path)) << c.why;
    }
    ImageWriterOpenEXR writer;
    // Passes the format and size checks and is refused only by writeOutput, for its element type.
    // The table above holds float images, so it stands apart.
    EXPECT_FALSE(writer.writeImage(Image<int>(2, 2, 1, 1), folder / "e.exr", ImageFormat::OpenEXR));
    EXPECT_FALSE(std::filesystem::exists(folder / "e.exr"));
    // The nearest values outside the accepted range on either side.
    EXPECT_THROW(writer.setCompression(-1), std::invalid_argument);
    EXPECT_THROW(writer.setCompression(Imf::NUM_COMPRESSION_METHODS), std::invalid_argument);
}

// Channel names chosen by a subclass, as an image-header writer does.
class NamingWriter : public ImageWriterOpenEXR
{
public:
    using ImageWriterOpenEXR::writeOutput;
    explicit NamingWriter(std::vector<std::string> names) : names(std::move(names)) {}

    // Ignores the default names it is handed and passes its own to the base, whose checks still
    // apply. Both writeImage overloads reach it through the three-argument writeOutput. With no
    // names it throws, outside the base's try block, so the exception travels on to the caller of
    // writeImage.
    bool writeOutput(Imf::OStream& stream, Imf::Header& header, const ImageBase& image,
                     const std::vector<std::string>&) override
    {
        if (names.empty())
            throw std::runtime_error("refused");
        return ImageWriterOpenEXR::writeOutput(stream, header, image, names);
    }

private:
    std::vector<std::string> names;
};

TEST_F(ImageWriterOpenEXRTest, AFailedWriteKeepsTheFileItWouldHaveReplaced)
{
    const auto path = folder / "kept.exr";
    const auto oldContent = [&] {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {}) == "old image";
    };
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // write below.
    std::ofstream(path) << "old image";
    EXPECT_FALSE(ImageWriterOpenEXR().writeImage(Image<float>(), path, ImageFormat::OpenEXR));
    EXPECT_TRUE(oldContent()) << "refused image";

    // Writes past a size fail in the child as on a full disk.
    const vk::testing::ChildOutcome outcome = vk::testing::runInChildProcess([&] {
        // The limit holds for a whole process, so it is set in the child and not in the test
        // program.
        if (!vk::testing::limitFileSize(1024))
            return std::string("no limit");
        ImageWriterOpenEXR writer;
        // Uncompressed, the pixels take 64 * 64 * 3 * 4 = 49152 bytes, far past the limit of 1024;
        // compression would make the size depend on the codec.
        writer.setCompression(0); // none
        return writer.writeImage(ramp(64, 64, 3), path, ImageFormat::OpenEXR) ? std::string("written")
                                                                               : writer.errorMessage();
    });
    EXPECT_EQ(outcome.status, 0);
    // The text must be the one with path and system reason, not the stream overload's general
    // message.
    EXPECT_EQ(outcome.report, "The file \"" + path.string() + "\" could not be written. File too large.");
    EXPECT_TRUE(oldContent()) << "full disk";
    // Only kept.exr remains: no temporary file is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
}

TEST_F(ImageWriterOpenEXRTest, WritesTheNamesASubclassGivesUnlessTheyAreUnfit)
{
    const auto path = folder / "n.exr";
    NamingWriter named({"x", "y.z"});
    ASSERT_TRUE(named.writeImage(ramp(2, 2, 2), path, ImageFormat::OpenEXR));
    EXPECT_EQ(factsOf(path).names, (std::vector<std::string>{"x", "y.z"}));

    // Too few names, a name given twice and an empty name, each for an image of two channels.
    for (const std::vector<std::string>& names :
         {std::vector<std::string>{"x"}, std::vector<std::string>{"x", "x"}, std::vector<std::string>{"x", ""}}) {
        NamingWriter writer(names);
        EXPECT_FALSE(writer.writeImage(ramp(2, 2, 2), path, ImageFormat::OpenEXR)) << names.size();
        EXPECT_EQ(factsOf(path).names, (std::vector<std::string>{"x", "y.z"})) << "the file written before stays";
    }
    NamingWriter throwing({});
    // The path overload catches only FileWriteError, so the subclass's exception passes through
    // writeWholeFile to here.
    EXPECT_THROW(throwing.writeImage(ramp(2, 2, 2), path, ImageFormat::OpenEXR), std::runtime_error);
    EXPECT_EQ(factsOf(path).names, (std::vector<std::string>{"x", "y.z"})) << "no partial file after an exception";
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
}

TEST(DefaultChannelNames, NameColourChannelsOrNumberThem)
{
    using Names = std::vector<std::string>;
    EXPECT_EQ(ImageWriterOpenEXR::getDefaultChannelNames(1, true), (Names{"Y"}));
    EXPECT_EQ(ImageWriterOpenEXR::getDefaultChannelNames(3, true), (Names{"R", "G", "B"}));
    EXPECT_EQ(ImageWriterOpenEXR::getDefaultChannelNames(4, true), (Names{"R", "G", "B", "A"}));
    // Two channels are numbered even when colour names are asked for, and three are numbered when
    // they are not.
    EXPECT_EQ(ImageWriterOpenEXR::getDefaultChannelNames(2, true), (Names{"C0", "C1"}));
    EXPECT_EQ(ImageWriterOpenEXR::getDefaultChannelNames(3, false), (Names{"C0", "C1", "C2"}));
}

} // namespace
} // namespace vk
