#include "utils/Quantile.h"

#include <algorithm>
#include <vector>

namespace KELMIRO::utils {

float quantile(float q, const float* first, std::size_t n, std::size_t stride)
{
    if (n == 0)
        return 0.0f;

    std::vector<float> samples(n);
    for (std::size_t i = 0; i < n; ++i)
        samples[i] = first[i * stride];

    // Written so that a NaN fraction falls to 0 instead of reaching the cast.
    if (!(q >= 0.0f))
        q = 0.0f;
    else if (q > 1.0f)
        q = 1.0f;
    const auto index = std::min(static_cast<std::size_t>(static_cast<float>(n) * q), n - 1);

    std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(index), samples.end());
    return samples[index];
}

} // namespace KELMIRO::utils
