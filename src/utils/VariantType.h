#pragma once

#include <boost/variant.hpp>

#include <vector>

namespace KELMIRO {

// Value of a named shader or texture parameter. The order of the alternatives
// is part of the contract: decoders and stored presets address them by index
// (0 int, 1 float, 2 int array, 3 float array).
using VariantType = boost::variant<int, float, std::vector<int>, std::vector<float>>;

} // namespace KELMIRO
