#pragma once

#include "vk/imageio/ImageWriter.h"

#include <OpenEXR/ImfForward.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vk {

// Writes a one-layer vk::Image<float> or vk::Image<half> as a scan-line
// OpenEXR file: half images as half channels, float images as float
// channels (half when forced). Other element types, several layers, an
// empty image or one wider or higher than OpenEXR can hold give false.
class ImageWriterOpenEXR : public ImageWriter
{
public:
    ImageWriterOpenEXR();
    ~ImageWriterOpenEXR() override;

    // The file is written whole (vk::writeWholeFile): a failed write leaves
    // an existing file as it was (but for the final copy in place that
    // function describes), and errorMessage() names the file and the
    // system's reason when writing failed.
    bool writeImage(const ImageBase& image, const std::filesystem::path& path, ImageFormat format) override;
    bool writeImage(const ImageBase& image, std::ostream& stream, ImageFormat format) override;

    // Called by writeImage with a header that already holds the windows,
    // the line order and the compression; adds the channels and writes the
    // pixels. The names must be unique, non-empty and one per channel.
    virtual bool writeOutput(Imf::OStream& stream, Imf::Header& header, const ImageBase& image,
                             const std::vector<std::string>& channelNames);
    // The same with getDefaultChannelNames(channels, true).
    virtual bool writeOutput(Imf::OStream& stream, Imf::Header& header, const ImageBase& image);

    // An OpenEXR compression code (Imf::Compression); ZIP by default.
    // Throws std::invalid_argument "unknown OpenEXR compression" for others.
    void setCompression(int compression);
    int getCompression() const noexcept { return compression; }

    // Y; R, G, B; R, G, B, A for one, three and four colour channels, else
    // C0, C1, ...
    static std::vector<std::string> getDefaultChannelNames(std::uint64_t channels, bool colourNames);

private:
    int compression;
};

} // namespace vk
