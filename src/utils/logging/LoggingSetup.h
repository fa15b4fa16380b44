#pragma once

namespace KELMIRO::utils {

class LoggingSetup;

// The process-wide set-up of boost.log, done on the first call: it switches
// the logging core off, so library records go nowhere; what a job reports
// reaches the operator through progress listeners and the job log instead.
// It also makes the global C++ locale convert wide text to narrow as UTF-8
// (records are narrow) and drops a record whose output fails. It has the
// library logger note each temporary file of a stopped whole-file write that
// a later write removes (vk::reportRemovedTemporaryFilesTo).
// Later calls return the same object and change nothing, so code that turns
// the core on again (a test, a debugging session) keeps it on.
const LoggingSetup& loggingSetup();

} // namespace KELMIRO::utils
