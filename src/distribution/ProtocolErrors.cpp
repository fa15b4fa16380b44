/*
 * Builds the strategy that numbers the five protocol errors; the order of the template arguments
 * fixes the type indexes that travel.
 */
#include "distribution/ProtocolErrors.h"

#include "vk/serialization/ExceptionArchiving.h"

namespace Distribution::Protocol {

std::shared_ptr<vk::serialization::ArchivingStrategy> makeExceptionArchiving()
{
    return std::make_shared<vk::serialization::ExceptionArchiving<
        QueueOverflow, JobNotFound, ErrorRemovingRunningJob, ErrorAlreadyProcessing, ErrorMissingProcessingHandler>>();
}

} // namespace Distribution::Protocol
