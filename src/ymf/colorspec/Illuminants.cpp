/*
 * Answers with the white point or the spectrum of a predefined illuminant, both found through one
 * table indexed by the illuminant's enumeration entry. Equal energy is built here as a constant,
 * while the other spectra come from the colour library and are resampled on request. An illuminant
 * outside the table gives an empty result from findIlluminantWhitePoint and an exception from the
 * other two functions.
 */
#include "ymf/colorspec/Illuminants.h"

#include "vk/base/StringConversions.h"
#include "vk/color/CIETables.h"
#include "vk/color/Resampling.h"

#include <array>
#include <stdexcept>
#include <string>

namespace ymf::resource {

namespace {

constexpr std::size_t predefinedCount = std::size(CIEIlluminantBase::names);

// By illuminant index.
struct IlluminantData
{
    float x;
    float y;
    int library; // the colour library's illuminant number; -1 for "E", which is built here
};

// Rows are found by position alone, so they must keep the order of CIEIlluminantBase::names; a row
// out of place would give an illuminant another one's data.
constexpr std::array<IlluminantData, predefinedCount> illuminants{{
    {0.4476f, 0.4074f, static_cast<int>(vk::CIEIlluminant::A)},
    {0.3457f, 0.3585f, static_cast<int>(vk::CIEIlluminant::D50)},
    {0.3324f, 0.3474f, static_cast<int>(vk::CIEIlluminant::D55)},
    {0.3127f, 0.3290f, static_cast<int>(vk::CIEIlluminant::D65)},
    {0.2990f, 0.3149f, static_cast<int>(vk::CIEIlluminant::D75)},
    {1.0f / 3.0f, 1.0f / 3.0f, -1},
    {0.3131f, 0.3373f, static_cast<int>(vk::CIEIlluminant::F1)},
    {0.3721f, 0.3753f, static_cast<int>(vk::CIEIlluminant::F2)},
    {0.4402f, 0.4033f, static_cast<int>(vk::CIEIlluminant::F4)},
    {0.3129f, 0.3293f, static_cast<int>(vk::CIEIlluminant::F7)},
    {0.3459f, 0.3588f, static_cast<int>(vk::CIEIlluminant::F8)},
    {0.3805f, 0.3771f, static_cast<int>(vk::CIEIlluminant::F11)},
    {0.4370f, 0.4044f, static_cast<int>(vk::CIEIlluminant::F12)},
}};

// Gives null for an unset illuminant and for one added at run time, whose index lies past the end
// of the table: 13 rows cover indices 0 to 12.
const IlluminantData* dataOf(const CIEIlluminant& illuminant)
{
    const vk::SmartEnumEntry* entry = illuminant.entry();
    if (entry == nullptr || entry->index < 0 || static_cast<std::size_t>(entry->index) >= predefinedCount)
        return nullptr;
    return &illuminants[static_cast<std::size_t>(entry->index)];
}

// Characters outside ASCII become '?', so the message stays plain text.
[[noreturn]] void throwUnknown(const CIEIlluminant& illuminant)
{
    throw std::runtime_error("Unknown illuminant " + vk::to_plain_ascii_string(illuminant.wstring(), '?'));
}

} // namespace

std::optional<vk::Chromaticity> findIlluminantWhitePoint(const CIEIlluminant& illuminant)
{
    const IlluminantData* data = dataOf(illuminant);
    if (data == nullptr)
        return std::nullopt;
    return vk::Chromaticity(data->x, data->y);
}

vk::Chromaticity illuminantWhitePoint(const CIEIlluminant& illuminant)
{
    const auto whitePoint = findIlluminantWhitePoint(illuminant);
    if (!whitePoint)
        throwUnknown(illuminant);
    return *whitePoint;
}

void illuminantSpectrum(const CIEIlluminant& illuminant, const Eigen::VectorXf& wavelengths, vk::Spectrum& spectrum)
{
    const IlluminantData* data = dataOf(illuminant);
    // Throws before `spectrum` is written, so the caller's old contents survive.
    if (data == nullptr)
        throwUnknown(illuminant);

    if (data->library < 0) {
        Eigen::VectorXf at = wavelengths;
        if (at.size() == 0) {
            // Two samples are enough to describe a constant over the whole range.
            at.resize(2);
            at << 360.0f, 830.0f;
        }
        // The count is read first because `at` is moved from in the next statement.
        const Eigen::Index count = at.size();
        spectrum = vk::Spectrum(std::move(at), Eigen::VectorXf::Ones(count));
        return;
    }
    spectrum = vk::getCIEIlluminantSpectrum(static_cast<vk::CIEIlluminant>(data->library));
    if (wavelengths.size() > 0)
        vk::resample(spectrum, wavelengths);
}

} // namespace ymf::resource
