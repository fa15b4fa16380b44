#pragma once

#include "carpaint/carpaint/CarPaintBRDF.h"

#include <string>
#include <string_view>

namespace KELMIRO::carpaint {

// True when line begins with tag (letters compared upper-cased) and a
// decimal integer can be read right after it; the integer goes to value.
bool parseTaggedInteger(std::string_view line, std::string_view tag, int& value);

// Parses the text of a CPAC "BRDF" chunk into brdf and colorTable; throws
// std::runtime_error on any format error, leaving both partly filled.
void readCarPaintBrdfText(const std::string& text, CarPaintBRDF& brdf, CarPaintColorTable& colorTable);

} // namespace KELMIRO::carpaint
