/*
 * Counts floats into equal-width bins and dumps the result as text. reset fixes the range and
 * derives the bin widths that add and write use, so it has to come before add. Counts accumulate
 * over successive add calls until clear or reset zeroes them.
 */
#include "utils/Histogram.h"

#include "vk/base/Utf8Path.h"
#include "vk/filewriting/WholeFileWriting.h"

#include <algorithm>
#include <cmath>
#include <locale>
#include <ostream>

namespace KELMIRO::utils {

void Histogram::reset(std::size_t binCount, float minimum, float maximum)
{
    m_minimum = minimum;
    m_maximum = maximum;
    m_range = maximum - minimum;
    m_binWidth = m_range / static_cast<float>(binCount);
    // Stored so that add multiplies for each value instead of dividing.
    m_inverseBinWidth = 1.0f / m_binWidth;
    m_bins.assign(binCount, 0);
}

void Histogram::add(const float* values, std::size_t count, std::size_t stride)
{
    if (m_bins.empty())
        throw std::logic_error("histogram has no bins; reset it before adding values");

    const std::size_t last = m_bins.size() - 1;
    for (std::size_t i = 0; i < count; ++i) {
        const float value = values[i * stride];
        // The negated form also skips NaN, for which both comparisons are false.
        if (!(m_minimum <= value && value <= m_maximum))
            continue;
        // With 10 bins over 0 to 5, the value 1.3 gives floor(2.6) = 2, while 5 gives 10 and falls
        // back to bin 9.
        const float position = std::floor((value - m_minimum) * m_inverseBinWidth);
        // An empty range makes the position NaN (0 * inf); such values, like
        // the maximum itself, go to the last bin rather than through an
        // undefined float-to-integer cast.
        const std::size_t bin = position >= 0.0f && position < static_cast<float>(last)
            ? static_cast<std::size_t>(position)
            : last;
        ++m_bins[bin];
    }
}

void Histogram::clear()
{
    std::fill(m_bins.begin(), m_bins.end(), 0);
}

void Histogram::write(const std::wstring& path) const
{
    vk::writeWholeFile(vk::utf8Path(path), [this](std::ostream& out) {
        // Set before the first number, so that a global locale cannot change the decimal point or
        // group digits.
        out.imbue(std::locale::classic());
        out << m_minimum << '\n' << m_maximum << '\n' << m_bins.size() << '\n';
        for (std::size_t i = 0; i < m_bins.size(); ++i) {
            const float centre = (static_cast<float>(i) + 0.5f) * m_binWidth + m_minimum;
            out << centre << ' ' << m_bins[i] << '\n';
        }
    });
}

} // namespace KELMIRO::utils
