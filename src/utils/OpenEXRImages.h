#pragma once

#include "utils/ImageHeader.h"
#include "vk/image/Image.h"

#include <string>

namespace KELMIRO::utils {

// Reads a float image; every file is read as float. Throws std::runtime_error
// naming the path when the file is missing, truncated, corrupt or too large.
bool loadOpenEXR(const std::wstring& path, vk::Image<float>& target, ImageHeader* header);
bool saveOpenEXR(const std::wstring& path, const vk::Image<float>& image, const ImageHeader& header, bool compress);
// Writes float or half images; false for other element types.
bool writeOpenEXR(const std::wstring& path, const vk::ImageBase& image, const ImageHeader& header, bool compress);

} // namespace KELMIRO::utils
