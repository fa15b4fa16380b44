#pragma once

#include "utils/ImageHeader.h"
#include "vk/imageio/ImageReaderOpenEXR.h"
#include "vk/imageio/ImageWriterOpenEXR.h"

#include <optional>

namespace KELMIRO::utils {

// An OpenEXR reader that also keeps what the file's header says about the
// image, while header reading is on.
class ImageWithHeaderReaderOpenEXR : public vk::ImageReaderOpenEXR
{
public:
    // On: a fresh default header; off: the header is dropped.
    void setReadHeader(bool on);
    // The header of the file read last; null while header reading is off.
    ImageHeader* header() noexcept { return imageHeader ? &*imageHeader : nullptr; }

    // With header reading on, fills the header from the file: the
    // representable attributes (others are reported on standard output and
    // skipped), the pixel size from "xDensity", the adopted neutral, the
    // chromaticities, the channel names and their layers, and whether every
    // channel is half.
    std::unique_ptr<vk::ImageBase> readInput(Imf::InputFile& file) override;

private:
    std::optional<ImageHeader> imageHeader;
};

// An OpenEXR writer that writes a header's channel names and attributes
// along with the image, never replacing what the writer itself put into the
// file's header.
class ImageWithHeaderWriterOpenEXR : public vk::ImageWriterOpenEXR
{
public:
    using vk::ImageWriterOpenEXR::writeOutput;

    void setHeader(const ImageHeader& header) { imageHeader = header; }

    // Throws std::runtime_error "number of channels and names not identical"
    // when the header names another number of channels than the image has.
    bool writeOutput(Imf::OStream& stream, Imf::Header& header, const vk::ImageBase& image,
                     const std::vector<std::string>& channelNames) override;

private:
    std::optional<ImageHeader> imageHeader;
};

} // namespace KELMIRO::utils
