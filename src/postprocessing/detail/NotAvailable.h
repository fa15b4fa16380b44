#pragma once

#include <string>

namespace KELMIRO::measurement::postprocessing {
class ProcessingStep;
}

namespace Libraries::Devices::Postprocessing::detail {

// For steps whose processing needs libraries this build does not hold: a
// job that carries one must fail before it starts, not after earlier steps
// have run. Throws PostprocessingException "step could not be started" with
// the step's name and `what` followed by " is not available in this build."
[[noreturn]] void throwNotAvailable(const KELMIRO::measurement::postprocessing::ProcessingStep& step,
                                    const std::wstring& what);

} // namespace Libraries::Devices::Postprocessing::detail
