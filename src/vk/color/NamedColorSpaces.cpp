/*
 * Maps names to primaries, white points and whole colour spaces, and finds the name of a given
 * space. Lookups by name compare exactly, including case; getName compares numbers within a
 * tolerance and joins two names, as in "sRGB,D65". That joined form is not one that fromName
 * accepts.
 */
#include "vk/color/ColorSpace.h"

#include <stdexcept>

namespace vk {

namespace {

const Primaries bt709{Chromaticity(0.64f, 0.33f), Chromaticity(0.30f, 0.60f), Chromaticity(0.15f, 0.06f)};
const Primaries adobeRGB{Chromaticity(0.64f, 0.33f), Chromaticity(0.21f, 0.71f), Chromaticity(0.15f, 0.06f)};
const Primaries xyzCorners{Chromaticity(1.0f, 0.0f), Chromaticity(0.0f, 1.0f), Chromaticity(0.0f, 0.0f)};
const Chromaticity d65(0.3127f, 0.3290f);
const Chromaticity equalEnergy(1.0f / 3.0f, 1.0f / 3.0f);

} // namespace

// These copy the values above, so they must stay below them: objects in one source file are
// initialised in the order of their definitions.
const ColorSpace ColorSpace::sRGB_D65{bt709, d65};
const ColorSpace ColorSpace::sRGB_EqualEnergy{bt709, equalEnergy};
const ColorSpace ColorSpace::XYZ{xyzCorners, equalEnergy};

ColorSpace ColorSpace::fromName(const std::string& name)
{
    if (name == "sRGB")
        return {bt709, d65};
    if (name == "AdobeRGB")
        return {adobeRGB, d65};
    if (name == "XYZ")
        return {xyzCorners, equalEnergy};
    throw std::runtime_error("Unknown color space '" + name + "'");
}

std::optional<Primaries> primaries::from_name(const std::string& name)
{
    if (name == "sRGB")
        return bt709;
    if (name == "AdobeRGB")
        return adobeRGB;
    if (name == "XYZ")
        return xyzCorners;
    return std::nullopt;
}

namespace {

struct NamedWhitePoint { const char* name; float x; float y; };
// The D65 and E entries repeat d65 and equalEnergy; keep them equal, or getName may no longer
// recognise the constant spaces.
constexpr NamedWhitePoint whitePoints[] = {
    {"A", 0.4476f, 0.4074f},   {"D50", 0.3457f, 0.3585f}, {"D55", 0.3324f, 0.3474f},
    {"D65", 0.3127f, 0.3290f}, {"D75", 0.2990f, 0.3149f}, {"E", 1.0f / 3.0f, 1.0f / 3.0f},
};

// Close enough to take a space derived from a stored matrix by its name.
constexpr double nameTolerance = 1000.0;

} // namespace

std::optional<Chromaticity> whitepoint::from_name(const std::string& name)
{
    for (const NamedWhitePoint& entry : whitePoints)
        if (name == entry.name)
            return Chromaticity(entry.x, entry.y);
    return std::nullopt;
}

std::string ColorSpace::getName() const
{
    static const char* const primaryNames[] = {"sRGB", "AdobeRGB", "XYZ"};
    for (const char* primariesName : primaryNames) {
        for (const NamedWhitePoint& white : whitePoints) {
            // The dereference relies on from_name knowing each entry of primaryNames, so a name
            // added here must be added there too.
            const ColorSpace named{*primaries::from_name(primariesName), Chromaticity(white.x, white.y)};
            // The first match wins, so the order of both lists decides between candidates within
            // the tolerance.
            if (fuzzy_equal(*this, named, nameTolerance))
                return std::string(primariesName) + "," + white.name;
        }
    }
    return {};
}

} // namespace vk
