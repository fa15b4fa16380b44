/*
 * Encodes a float or half image as an OpenEXR file. Control runs from the path overload of
 * writeImage, which wraps the stream overload in writeWholeFile, to that overload's format and
 * size checks, then through the virtual writeOutput pair, which chooses channel names and encodes.
 * Each refusal puts its reason in the inherited `error` and returns false. A subclass can override
 * writeOutput to change the names and still use the encoding here.
 */
#include "vk/imageio/ImageWriterOpenEXR.h"

#include "vk/filewriting/WholeFileWriting.h"
#include "vk/image/Image.h"

#include <OpenEXR/Iex.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfCompression.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfIO.h>
#include <OpenEXR/ImfOutputFile.h>

#include <limits>
#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>

namespace vk {

namespace {

// An OpenEXR output stream over a standard stream owned by the caller.
class StandardOutputStream : public Imf::OStream
{
public:
    // The base class takes a name that OpenEXR quotes in its messages; no file name is known here.
    explicit StandardOutputStream(std::ostream& stream) : Imf::OStream("stream"), stream(stream) {}

    void write(const char c[], int n) override
    {
        stream.write(c, n);
        check();
    }
    std::uint64_t tellp() override { return static_cast<std::uint64_t>(stream.tellp()); }
    void seekp(std::uint64_t pos) override
    {
        stream.seekp(static_cast<std::streamoff>(pos));
        check();
    }

private:
    // OpenEXR learns of a failed stream by exception. The throw leaves the encoding and ends in
    // the catch of writeOutput, which turns it into `error` and false.
    void check()
    {
        if (!stream)
            throw Iex::IoExc("cannot write the image stream");
    }

