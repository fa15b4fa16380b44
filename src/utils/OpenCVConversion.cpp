/*
 * Copies a two-dimensional OpenCV matrix into a float image row by row, casting the values or
 * scaling integers to the unit range. The depth code, known only at run time, picks a typed row
 * pointer held in a variant, and a visitor runs the copy loop for that element type. The checks
 * all come before the resize, so a call they refuse leaves the destination as it was.
 */
#include "utils/OpenCVConversion.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <variant>

namespace vk::detail {

namespace {

using ConvertibleRows = std::variant<const std::uint8_t*, const std::int8_t*, const std::uint16_t*,
                                     const std::int16_t*, const std::int32_t*, const float*, const double*>;

ConvertibleRows rowOf(int elementType, const cv::Mat& source, int row)
{
    switch (elementType) {
    case CV_8U: return source.ptr<std::uint8_t>(row);
    case CV_8S: return source.ptr<std::int8_t>(row);
    case CV_16U: return source.ptr<std::uint16_t>(row);
    case CV_16S: return source.ptr<std::int16_t>(row);
    case CV_32S: return source.ptr<std::int32_t>(row);
    case CV_32F: return source.ptr<float>(row);
    case CV_64F: return source.ptr<double>(row);
    default: throw std::bad_variant_access();
    }
}

// Signed types divide by their maximum, so the minimum lands just below -1 and is clamped: -128 /
// 127 is about -1.008. 32-bit integers are divided as doubles, since a float holds only 24
// significant bits.
template <class E>
float normalised(E value)
{
    if constexpr (std::is_same_v<E, std::uint8_t>)
        return static_cast<float>(value) / 255.0f;
    else if constexpr (std::is_same_v<E, std::int8_t>)
        return std::max(static_cast<float>(value) / 127.0f, -1.0f);
    else if constexpr (std::is_same_v<E, std::uint16_t>)
        return static_cast<float>(value) / 65535.0f;
    else if constexpr (std::is_same_v<E, std::int16_t>)
        return std::max(static_cast<float>(value) / 32767.0f, -1.0f);
    else if constexpr (std::is_same_v<E, std::int32_t>)
        return static_cast<float>(std::max(static_cast<double>(value) / 2147483647.0, -1.0));
    else
        return static_cast<float>(value);
}

} // namespace

void convertFromOpenCV(int elementType, Image<float>& destination, const cv::Mat& source, int castType)
{
    if (castType != 0 && castType != 1)
        throw std::invalid_argument("invalid value cast type");
    // depth() leaves out the channel count, so a CV_8UC3 matrix matches CV_8U. A wrong type could
    // read the rows with the wrong element size.
    if (elementType != source.depth())
        throw std::invalid_argument("element type does not match the matrix");
    if (source.dims > 2)
        throw std::invalid_argument("only two-dimensional matrices become images");
    const auto width = static_cast<std::uint64_t>(source.cols);
    const auto height = static_cast<std::uint64_t>(source.rows);
    const auto channels = static_cast<std::uint64_t>(source.channels());
    // Checked before the destination changes: an unknown depth leaves it.
    if (height > 0)
        static_cast<void>(rowOf(elementType, source, 0));
    else if (elementType < CV_8U || elementType > CV_64F || elementType == CV_16F)
        throw std::bad_variant_access();
    destination.resize(width, height, 1, channels);
    const std::uint64_t count = width * channels;
    for (std::uint64_t y = 0; y < height; ++y) {
        // The image holds its rows back to back with channels interleaved; the matrix may pad its
        // rows, so each row pointer is fetched anew.
        float* out = destination.data() + y * count;
        std::visit(
            [&](auto row) {
                for (std::uint64_t i = 0; i < count; ++i)
                    out[i] = castType == 1 ? normalised(row[i]) : static_cast<float>(row[i]);
            },
            rowOf(elementType, source, static_cast<int>(y)));
    }
}

} // namespace vk::detail
