#include "postprocessing/ReadPieceSizing.h"

#include <algorithm>

namespace Libraries::Devices::Postprocessing {

void ReadPieceSizing::measured(std::size_t bytes, std::chrono::nanoseconds took) noexcept
{
    if (bytes == 0)
        return;
    if (took.count() <= 0) {
        size = largest;
        return;
    }
    const double fitting
        = static_cast<double>(bytes) * std::chrono::nanoseconds(aim).count() / static_cast<double>(took.count());
    const double bounded = std::clamp(fitting, static_cast<double>(smallest), static_cast<double>(largest));
    // Whole pages, as the page cache serves them.
    size = static_cast<std::size_t>(bounded) / 4096 * 4096;
}

} // namespace Libraries::Devices::Postprocessing
