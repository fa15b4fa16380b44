/*
 * Turns a text of comma-separated names into a trichromatic colour space and holds three constant
 * spaces. The parser offers each trimmed piece to the primaries lookup and to the white-point
 * lookup until each has succeeded once, then compares the number of pieces with the number it
 * needed. The constants are function-local statics, so all callers share one object for each.
 */
#include "ymf/colorspec/ColorSpaces.h"

#include "utils/Tokenize.h"
#include "ymf/core/YmfLogger.h"

#include <boost/log/sources/record_ostream.hpp>

#include <cctype>
#include <stdexcept>

namespace ymf::resource {

namespace {

std::string trimmed(const std::string& piece)
{
    // std::isspace is undefined for negative values other than EOF, which a signed char gives for
    // bytes above 127, hence the cast.
    auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    std::size_t begin = 0;
    std::size_t end = piece.size();
    while (begin < end && blank(piece[begin]))
        ++begin;
    while (end > begin && blank(piece[end - 1]))
        --end;
    return piece.substr(begin, end - begin);
}

} // namespace

std::optional<TrichromaticColorSpace> parseColorSpace(const std::string& text, bool strict)
{
    std::vector<std::string> pieces = KELMIRO::utils::tokenize(text, ",");
    if (pieces.empty())
        return std::nullopt;

    std::optional<vk::Primaries> primaries;
    std::optional<vk::Chromaticity> whitePoint;
    std::string name;
    for (std::string& piece : pieces) {
        piece = trimmed(piece);
        // One piece may name both primaries and a white point.
        if (!primaries) {
            // name is overwritten until primaries are found, so it ends as the piece that gave
            // them: for "E,sRGB" first "E", then "sRGB".
            primaries = vk::primaries::from_name(piece);
            name = piece;
        }
        if (!whitePoint)
            whitePoint = vk::whitepoint::from_name(piece);
    }
    if (!primaries)
        return std::nullopt;

    const std::size_t used = whitePoint ? 2 : 1;
    // A repeated name is surplus too: "sRGB,sRGB" has two pieces but uses one.
    if (pieces.size() != used) {
        if (strict)
            return std::nullopt;
        BOOST_LOG_SEV(logger(), base::logging::ESeverity::warning)
            << "Unknown/invalid sub-strings in color space string '" << text << "' ignored.";
    }

    if (whitePoint)
        return TrichromaticColorSpace(vk::ColorSpace{*primaries, *whitePoint});
    // Primaries can be known under a name that has no complete colour space; fromName then throws,
    // and the caller gets an empty result instead.
    try {
        return TrichromaticColorSpace(vk::ColorSpace::fromName(name));
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
}

const vk::ColorSpace& colorSpaceSRGB_D65()
{
    static const vk::ColorSpace space = vk::ColorSpace::sRGB_D65;
    return space;
}

const TrichromaticColorSpace& colorSpaceSRGB_E()
{
    static const TrichromaticColorSpace space(vk::ColorSpace::sRGB_EqualEnergy);
    return space;
}

const TrichromaticColorSpace& colorSpaceXYZ()
{
    static const TrichromaticColorSpace space(vk::ColorSpace::XYZ);
    return space;
}

} // namespace ymf::resource
