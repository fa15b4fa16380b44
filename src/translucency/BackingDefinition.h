#pragma once

#include "translucency/DefinitionBase.h"
#include "translucency/Geometry.h"
#include "translucency/SpectralConfig.h"

#include <memory>

namespace KELMIRO::translucency {

class Backing;

// What a measuring backing reflects, as read from XML; builds the backing
// object of a simulated scene.
class BackingDefinition : public DefinitionBase
{
public:
    virtual std::shared_ptr<Backing> createBacking(const SpectralConfig& config, const Placement& placement) const = 0;

protected:
    BackingDefinition() = default;
    BackingDefinition(const BackingDefinition&) = default;
    BackingDefinition& operator=(const BackingDefinition&) = default;
};

} // namespace KELMIRO::translucency
