/*
 * Merges the texts gathered by several threads into one exception, which is thrown even when no
 * text is left to report.
 */
#include "utils/ThrowCollectedErrors.h"

#include <stdexcept>

namespace KELMIRO::utils {

void throwCollectedErrors(std::vector<std::string> errors, const std::string& regionName)
{
    std::string message = regionName + ": ";
    // Tracks whether a text was written, so leading empty entries leave no stray comma.
    bool first = true;
    for (const std::string& error : errors) {
        if (error.empty())
            continue;
        if (!first)
            message += ", ";
        message += error;
        first = false;
    }
    throw std::runtime_error(message);
}

} // namespace KELMIRO::utils
