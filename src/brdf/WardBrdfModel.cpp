/*
 * Holds the roughness limits of the Ward lobe and turns per-texel covariance parameters into a
 * description by principal axes. One semantic yields two roughnesses per texel, the other the
 * direction of the axis, as an angle or as cosine and sine. Both read the lobe image through the
 * same clamping, so the results describe the lobe that is evaluated. A missing output, another
 * semantic or a wrong input size returns false before the output is resized.
 */
#include "brdf/detail/WardBrdfModelImpl.h"

namespace KELMIRO::brdf {

// Single-precision values in double storage, as the fitting code reads them.
const double WardRoughnessBounds::minimum[3] = {0.003f, 0.095f, 0.003f};
const double WardRoughnessBounds::maximum[3] = {0.6f, 0.35f, 0.6f};

namespace {

bool hasSize(const vk::Image<float>& image, std::uint64_t width, std::uint64_t height, std::uint64_t depth,
             std::uint64_t channels)
{
    // Compares every dimension and not the texel count: a 3x1x1 image does not pass as 1x3x1.
    return image.width() == width && image.height() == height && image.depth() == depth &&
           image.channels() == channels;
}

// The covariance of texel i, clamped as the lobe evaluates it; (1, 1, 1)
// unclamped without a lobe image.
WardCovariance texelCovariance(const vk::Image<float>* lobes, std::uint64_t i)
{
    if (!lobes)
        return WardCovariance{1.0f, 1.0f, 1.0f};
    const float* p = lobes->data() + 3 * i;
    return clampCovarianceParameters(p[0], p[1], p[2]);
}

// Below this the principal axis is taken as the second tangent axis.
constexpr float axisEpsilon = 5.9604645e-8f;

} // namespace

bool convertCovarianceParameterImage(int targetSystem, int semantic, vk::Image<float>* outImage,
                                     std::uint64_t width, std::uint64_t height, std::uint64_t depth,
                                     const vk::Image<float>* source, const vk::Image<float>* auxiliary)
{
    if (!outImage)
        return false;
    const std::uint64_t texels = width * height * depth;

    if (semantic == static_cast<int>(ymf::ResourceSemantic::Lobes)) {
        if (source && !hasSize(*source, width, height, depth, 3))
            return false;
        outImage->resize(width, height, depth, 2);
        float* out = outImage->data();
        // The roughnesses along the principal axes of the covariance, larger first.
        for (std::uint64_t i = 0; i < texels; ++i) {
            const WardCovariance c = texelCovariance(source, i);
            const float d = c.sxx - c.syy;
            // m is the gap between the two eigenvalues, which are (sxx + syy + m) / 2 and (sxx +
            // syy - m) / 2. Roughnesses 0.3 and 0.1 without correlation give d = m = 0.08 and so
            // 0.3 and 0.1 again.
            const float m = std::sqrt(d * d + 4.0f * c.r * c.r);
            out[2 * i] = std::sqrt((c.sxx + c.syy + m) / 2.0f);
            // Rounding can push the smaller eigenvalue just below zero; the maximum keeps the root
            // from becoming NaN.
            out[2 * i + 1] = std::sqrt(std::max(0.0f, (c.sxx + c.syy - m) / 2.0f));
        }
        return true;
    }

    if (semantic == static_cast<int>(ymf::ResourceSemantic::AnisotropicRotation)) {
        // The inputs change roles here: source is the rotation and auxiliary the lobe image.
        // Either may be null.
        const vk::Image<float>* rotation = source;
        const vk::Image<float>* lobes = auxiliary;
        if ((rotation && !hasSize(*rotation, width, height, depth, 1)) ||
            (lobes && !hasSize(*lobes, width, height, depth, 3)))
            return false;
        const bool glsl = targetSystem == ID_KELMIRO_GLSL;
        outImage->resize(width, height, depth, glsl ? 2 : 1);
        float* out = outImage->data();
        for (std::uint64_t i = 0; i < texels; ++i) {
            const WardCovariance c = texelCovariance(lobes, i);
            const float d = c.sxx - c.syy;
            const float m = std::sqrt(d * d + 4.0f * c.r * c.r);
            // Since m >= |d|, x is not negative. It vanishes when r = 0 and sxx <= syy, where
            // atan2 would have no direction to work with.
            const float x = d + m;
            const float y = -2.0f * c.r;
            const float axis = x > axisEpsilon ? std::atan2(y, x) : 1.5707964f;
            if (glsl) {
                if (rotation) {
                    const float theta = rotation->data()[i] + axis;
                    out[2 * i] = std::cos(theta);
                    out[2 * i + 1] = std::sin(theta);
                } else if (x > axisEpsilon) {
                    const float length = std::sqrt(x * x + y * y);
                    out[2 * i] = x / length;
                    out[2 * i + 1] = y / length;
                } else {
                    out[2 * i] = 0.0f;
                    out[2 * i + 1] = 1.0f;
                }
            } else {
                // The angle folded into (-pi/2, pi/2].
                const float theta = axis + (rotation ? rotation->data()[i] : 0.0f);
                // fmod keeps the sign of its first argument, so t lies in (-pi, pi) and the next
                // line needs both cases. An angle of -2 gives t = -0.429 and ends at 1.142, which
                // is -2 + pi.
                const float t = std::fmod(theta + 1.5707964f, 3.1415927f);
                out[i] = t > 0.0f ? t - 1.5707964f : t + 1.5707964f;
            }
        }
        return true;
    }
    return false;
}

} // namespace KELMIRO::brdf
