#include "vk/imageio/ImageReaderOpenEXR.h"

#include "vk/image/Image.h"
#include "vk/base/PositionedFileReader.h"
#include "vk/base/RegularFileReading.h"
#include "vk/imageio/ExrPositionedInput.h"
#include "vk/imageio/OpenExrDeclaredSizes.h"

#include <OpenEXR/Iex.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfIO.h>
#include <OpenEXR/ImfInputFile.h>
#include <OpenEXR/ImfStandardAttributes.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <system_error>

namespace vk {

namespace {

// An OpenEXR input stream over bytes owned by the caller.
class MemoryInputStream : public Imf::IStream
{
public:
    MemoryInputStream(const char* data, std::size_t size) : Imf::IStream("memory"), data(data), size(size) {}

    bool read(char c[], int n) override
    {
        if (n < 0 || position > size || static_cast<std::size_t>(n) > size - position)
            throw Iex::InputExc("Unexpected end of file.");
        std::memcpy(c, data + position, static_cast<std::size_t>(n));
        position += static_cast<std::size_t>(n);
        return position < size;
    }
    std::uint64_t tellg() override { return position; }
    void seekg(std::uint64_t pos) override { position = pos; }

private:
    const char* data;
    std::size_t size;
    std::uint64_t position = 0;
};

// width × height × channels × element size, refused before anything is
// allocated when it does not fit in 64 bits.
std::uint64_t checkImageSize(std::uint64_t width, std::uint64_t height, std::uint64_t channels,
                             std::uint64_t elementSize)
{
    std::uint64_t bytes = elementSize;
    for (std::uint64_t factor : {width, height, channels}) {
        if (factor != 0 && bytes > std::numeric_limits<std::uint64_t>::max() / factor)
            throw std::runtime_error("image too large");
        bytes *= factor;
    }
    return bytes;
}

// OpenEXR lists channels alphabetically, so a colour image would come back
// as B, G, R: R, G, B and then A lead when the file has R, G and B; other
// channels follow in the file's order.
std::vector<std::string> colourChannelsFirst(std::vector<std::string> names)
{
    const auto has = [&](const char* name) { return std::find(names.begin(), names.end(), name) != names.end(); };
    if (!has("R") || !has("G") || !has("B"))
        return names;
    std::vector<std::string> ordered;
    for (const char* name : {"R", "G", "B", "A"})
        if (has(name))
            ordered.emplace_back(name);
    for (const std::string& name : names)
        if (std::find(ordered.begin(), ordered.end(), name) == ordered.end())
            ordered.push_back(name);
    return ordered;
}

template <class T>
std::unique_ptr<ImageBase> readPixels(Imf::InputFile& file, const std::vector<std::string>& names, Imf::PixelType type,
                                      std::uint64_t streamBytes)
{
    const Imath::Box2i window = file.header().dataWindow();
    const std::uint64_t width = std::uint64_t(std::int64_t(window.max.x) - window.min.x + 1);
    const std::uint64_t height = std::uint64_t(std::int64_t(window.max.y) - window.min.y + 1);
    // The zeroed image is allocated before a pixel is read: it must be one
    // the stream can fill, in the file's own channel types (half read as
    // float takes twice what the file decodes to).
    std::uint64_t fileBytesPerPixel = 0;
    for (auto it = file.header().channels().begin(); it != file.header().channels().end(); ++it)
        fileBytesPerPixel += it.channel().type == Imf::HALF ? 2 : 4;
    checkImageSize(width, height, names.size(), sizeof(T));
    if (checkImageSize(width, height, 1, fileBytesPerPixel)
        > largestExrPixelBytes(streamBytes, int(file.header().compression())))
        throw std::runtime_error("the data window needs more memory than the file can fill");
    auto image = std::make_unique<Image<T>>(width, height, 1, names.size());
    if (names.empty())
        return image;
    Imf::FrameBuffer frame;
    const std::size_t xStride = sizeof(T) * names.size();
    for (std::size_t c = 0; c < names.size(); ++c)
        frame.insert(names[c],
                     Imf::Slice::Make(type, image->data() + c, window, xStride, xStride * std::size_t(width)));
    file.setFrameBuffer(frame);
    file.readPixels(window.min.y, window.max.y);
    return image;
}

} // namespace

ImageReaderOpenEXR::ImageReaderOpenEXR() = default;
ImageReaderOpenEXR::~ImageReaderOpenEXR() = default;

bool ImageReaderOpenEXR::readFile(const std::filesystem::path& path)
{
    image.reset();
    // OpenEXR reads the checked descriptor, never the path again: a FIFO
    // there, now or later, cannot hold the read, and a file put in its place
    // after the check is not read.
    std::error_code openError;
    const FileDescriptor file = openFileForReading(path, openError);
    if (!file) {
        error = openFailureText(path, openError);
        return false;
    }
    struct stat status = {};
    if (::fstat(file.get(), &status) != 0) {
        error = std::string("Cannot read the size of the file: ") + std::strerror(errno);
        return false;
    }
    const PositionedFileReader bytes(file.get(), std::uint64_t(status.st_size));
    try {
        checkExrDeclaredSizes(bytes);
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
    ExrPositionedInput stream(bytes, path.c_str());
    return read(stream, bytes.size());
}

bool ImageReaderOpenEXR::readMemory(const void* data, std::size_t size)
{
    image.reset();
    MemoryInputStream stream(static_cast<const char*>(data), size);
    try {
        checkExrDeclaredSizes(data, size);
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
    return read(stream, size);
}

bool ImageReaderOpenEXR::isImageLinearized() const
{
    // OpenEXR stores scene-linear values.
    return true;
}

bool ImageReaderOpenEXR::read(Imf::IStream& stream, std::uint64_t size)
{
    error.clear();
    limitExrExtents();
    streamBytes = size;
    try {
        Imf::InputFile file(stream);
        image = readInput(file);
        return true;
    } catch (const std::exception& e) {
        image.reset();
        error = e.what();
        return false;
    }
}

std::unique_ptr<ImageBase> ImageReaderOpenEXR::readInput(Imf::InputFile& file)
{
    const Imf::Header& header = file.header();
    const Imath::Box2i window = header.dataWindow();
    if (window.max.x < window.min.x || window.max.y < window.min.y)
        throw std::runtime_error("empty data window");

    channelNames.clear();
    bool allHalf = true;
    for (auto it = header.channels().begin(); it != header.channels().end(); ++it) {
        channelNames.push_back(it.name());
        allHalf = allHalf && it.channel().type == Imf::HALF;
    }
    channelNames = colourChannelsFirst(std::move(channelNames));
    primaries.reset();
    whitePoint.reset();
    if (Imf::hasChromaticities(header)) {
        const Imf::Chromaticities& c = Imf::chromaticities(header);
        primaries = ColorPrimaries{c.red, c.green, c.blue};
        whitePoint = c.white;
    }

    const bool asHalf = isReadingAsHalfForced() || (!isReadingAsFloatForced() && allHalf && !channelNames.empty());
    if (asHalf)
        return readPixels<half>(file, channelNames, Imf::HALF, streamBytes);
    return readPixels<float>(file, channelNames, Imf::FLOAT, streamBytes);
}

} // namespace vk
