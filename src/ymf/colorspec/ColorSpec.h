#pragma once

#include "ymf/core/YmfVersion.h"
#include "ymf/nodes/YmfColorSpecCacheEntry.h"

#include <cstddef>
#include <string>

namespace ymf::resource {

// What the channels of a colour value or of a resource mean: a non-spectral
// colour space or spectral samples. Specifications are immutable once made
// and are always held through boost::shared_ptr to const (made with
// boost::make_shared), so that a file's colour-spec cache can hand the same
// object to every reader and any thread may use them; an operation that
// would change one returns a new one. The name takes no part in any
// comparison.
//
// The transform and storage layers add allowsNegativeValues, the version checks, withSpectralReconstruction, the transforms, the comparisons and write.
class ColorSpec : public YmfColorSpecCacheEntry
{
public:
    explicit ColorSpec(std::string name);
    ~ColorSpec() override = 0;

    const std::string& getName() const noexcept { return name; }

    virtual bool isValid() const = 0;
    // fromExampleSpectra: a reconstruction derived without example spectra
    // does not count.
    virtual bool hasSpectralReconstruction(bool fromExampleSpectra) const = 0;
    virtual bool isSpectral() const = 0;
    virtual std::size_t channelCount() const = 0;

    // 1.6.1 for a spectral specification, 1.0.0 otherwise.
    YmfVersion requiredFileVersion() const;

private:
    std::string name;
};

} // namespace ymf::resource
