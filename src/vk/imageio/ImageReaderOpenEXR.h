#pragma once

#include "vk/imageio/ImageReader.h"

#include <OpenEXR/ImfForward.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vk {

// Reads the data window of a scan-line or tiled OpenEXR file (its first
// part) into a vk::Image<float> or vk::Image<half>, channels interleaved in
// the file's channel order, except that a colour file gives R, G, B and A
// (when present) first. Without a forced type the image is half when
// every channel of the file is half, float otherwise.
class ImageReaderOpenEXR : public ImageReader
{
public:
    ImageReaderOpenEXR();
    ~ImageReaderOpenEXR() override;

    bool readFile(const std::filesystem::path& path) override;
    bool readMemory(const void* data, std::size_t size) override;
    bool isImageLinearized() const override;

    // Reads the pixels of an open file, and its channel names and
    // chromaticities. Throws on failure, also when the data window is empty
    // or needs more memory than the stream being read can fill.
    virtual std::unique_ptr<ImageBase> readInput(Imf::InputFile& file);

    // The channel names of the image read last, in the image's channel order.
    const std::vector<std::string>& getChannelNames() const noexcept { return channelNames; }

private:
    bool read(Imf::IStream& stream, std::uint64_t size);

    std::vector<std::string> channelNames;
    // The size of the stream being read, which bounds what it may allocate.
    std::uint64_t streamBytes = 0;
};

} // namespace vk
