/*
 * Turns a failed read's error number into the exception's text and keeps the number, so ESTALE
 * both selects the wording here and answers changedWhileRead later.
 */
#include "ymf/core/YmfReadError.h"

#include <cerrno>
#include <system_error>

namespace ymf {

namespace {

std::string describe(const std::string& path, int error)
{
    // The system's own text for ESTALE would not say that the contents changed.
    if (error == ESTALE)
        return "The file \"" + path + "\" changed while it was read";
    return "Cannot read \"" + path + "\": " + std::system_category().message(error);
}

} // namespace

YmfReadError::YmfReadError(const std::string& path, int error)
    : std::runtime_error(describe(path, error)), file(path), number(error)
{
}

bool YmfReadError::changedWhileRead() const noexcept
{
    return number == ESTALE;
}

} // namespace ymf
