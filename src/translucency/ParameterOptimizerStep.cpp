/*
 * Gives a newly built refinement step the identity transformation and lets callers replace it; the
 * step shares ownership of whichever one it holds.
 */
#include "translucency/ParameterOptimizerStep.h"

#include "translucency/ParameterTransformation.h"

#include <utility>

namespace KELMIRO::translucency {

ParameterOptimizerStep::ParameterOptimizerStep()
    : transformation(std::make_shared<IdentityParameterTransformation>())
{
}

void ParameterOptimizerStep::setParameterTransformation(std::shared_ptr<ParameterTransformation> value)
{
    transformation = std::move(value);
}

} // namespace KELMIRO::translucency
