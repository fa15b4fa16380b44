/*
 * Tells running out of memory from other errors by the dynamic type and, for OpenCV, by the code.
 */
#include "utils/OutOfMemoryError.h"

#include <opencv2/core.hpp>

namespace KELMIRO::utils {

bool isOutOfMemory(const std::exception& error) noexcept
{
    if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr)
        return true;
    const auto* openCV = dynamic_cast<const cv::Exception*>(&error);
    return openCV != nullptr && openCV->code == cv::Error::StsNoMem;
}

} // namespace KELMIRO::utils
