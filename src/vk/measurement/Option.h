#pragma once

#include "vk/base/LocalizableString.h"

namespace vk::options {

// A named setting of the measuring platform. Samples carry lists of them as
// auxiliary data; each kind of option (texture-scale entries, ...) derives
// from it and is told apart by a dynamic cast.
class Option
{
public:
    explicit Option(vk::LocalizableString name);
    virtual ~Option();

    const vk::LocalizableString& getName() const noexcept { return name; }

protected:
    Option(const Option&) = default;
    Option& operator=(const Option&) = default;

private:
    vk::LocalizableString name;
};

} // namespace vk::options
