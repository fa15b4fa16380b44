/*
 * Finds the largest or smallest element in one linear pass that both functions share, differing
 * only in the comparison and the error text.
 */
#include "vk/image/ImageExtrema.h"

#include <stdexcept>

namespace vk {

namespace {

template <class Better> float extremum(const Image<float>& image, Better better, const char* what)
{
    const float* values = image.data();
    if (values == nullptr)
        throw std::runtime_error(what);
    // A NaN in element 0 stays the result, because each comparison with it is false.
    float best = values[0];
    for (std::uint64_t i = 1, n = image.elementCount(); i < n; ++i)
        if (better(values[i], best))
            best = values[i];
    return best;
}

} // namespace

float maxValue(const Image<float>& image)
{
    return extremum(
        image, [](float a, float b) { return a > b; }, "maximum of an image without elements");
}

float minValue(const Image<float>& image)
{
    return extremum(
        image, [](float a, float b) { return a < b; }, "minimum of an image without elements");
}

} // namespace vk
