#include "vk/color/Resampling.h"

#include <algorithm>
#include <stdexcept>

namespace vk {

void resample(Spectrum& spectrum, const Eigen::VectorXf& wavelengths)
{
    const Eigen::VectorXf& from = spectrum.getWavelengths();
    const Eigen::VectorXf& values = spectrum.getValues();
    const Eigen::Index n = from.size();
    if (wavelengths.size() > 0) {
        if (n == 0)
            throw std::invalid_argument("cannot resample a spectrum without samples");
        for (Eigen::Index i = 1; i < n; ++i)
            if (!(from[i] > from[i - 1]))
                throw std::invalid_argument("spectrum wavelengths do not increase");
    }

    Eigen::VectorXf resampled(wavelengths.size());
    const float* begin = from.data();
    const float* end = begin + n;
    for (Eigen::Index i = 0; i < wavelengths.size(); ++i) {
        const float lambda = wavelengths[i];
        const Eigen::Index upper = std::upper_bound(begin, end, lambda) - begin;
        if (upper == 0) {
            resampled[i] = values[0];
        } else if (upper == n) {
            resampled[i] = values[n - 1];
        } else {
            const double t = (double(lambda) - from[upper - 1]) / (double(from[upper]) - from[upper - 1]);
            resampled[i] = static_cast<float>(values[upper - 1] + t * (double(values[upper]) - values[upper - 1]));
        }
    }
    spectrum = Spectrum(wavelengths, std::move(resampled));
}

} // namespace vk
