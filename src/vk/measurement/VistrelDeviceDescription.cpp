/*
 * Describes a Vistrel instrument and finds its type in free model text.
 */
#include "vk/measurement/VistrelDeviceDescription.h"

#include <regex>

namespace vk::measurement {

// The base is initialised first and copies type; only then may the member move from it.
VistrelDeviceDescription::VistrelDeviceDescription(InstrumentType type, std::wstring serialNumber)
    : MultiAngleDeviceDescription(L"Vemko", type, std::move(serialNumber)), type(std::move(type))
{
}

VistrelDeviceDescription::~VistrelDeviceDescription() = default;

std::optional<VistrelDeviceDescription::InstrumentType> VistrelDeviceDescription::guessInstrumentType(
    const std::wstring& model)
{
    // The optional group backtracks: "Vistrel Process" still matches, but without "Pro", and gives
    // "Vistrel". "Vistrel2" does not match.
    static const std::wregex pattern(L"(?:^|[^A-Za-z0-9])Vistrel(\\s+Pro)?(?:$|[^A-Za-z0-9])",
                                     std::regex_constants::ECMAScript | std::regex_constants::icase);
    std::wsmatch match;
    if (!std::regex_search(model, match, pattern))
        return std::nullopt;
    return match[1].matched ? L"Vistrel Pro" : L"Vistrel";
}

} // namespace vk::measurement
