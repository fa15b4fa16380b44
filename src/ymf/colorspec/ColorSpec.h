#pragma once

#include "ymf/nodes/YmfColorSpecCacheEntry.h"

#include <string>

namespace ymf::resource {

// What the channels of a colour value or of a resource mean. Specifications
// are immutable once made and are always held through boost::shared_ptr to
// const (made with boost::make_shared), so that a file's colour-spec cache
// can hand the same object to every reader. The name takes no part in any
// comparison.
class ColorSpec : public YmfColorSpecCacheEntry
{
public:
    explicit ColorSpec(std::string name);
    // Abstract: only the spectral and non-spectral specifications exist.
    ~ColorSpec() override = 0;

    const std::string& getName() const noexcept { return name; }

private:
    std::string name;
};

} // namespace ymf::resource
