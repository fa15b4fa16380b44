/*
 * Runs convertFromOpenCV over each supported depth with both cast types and compares sizes and
 * values, then checks the refusals. The integer matrices carry the extremes of their type, where
 * scaling and clamping show.
 */
#include "utils/OpenCVConversion.h"

#include <opencv2/core.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <variant>

namespace opencv_conversion_test {

using vk::detail::convertFromOpenCV;

// Two pixels of two channels: the type's maximum, its minimum (or 0), and
// two middle values.
template <class E>
cv::Mat matrixOf(int type, E a, E b, E c, E d)
{
    // E must be the C++ type of the depth code, as ptr<E> only reinterprets the row; two pixels of
    // two channels make the four elements.
    cv::Mat m(1, 2, CV_MAKETYPE(type, 2));
    E* row = m.ptr<E>(0);
    row[0] = a;
    row[1] = b;
    row[2] = c;
    row[3] = d;
    return m;
}

TEST(ConvertFromOpenCV, EveryElementTypePlainAndNormalised)
{
    struct Case
    {
        const char* why;
        cv::Mat matrix;
        float plain[4];
        float normalised[4];
    };
    // The middle values scale to round numbers: 51 / 255 and 13107 / 65535 are 0.2. For signed
    // 8-bit values -127 reaches -1 by division, -128 only by the clamp.
    const Case cases[] = {
        {"unsigned 8-bit", matrixOf<std::uint8_t>(CV_8U, 255, 0, 51, 1), {255, 0, 51, 1}, {1, 0, 0.2f, 1.0f / 255}},
        {"signed 8-bit, -128 clamped to -1", matrixOf<std::int8_t>(CV_8S, 127, -128, -127, 0), {127, -128, -127, 0},
         {1, -1, -1, 0}},
        {"unsigned 16-bit", matrixOf<std::uint16_t>(CV_16U, 65535, 0, 13107, 1), {65535, 0, 13107, 1},
         {1, 0, 0.2f, 1.0f / 65535}},
        {"signed 16-bit", matrixOf<std::int16_t>(CV_16S, 32767, -32768, 0, -32767), {32767, -32768, 0, -32767},
         {1, -1, 0, -1}},
        {"signed 32-bit", matrixOf<std::int32_t>(CV_32S, 2147483647, -2147483647 - 1, 0, 1073741824),
         {2147483647.0f, -2147483648.0f, 0, 1073741824.0f}, {1, -1, 0, 0.5f}},
        {"float passes", matrixOf<float>(CV_32F, 1.5f, -2.0f, 0.25f, 7.0f), {1.5f, -2, 0.25f, 7}, {1.5f, -2, 0.25f, 7}},
        {"double narrowed", matrixOf<double>(CV_64F, 0.1, -3.0, 1e30, 2.0), {0.1f, -3, float(1e30), 2},
         {0.1f, -3, float(1e30), 2}},
    };
    for (const Case& c : cases) {
        for (int cast : {0, 1}) {
            // Starts with another size and channel count, so the checks below fail unless the
            // conversion resizes the image.
            vk::Image<float> image(5, 5, 1, 1);
            convertFromOpenCV(c.matrix.depth(), image, c.matrix, cast);
            ASSERT_EQ(image.width(), 2u) << c.why;
            ASSERT_EQ(image.height(), 1u) << c.why;
            ASSERT_EQ(image.channels(), 2u) << c.why;
            for (int i = 0; i < 4; ++i)
                EXPECT_FLOAT_EQ(image.data()[i], cast == 0 ? c.plain[i] : c.normalised[i]) << c.why << " " << i;
        }
    }
}

TEST(ConvertFromOpenCV, RefusesUnknownCastsTypesAndMismatchedIndices)
{
    vk::Image<float> image(1, 1, 1, 1);
    const cv::Mat bytes(2, 2, CV_8UC1, cv::Scalar(3));
    try {
        convertFromOpenCV(CV_8U, image, bytes, 2);
        ADD_FAILURE();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "invalid value cast type");
    }
    // The matrix really is CV_16F, so the depth comparison passes and the depth table refuses it.
    EXPECT_THROW(convertFromOpenCV(CV_16F, image, cv::Mat(2, 2, CV_16FC1), 0), std::bad_variant_access);
    // Here the depths differ: reading these bytes as floats would run past the end of each row.
    EXPECT_THROW(convertFromOpenCV(CV_32F, image, bytes, 0), std::invalid_argument);
    EXPECT_EQ(image.width(), 1u) << "a refused conversion leaves the image";
}

} // namespace opencv_conversion_test
