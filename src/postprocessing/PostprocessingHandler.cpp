/*
 * Lets a job be cancelled from two sides: abort sets an atomic flag, which isCanceled reads before
 * asking the base class; nothing here resets it.
 */
#include "postprocessing/PostprocessingHandler.h"

namespace Libraries::Devices::Postprocessing {

PostprocessingHandler::PostprocessingHandler() = default;

PostprocessingHandler::~PostprocessingHandler() = default;

bool PostprocessingHandler::isCanceled() const
{
    return aborted.load() || ProgressHandler::isCanceled();
}

void PostprocessingHandler::suspend() {}

void PostprocessingHandler::resume() {}

void PostprocessingHandler::abort()
{
    aborted.store(true);
}

} // namespace Libraries::Devices::Postprocessing
