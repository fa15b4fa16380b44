/*
 * Keeps an environment variable changed for one scope: construction copies the old value, and
 * destruction puts it back through the same set() that callers may use in between.
 */
#pragma once

#include "utils/ImageReadLimits.h"

#include <cstdlib>
#include <optional>
#include <string>

namespace KELMIRO::utils::testing {

// Sets KELMIRO_MAX_IMAGE_PIXELS (or unsets it, for null) for the scope and
// restores what it was.
class PixelLimitVariable
{
public:
    explicit PixelLimitVariable(const char* value)
    {
        // An empty optional means it was unset, which differs from set to an empty string; the
        // copy outlives later setenv calls.
        if (const char* before = std::getenv(name))
            previous = before;
        set(value);
    }
    ~PixelLimitVariable() { set(previous ? previous->c_str() : nullptr); }
    PixelLimitVariable(const PixelLimitVariable&) = delete;
    PixelLimitVariable& operator=(const PixelLimitVariable&) = delete;

    void set(const char* value)
    {
        if (value != nullptr)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }

private:
    static constexpr const char* name = ImageReadLimits::maximumPixelsVariable;
    std::optional<std::string> previous;
};

} // namespace KELMIRO::utils::testing
