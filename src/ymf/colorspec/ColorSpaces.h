#pragma once

#include "utils/ChromaticitiesToXYZMatrix.h"
#include "vk/color/ColorSpace.h"

#include <optional>
#include <string>

namespace ymf::resource {

using KELMIRO::utils::TrichromaticColorSpace;

// The colour space named by a text of comma-separated names as scanner XML
// headers and colour-matrix names hold them: a primaries name and,
// optionally, a white-point name in either order ("sRGB,E"), blanks around
// the names ignored. Without a white-point name the library's colour space of
// that name is taken. No primaries, or a named colour space the library does
// not know, give none. Pieces that name neither give none when `strict`;
// otherwise they are logged as a warning and ignored.
std::optional<TrichromaticColorSpace> parseColorSpace(const std::string& text, bool strict);

// Process-wide constants, made on first use.
const vk::ColorSpace& colorSpaceSRGB_D65();
const TrichromaticColorSpace& colorSpaceSRGB_E();
const TrichromaticColorSpace& colorSpaceXYZ();

} // namespace ymf::resource
