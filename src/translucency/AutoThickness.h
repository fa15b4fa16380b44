#pragma once

#include <boost/regex.hpp>

#include <memory>
#include <optional>
#include <string>

namespace vk::measurement {
class Measurement;
}

namespace KELMIRO::translucency {

class MultiThicknessChipDefinition;

// The chip thickness (mm) a sample name carries: the whole name must match
// the expression, and the first capture group that took part and reads as
// a number gives it (an optional leading "+" is dropped). A name that does
// not match, a match without groups and groups without a number are logged
// as warnings and give nothing. A match too complex for the regular
// expression library throws its error.
std::optional<double> parseThicknessFromName(const boost::wregex& expression, const std::wstring& expressionText,
                                             const std::wstring& name);

// A copy of the chip definition whose pieces take the thicknesses found in
// the names: the measurement's own name when it holds one chip (two
// samples), else (or when that name gives nothing) the sample names in
// order, each distinct value once. Throws the regular expression library's
// error for a malformed expression and std::runtime_error "Auto-thickness
// expression did not extract required number of thickness values (<pieces>)"
// when the count of values is not the count of pieces.
std::shared_ptr<MultiThicknessChipDefinition> applyAutoThickness(const MultiThicknessChipDefinition& chip,
                                                                 const vk::measurement::Measurement& measurement,
                                                                 const std::wstring& expressionText);

} // namespace KELMIRO::translucency
