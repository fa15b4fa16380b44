#pragma once

#include "utils/ImageHeader.h"
#include "vk/image/Image.h"

#include <string>

namespace KELMIRO::utils {

// Reads a float image; every file is read as float, and with a header
// pointer the file's header comes along. Throws std::runtime_error naming
// the path when the file is missing, truncated, corrupt or too large; the
// target and the header are then untouched.
bool loadOpenEXR(const std::wstring& path, vk::Image<float>& target, ImageHeader* header);
// With header.storeAsHalf the elements are stored as half floats.
bool saveOpenEXR(const std::wstring& path, const vk::Image<float>& image, const ImageHeader& header, bool compress);
// Writes one-layer float or half images (ZIP-compressed or not) with the
// header's channel names and attributes, whole (vk::writeWholeFile); false
// for other element types and what the writer refuses. A file that cannot be
// written throws vk::FileWriteError naming it and the system's reason;
// failures leave an existing file as it was. Throws std::runtime_error "Saving 3D
// textures using OpenEXR is not supported yet" for several layers and
// "number of channels and names not identical" when the header names
// another number of channels.
bool writeOpenEXR(const std::wstring& path, const vk::ImageBase& image, const ImageHeader& header, bool compress);

} // namespace KELMIRO::utils
