#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace KELMIRO::utils {

// The non-empty pieces of `text` between any of the `delimiters`, in order;
// an empty or delimiter-only text gives no pieces.
std::vector<std::string> tokenize(std::string_view text, std::string_view delimiters);

} // namespace KELMIRO::utils
