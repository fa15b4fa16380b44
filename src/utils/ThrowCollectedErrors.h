#pragma once

#include <string>
#include <vector>

namespace KELMIRO::utils {

// The last step of a parallel region whose iterations caught their own
// exceptions: `errors` holds one text per thread (empty where the thread had
// none). Throws std::runtime_error "<regionName>: " followed by the non-empty
// texts in thread order, joined by ", ".
[[noreturn]] void throwCollectedErrors(std::vector<std::string> errors, const std::string& regionName);

} // namespace KELMIRO::utils
