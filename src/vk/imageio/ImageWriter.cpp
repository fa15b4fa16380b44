/*
 * Keeps the flag that a subclass reads to store floats as halves.
 */
#include "vk/imageio/ImageWriter.h"

namespace vk {

ImageWriter::~ImageWriter() = default;

void ImageWriter::setForceWritingAsHalf(bool force)
{
    forceHalf = force;
}

bool ImageWriter::isWritingAsHalfForced() const
{
    return forceHalf;
}

} // namespace vk
