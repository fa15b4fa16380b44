#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace KELMIRO::fitting::brdffitting::detail {

// "[v0 v1 ...]" with the stream's default float format; nothing when empty.
inline std::string bracketedValues(const std::vector<float>& values)
{
    if (values.empty())
        return {};
    std::ostringstream out;
    out << '[';
    for (std::size_t i = 0; i < values.size(); ++i)
        out << (i > 0 ? " " : "") << values[i];
    out << ']';
    return out.str();
}

} // namespace KELMIRO::fitting::brdffitting::detail
