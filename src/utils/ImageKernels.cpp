/*
 * Builds normalised Gaussian kernels and copies single channels between float images. Both
 * functions write into an image the caller owns and check their arguments before changing it.
 */
#include "utils/ImageKernels.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace KELMIRO::utils {

vk::Image<float>& makeGaussianKernel(std::uint64_t size, vk::Image<float>& kernel, double sigma)
{
    // The centre h = size / 2 divides the coordinates; below 2 it would be 0.
    if (size < 2)
        throw std::invalid_argument("Gaussian kernel size must be at least 2, not " + std::to_string(size));
    // An odd size gives the kernel a centre pixel, at (h, h).
    if (size % 2 == 0)
        ++size;
    if (kernel.width() != size || kernel.height() != size || kernel.depth() != 1 || kernel.channels() != 1)
        kernel.resize(size, size, 1, 1);
    // Size 5 gives (2 - 1) * 0.3 + 0.8 = 1.1, in the same normalised units as a sigma passed in.
    if (sigma <= 0.0)
        sigma = static_cast<float>(size / 2 - 1) * 0.3f + 0.8f;

    const std::uint64_t h = size / 2;
    const double a = 2.0 * sigma * sigma;
    // This factor cancels in the final scaling, so the shape depends on sigma alone.
    const double norm = 1.0 / std::sqrt(3.14159265358979323846 * a);
    double sum = 0.0;
    for (std::uint64_t i = 0; i < size; ++i)
        for (std::uint64_t j = 0; j < size; ++j) {
            // Both operands are converted before subtracting, as unsigned 0 - 2 would wrap. For h
            // = 2, column 0 gives -1 and column 4 gives 1.
            const double u = (static_cast<double>(j) - static_cast<double>(h)) / static_cast<double>(h);
            const double v = (static_cast<double>(i) - static_cast<double>(h)) / static_cast<double>(h);
            const float value = static_cast<float>(norm * std::exp(-(u * u + v * v) / a));
            kernel(j, i, 0, 0) = value;
            sum += value;
        }
    const float scale = static_cast<float>(1.0 / sum);
    float* values = kernel.data();
    for (std::uint64_t k = 0; k < size * size; ++k)
        values[k] *= scale;
    return kernel;
}

void copyImageChannel(vk::Image<float>& target, std::uint64_t targetChannel, std::uint64_t sourceChannel,
                      const vk::Image<float>& source)
{
    // Only the totals must match, so a 2 × 2 source can fill a 4 × 1 target in storage order.
    const std::uint64_t pixels = target.width() * target.height() * target.depth();
    if (pixels != source.width() * source.height() * source.depth())
        throw std::invalid_argument("copyImageChannel: the images have different pixel counts");
    // There is nothing to write, and ct - 1 below would wrap if ct were 0.
    if (target.isEmpty())
        return;
    const std::uint64_t ct = target.channels();
    const std::uint64_t cs = source.channels();
    targetChannel = std::min(targetChannel, ct - 1);
    sourceChannel = std::min(sourceChannel, cs - 1);
    float* t = target.data();
    const float* s = source.data();
    // Channels of a pixel lie side by side: with ct = 2, channel 1 of pixel 3 is element 7.
    for (std::uint64_t k = 0; k < pixels; ++k)
        t[k * ct + targetChannel] = s[k * cs + sourceChannel];
}

} // namespace KELMIRO::utils
