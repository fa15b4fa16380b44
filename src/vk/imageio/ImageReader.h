#pragma once

#include "vk/image/ImageBase.h"

#include <Imath/ImathVec.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace vk {

// Red, green and blue primaries as CIE xy chromaticities.
struct ColorPrimaries
{
    Imath::V2f red;
    Imath::V2f green;
    Imath::V2f blue;
};

// Reads one image from a file or from memory and keeps it until it is
// released. A failed read keeps no image and says why in errorMessage().
class ImageReader
{
public:
    virtual ~ImageReader();

    virtual bool readFile(const std::filesystem::path& path) = 0;
    virtual bool readMemory(const void* data, std::size_t size) = 0;
    // The image read last, handed to the caller; null when there is none.
    virtual std::unique_ptr<ImageBase> releaseImage();
    // Whether the pixel values are linear (not gamma encoded).
    virtual bool isImageLinearized() const = 0;
    // What the file said about its colour space; empty when it said nothing.
    virtual std::optional<ColorPrimaries> getPrimaries() const;
    virtual std::optional<Imath::V2f> getWhitePoint() const;
    // Forcing one element type switches the other one off; with neither,
    // the reader keeps the file's type where it can.
    virtual void setForceReadingAsHalf(bool force);
    virtual bool isReadingAsHalfForced() const;
    virtual void setForceReadingAsFloat(bool force);
    virtual bool isReadingAsFloatForced() const;

    const std::string& errorMessage() const noexcept { return error; }

protected:
    ImageReader() = default;
    ImageReader(const ImageReader&) = delete;
    ImageReader& operator=(const ImageReader&) = delete;

    std::unique_ptr<ImageBase> image;
    std::string error;
    std::optional<ColorPrimaries> primaries;
    std::optional<Imath::V2f> whitePoint;

private:
    bool forceHalf = false;
    bool forceFloat = false;
};

} // namespace vk
