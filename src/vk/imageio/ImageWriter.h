#pragma once

#include "vk/image/ImageBase.h"

#include <filesystem>
#include <iosfwd>
#include <string>

namespace vk {

// File formats by the image library's numbering; only OpenEXR is written.
enum class ImageFormat : int {
    OpenEXR = 4,
};

// Writes one image to a file or a stream in a given format. A failed write
// returns false and says why in errorMessage().
class ImageWriter
{
public:
    virtual ~ImageWriter();

    virtual bool writeImage(const ImageBase& image, const std::filesystem::path& path, ImageFormat format) = 0;
    virtual bool writeImage(const ImageBase& image, std::ostream& stream, ImageFormat format) = 0;
    // Stores float images as half floats.
    virtual void setForceWritingAsHalf(bool force);
    virtual bool isWritingAsHalfForced() const;

    const std::string& errorMessage() const noexcept { return error; }

protected:
    ImageWriter() = default;
    ImageWriter(const ImageWriter&) = delete;
    ImageWriter& operator=(const ImageWriter&) = delete;

    std::string error;

private:
    bool forceHalf = false;
};

} // namespace vk
