/*
 * Builds a new chain of archiving strategies on each call, and the order of the add() calls is
 * part of the archive format, because a strategy's type indexes follow those of the strategies
 * added before it.
 */
#include "NodeArchiving.h"

#include "distribution/ProtocolErrors.h"
#include "postprocessing/ProcessingParametersWrapper.h"
#include "postprocessing/StepArchiving.h"
#include "postprocessing/scanner/StepArchiving.h"
#include "vk/serialization/CombinedArchiving.h"

namespace Fuzzing {

std::shared_ptr<vk::serialization::CombinedArchiving> makeNodeArchiving()
{
    auto archiving = std::make_shared<vk::serialization::CombinedArchiving>();
    archiving->add(Distribution::Protocol::makeExceptionArchiving());
    archiving->add(Libraries::Devices::Postprocessing::Distributed::makeProcessingParametersArchiving());
    archiving->add(Libraries::Devices::Postprocessing::makeStepArchiving());
    archiving->add(Fenwold::Devices::ZYP4::Postprocessing::makeStepArchiving());
    return archiving;
}

} // namespace Fuzzing
