/*
 * Fills unknown pixels by repeatedly blending the known values into an estimate and smoothing the
 * result. Each pyramid stage sends the estimate down through the coarser textures and back up,
 * which carries values across wide holes in few steps; the final stage convolves at full size. All
 * stages share one estimate, so each starts from what the stage before it left. The result reaches
 * the caller by a swap at the very end.
 */
#include "utils/PyramidFill.h"

#include "utils/PyramidFilters.h"
#include "vk/image/ImageView.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace KELMIRO::utils {

namespace {

// The kernel scaled to a sum of 1, the sum taken in double.
Texture<float> normalised(const Texture<float>& kernel)
{
    const vk::ImageView<double, float> view(kernel);
    double sum = 0.0;
    for (std::uint64_t i = 0; i < kernel.elementCount(); ++i)
        sum += view[i];
    Texture<float> result(kernel);
    // The weights must not sum to 0, as the scale is the reciprocal of the sum; [1, 2, 1] gives
    // 0.25.
    const float scale = 1.0f / static_cast<float>(sum);
    for (std::uint64_t i = 0; i < result.elementCount(); ++i)
        result.data()[i] *= scale;
    return result;
}

// estimate = confidence × values + (1 - confidence) × estimate, per pixel.
void blendKnown(const Texture<float>& values, const Texture<float>& confidence, Texture<float>& estimate)
{
    const std::uint64_t channels = estimate.channels();
    for (std::uint64_t y = 0; y < estimate.height(); ++y) {
        for (std::uint64_t x = 0; x < estimate.width(); ++x) {
            // A confidence of 0 does not hide a NaN or infinity in values, because 0 times either
            // is NaN; hole pixels need finite filler.
            const float b = confidence(x, y, 0, 0);
            const float* v = &values(x, y, 0, 0);
            float* e = &estimate(x, y, 0, 0);
            for (std::uint64_t c = 0; c < channels; ++c)
                e[c] = b * v[c] + (1.0f - b) * e[c];
        }
    }
}

// Taken over all channels, so one unsettled channel keeps the others iterating. A NaN difference
// is passed over, since std::max keeps its first argument when the comparison is false.
float largestChange(const Texture<float>& before, const Texture<float>& after)
{
    float change = 0.0f;
    for (std::uint64_t i = 0; i < after.elementCount(); ++i)
        change = std::max(change, std::fabs(before.data()[i] - after.data()[i]));
    return change;
}

// Repeats one refinement step until the change settles below the tolerance,
// grows (the estimate got worse), or the iteration limit is reached.
template <class Step>
void iterate(Texture<float>& estimate, float tolerance, int maxIterations, Step step)
{
    float previous = 1e20f;
    for (int iteration = 0; iteration < maxIterations;) {
        const Texture<float> before(estimate);
        step();
        const float change = largestChange(before, estimate);
        // The step that grew is not undone: the estimate keeps its result and only the repetition
        // ends.
        if (change > previous)
            break;
        ++iteration;
        previous = change;
        if (change <= tolerance)
            break;
    }
}

} // namespace

void pyramidFill(const Texture<float>& values, Texture<float>& output, const Texture<float>& confidence,
                 const Texture<float>& kernel, int levels, float tolerance, int flags, int maxIterations)
{
    if (confidence.width() != values.width() || confidence.height() != values.height())
        throw std::invalid_argument("confidence texture does not match the values");
    const Texture<float> unitKernel = normalised(kernel);

    Texture<float> estimate(values.width(), values.height(), 1, values.channels());
    estimate.fill(1.0f);
    std::vector<Texture<float>> pyramid;
    // Sizes stop shrinking at 1, so a width of 4 with three levels gives 2, 1, 1. A negative level
    // count gives no pyramid.
    for (std::uint64_t w = values.width(), h = values.height(), level = 0;
         !estimate.isEmpty() && level < static_cast<std::uint64_t>(std::max(levels, 0)); ++level) {
        w = pyramidLevelSize(w);
        h = pyramidLevelSize(h);
        pyramid.emplace_back(w, h, 1, values.channels());
    }

    // A tolerance that adding 1 does not change can never be reached.
    const bool canSettle = tolerance + 1.0f > tolerance;
    if (canSettle && !estimate.isEmpty()) {
        // With no levels this loop is skipped, so pyramid[0] is not touched.
        for (std::size_t used = pyramid.size(); used >= 1; --used) {
            iterate(estimate, tolerance, maxIterations, [&] {
                blendKnown(values, confidence, estimate);
                downSample(estimate, pyramid[0], unitKernel, flags);
                for (std::size_t level = 1; level < used; ++level)
                    downSample(pyramid[level - 1], pyramid[level], unitKernel, flags);
                // Going up uses the raw kernel because upSample divides by the weights it used;
                // downSample and convolve take plain sums and need the normalised one.
                for (std::size_t level = used - 1; level >= 1; --level)
                    upSample(pyramid[level], pyramid[level - 1], kernel, flags);
                upSample(pyramid[0], estimate, kernel, flags);
            });
        }
        iterate(estimate, tolerance, maxIterations, [&] {
            blendKnown(values, confidence, estimate);
            estimate = convolve(estimate, unitKernel, flags);
        });
    }
    // Swapping last keeps output unchanged if anything above throws.
    output.swap(estimate);
}

} // namespace KELMIRO::utils