    std::ostream& stream;
};

// Describes interleaved pixels to OpenEXR, one slice per name, each starting one element after the
// last. Three half channels and a width of 4 give an x stride of 6 bytes and a row stride of 24.
// Slice::Make shifts the base so that window.min falls on the first element, whatever the window's
// origin.
template <class T>
void insertSlices(Imf::FrameBuffer& frame, const Image<T>& image, Imf::PixelType type, const Imath::Box2i& window,
                  const std::vector<std::string>& names)
{
    const std::size_t xStride = sizeof(T) * names.size();
    for (std::size_t c = 0; c < names.size(); ++c)
        frame.insert(names[c], Imf::Slice::Make(type, image.data() + c, window, xStride,
                                                xStride * static_cast<std::size_t>(image.width())));
}

} // namespace

ImageWriterOpenEXR::ImageWriterOpenEXR() : compression(Imf::ZIP_COMPRESSION) {}
ImageWriterOpenEXR::~ImageWriterOpenEXR() = default;

void ImageWriterOpenEXR::setCompression(int value)
{
    // The range is checked here because writeImage later casts the number to the enum unchecked.
    if (value < 0 || value >= Imf::NUM_COMPRESSION_METHODS)
        throw std::invalid_argument("unknown OpenEXR compression");
    compression = value;
}

std::vector<std::string> ImageWriterOpenEXR::getDefaultChannelNames(std::uint64_t channels, bool colourNames)
{
    if (colourNames && channels == 1)
        return {"Y"};
    if (colourNames && channels == 3)
        return {"R", "G", "B"};
    if (colourNames && channels == 4)
        return {"R", "G", "B", "A"};
    std::vector<std::string> names;
    // Two colour channels also come here, as C0 and C1.
    for (std::uint64_t c = 0; c < channels; ++c)
        names.push_back(std::string(1, 'C').append(std::to_string(c)));
    return names;
}

bool ImageWriterOpenEXR::writeImage(const ImageBase& image, const std::filesystem::path& path, ImageFormat format)
{
    // A refusal leaves the file unwritten with its reason in `error` already.
    try {
        return writeWholeFile(path, [&](std::ostream& out) { return writeImage(image, out, format); });
    } catch (const FileWriteError& failed) {
        // When the disk fills, the stream overload has already set a general text; this one names
        // the file and the cause.
        error = failed.what();
        return false;
    }
}

bool ImageWriterOpenEXR::writeImage(const ImageBase& image, std::ostream& stream, ImageFormat format)
{
    // A message from an earlier write must not outlive a later success.
    error.clear();
    if (format != ImageFormat::OpenEXR) {
        error = "unsupported image format";
        return false;
    }
    // The header takes int sizes, so larger ones are refused before the narrowing casts below.
    const std::uint64_t limit = static_cast<std::uint64_t>(std::numeric_limits<int>::max());
    if (image.width() == 0 || image.height() == 0 || image.width() > limit || image.height() > limit
        || image.depth() != 1) {
        error = "image size not writable as OpenEXR";
        return false;
    }
    Imf::Header header(static_cast<int>(image.width()), static_cast<int>(image.height()));
    header.compression() = static_cast<Imf::Compression>(compression);
    StandardOutputStream out(stream);
    // OpenEXR writes the line offsets while the file is closed and swallows
    // errors there, so the stream state is checked afterwards as well.
    if (!writeOutput(out, header, image))
        return false;
    if (stream.fail()) {
        error = "cannot write the image stream";
        return false;
    }
    return true;
}

bool ImageWriterOpenEXR::writeOutput(Imf::OStream& stream, Imf::Header& header, const ImageBase& image)
{
    return writeOutput(stream, header, image, getDefaultChannelNames(image.channels(), true));
}

bool ImageWriterOpenEXR::writeOutput(Imf::OStream& stream, Imf::Header& header, const ImageBase& image,
                                     const std::vector<std::string>& channelNames)
{
    // At most one pointer is set, by the image's element type; an Image<int> sets neither.
    const auto* floats = dynamic_cast<const Image<float>*>(&image);
    const auto* halves = dynamic_cast<const Image<half>*>(&image);
    if (!floats && !halves) {
        error = "only float and half images are written as OpenEXR";
        return false;
    }
    // Equal names would write one channel over another.
    const std::set<std::string> unique(channelNames.begin(), channelNames.end());
    if (channelNames.size() != image.channels() || unique.size() != channelNames.size() || unique.count("")) {
        error = "the channel names do not name each channel once";
        return false;
    }
    const Imath::Box2i window = header.dataWindow();
    // The window's max is inclusive: a width of 3 spans 0 to 2. The 64-bit sums cannot overflow
    // for extreme corners.
    if (std::int64_t(window.max.x) - window.min.x + 1 != std::int64_t(image.width())
        || std::int64_t(window.max.y) - window.min.y + 1 != std::int64_t(image.height())) {
        error = "the data window does not match the image";
        return false;
    }
    try {
        // OpenEXR writes only from a frame buffer of the file's pixel type.
        std::optional<Image<half>> converted;
        // The slices point into `converted`, so it is declared outside this block and lives until
        // the pixels are written. From here on a set `halves` decides both file type and slices.
        if (floats && isWritingAsHalfForced()) {
            converted.emplace(*floats);
            halves = &*converted;
        }
        const Imf::PixelType fileType = halves ? Imf::HALF : Imf::FLOAT;
        // Drops channels the header may already hold; OpenEXR would fill those without a slice
        // with zeros.
        header.channels() = Imf::ChannelList();
        for (const std::string& name : channelNames)
            header.channels().insert(name, Imf::Channel(fileType));
        Imf::FrameBuffer frame;
        if (halves)
            insertSlices(frame, *halves, Imf::HALF, window, channelNames);
        else
            insertSlices(frame, *floats, Imf::FLOAT, window, channelNames);
        // The file is closed at the end of this try block, before `frame` and `converted` are
        // destroyed.
        Imf::OutputFile file(stream, header);
        file.setFrameBuffer(frame);
        file.writePixels(static_cast<int>(image.height()));
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
    return true;
}

} // namespace vk
