/*
 * Turns a step and a description into the exception that ends a job early, and passes on the
 * step's name in its untranslated form.
 */
#include "postprocessing/detail/NotAvailable.h"

#include "postprocessing/PostprocessingException.h"
#include "postprocessing/ProcessingStep.h"

namespace Libraries::Devices::Postprocessing::detail {

void throwNotAvailable(const KELMIRO::measurement::postprocessing::ProcessingStep& step, const std::wstring& what)
{
    throw PostprocessingException(PostprocessingExceptionCode::StepNotStarted, step.name().untranslated(),
                                  what + L" is not available in this build.");
}

} // namespace Libraries::Devices::Postprocessing::detail
