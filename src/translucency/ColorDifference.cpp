/*
 * Measures how far apart two rows of channel values look. The constructor builds the observer
 * matrix once from the configuration's wavelengths; deltaE then multiplies spectral rows by it, or
 * takes rows of three as they are. Both results go through xyzToLab with the stored white, and the
 * CIE94 terms are formed from the two Lab values. deltaE changes no member.
 */
#include "translucency/ColorDifference.h"

#include "utils/CieLab.h"
#include "vk/color/CIETables.h"
#include "vk/color/Resampling.h"

#include <cmath>
#include <stdexcept>

namespace KELMIRO::translucency {

namespace {

constexpr auto labF = utils::cielab::f<utils::cielab::Variant::FloatSlopeInDouble>;

// Square roots below the threshold are 0: they come from differences of
// nearly equal colours, where rounding can make the radicand negative.
float rootOrZero(float sum)
{
    // The cut is on the radicand, so a root below 1e-5 comes out as exactly 0.
    return sum < 1e-10f ? 0.0f : static_cast<float>(std::sqrt(static_cast<double>(sum)));
}

} // namespace

std::array<float, 3> xyzToLab(float x, float y, float z, const std::array<float, 3>& white)
{
    const float fx = labF(x / white[0]);
    const float fy = labF(y / white[1]);
    const float fz = labF(z / white[2]);
    return {116.0f * fy - 16.0f, 500.0f * (fx - fy), 200.0f * (fy - fz)};
}

ColorDifference::ColorDifference(const SpectralConfig& config, const std::array<float, 3>& white)
    : white(white)
{
    // The matrix keeps zero columns here, so deltaE takes rows of 3 but throws for, say, 31
    // channels.
    if (config.isXYZ) {
        return;
    }
    const std::vector<float> wavelengths = config.wavelengths();
    const vk::SpectrumArray observer = vk::resampled(
        vk::getCIEXYZ_1931(),
        Eigen::Map<const Eigen::VectorXf>(wavelengths.data(), static_cast<Eigen::Index>(wavelengths.size())));
    cmf = observer.values().topRows(3);
    // After this division a spectral row of ones gives Y = 1, so the white has to be on that scale
    // too.
    const float ySum = cmf.row(1).sum();
    cmf /= ySum;
}

double ColorDifference::deltaE(const float* first, const float* second, int count) const
{
    float xyz1[3];
    float xyz2[3];
    if (count == 3) {
        for (int i = 0; i < 3; ++i) {
            xyz1[i] = first[i];
            xyz2[i] = second[i];
        }
    } else {
        if (count != cmf.cols()) {
            throw std::invalid_argument("Colour difference of " + std::to_string(count)
                                        + " channels in a configuration of " + std::to_string(cmf.cols()));
        }
        for (int r = 0; r < 3; ++r) {
            float s1 = 0.0f;
            float s2 = 0.0f;
            for (int c = 0; c < count; ++c) {
                s1 += cmf(r, c) * first[c];
                s2 += cmf(r, c) * second[c];
            }
            xyz1[r] = s1;
            xyz2[r] = s2;
        }
    }
    const std::array<float, 3> lab1 = xyzToLab(xyz1[0], xyz1[1], xyz1[2], white);
    const std::array<float, 3> lab2 = xyzToLab(xyz2[0], xyz2[1], xyz2[2], white);
    const float c1 = rootOrZero(lab1[1] * lab1[1] + lab1[2] * lab1[2]);
    const float c2 = rootOrZero(lab2[1] * lab2[1] + lab2[2] * lab2[2]);
    const float dC = c2 - c1;
    const float dL = lab2[0] - lab1[0];
    const float da = lab2[1] - lab1[1];
    const float db = lab2[2] - lab1[2];
    // The hue part is what remains of the a, b distance once chroma is removed. For (a, b) = (3,
    // 4) and (6, 8), 25 - 5 * 5 leaves 0, where rounding could dip below zero.
    const float dH = rootOrZero(da * da + db * db - dC * dC);
    // Only the first row's chroma enters the divisors, so swapping the rows can change the result.
    // With c1 = 20 they are 1.9 and 1.3.
    const float dCw = dC / (1.0f + 0.045f * c1);
    const float dHw = dH / (1.0f + 0.015f * c1);
    return rootOrZero(dCw * dCw + dL * dL + dHw * dHw);
}

} // namespace KELMIRO::translucency
