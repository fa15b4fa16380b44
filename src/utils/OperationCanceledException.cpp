/*
 * Gives the exception its fixed text, handed to the std::runtime_error base.
 */
#include "utils/OperationCanceledException.h"

namespace base {

OperationCanceledException::OperationCanceledException() : std::runtime_error("Operation canceled") {}

} // namespace base
