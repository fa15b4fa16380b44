/*
 * Supplies the step base class's defaults: no settings to describe and an archive payload without
 * content.
 */
#include "postprocessing/ProcessingStep.h"

namespace KELMIRO::measurement::postprocessing {

// A pure virtual destructor still needs a body, because the destructors of derived steps call it.
ProcessingStep::~ProcessingStep() = default;

std::vector<vk::LocalizableString> ProcessingStep::describeSettings() const
{
    return {};
}

void ProcessingStep::archive(vk::serialization::Archiver&) const {}

void ProcessingStep::unarchive(vk::serialization::Unarchiver&, std::int32_t) {}

} // namespace KELMIRO::measurement::postprocessing
