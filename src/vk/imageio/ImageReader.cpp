/*
 * Keeps the state that concrete readers share. At most one force flag is set: turning one on
 * clears the other, while turning one off leaves the other as it is.
 */
#include "vk/imageio/ImageReader.h"

namespace vk {

ImageReader::~ImageReader() = default;

std::unique_ptr<ImageBase> ImageReader::releaseImage()
{
    // The move leaves image null, so a second call returns null.
    return std::move(image);
}

std::optional<ColorPrimaries> ImageReader::getPrimaries() const
{
    return primaries;
}

std::optional<Imath::V2f> ImageReader::getWhitePoint() const
{
    return whitePoint;
}

void ImageReader::setForceReadingAsHalf(bool force)
{
    forceHalf = force;
    if (force)
        forceFloat = false;
}

bool ImageReader::isReadingAsHalfForced() const
{
    return forceHalf;
}

void ImageReader::setForceReadingAsFloat(bool force)
{
    forceFloat = force;
    if (force)
        forceHalf = false;
}

bool ImageReader::isReadingAsFloatForced() const
{
    return forceFloat;
}

} // namespace vk
