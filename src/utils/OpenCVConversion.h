#pragma once

#include "vk/image/Image.h"

namespace cv {
class Mat;
}

namespace vk::detail {

// Copies an OpenCV matrix (rows x cols, its channels as image channels)
// into a float image of the same size. elementType is the matrix's OpenCV
// depth (CV_8U .. CV_64F) and must be that of the matrix. castType 0 copies
// the values, 1 normalises integers to [0, 1] (unsigned) or [-1, 1]
// (signed); floats pass unchanged and doubles are narrowed either way.
// Throws std::invalid_argument "invalid value cast type" for another cast
// type and std::bad_variant_access for a depth outside the table (16-bit
// float among them).
void convertFromOpenCV(int elementType, Image<float>& destination, const cv::Mat& source, int castType);

} // namespace vk::detail
