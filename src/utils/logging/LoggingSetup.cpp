#include "utils/logging/LoggingSetup.h"

#include "utils/logging/DisplayText.h"
#include "utils/logging/Logger.h"
#include "vk/base/Utf8.h"
#include "vk/base/Utf8Path.h"
#include "vk/filewriting/WholeFileWriting.h"

#include <boost/filesystem/detail/utf8_codecvt_facet.hpp>
#include <boost/log/core/core.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <boost/log/utility/exception_handler.hpp>

#include <locale>

namespace KELMIRO::utils {

namespace {

void logRemovedTemporaryFile(const std::filesystem::path& removed)
{
    try {
        BOOST_LOG_SEV(KELMIRO::logger(), base::logging::ESeverity::info)
            << "Removed \"" << vk::toUtf8Replacing(escapeControlCharacters(vk::displayPath(removed)))
            << "\", left by a write of a whole file that was stopped midway";
    } catch (...) {
    }
}

void logKeptCopyLeft(const std::filesystem::path& kept, vk::KeptCopyLeft why)
{
    try {
        BOOST_LOG_SEV(KELMIRO::logger(), base::logging::ESeverity::warning)
            << "Left \"" << vk::toUtf8Replacing(escapeControlCharacters(vk::displayPath(kept)))
            << "\", the whole new content an earlier write kept of a file of that name: "
            << (why == vk::KeptCopyLeft::keptForAnotherFile
                    ? "it was kept for another file (one of another disk used in the same place, or one that took "
                      "the name since)"
                    : "what it was kept for cannot be read (an earlier version kept it, or the user's aside folder "
                      "could not be had)")
            << "; remove it once its content is not needed";
    } catch (...) {
    }
}

} // namespace

class LoggingSetup
{
public:
    LoggingSetup()
    {
        // Boost.Filesystem's path conversion facet is left alone: its default
        // is the environment's locale, which throws when LANG or LC_ALL names
        // one the machine lacks, and no code converts paths through it.
        // A narrow record converts the wide text streamed into it with the
        // global locale's facet: make that UTF-8, so a name beyond ASCII
        // neither throws nor depends on the environment's locale. Only the
        // wide conversion changes; numbers and the C library keep theirs.
        std::locale::global(std::locale(std::locale(), new boost::filesystem::detail::utf8_codecvt_facet));
        core = boost::log::core::get();
        // A record that fails in a sink is dropped: logging never changes
        // the outcome of what it reports.
        core->set_exception_handler(boost::log::make_exception_suppressor());
        core->set_logging_enabled(false);
        vk::reportRemovedTemporaryFilesTo(&logRemovedTemporaryFile);
        vk::reportKeptCopiesLeftTo(&logKeptCopyLeft);
    }

private:
    // Keeps the core alive until the process ends, past the loggers that
    // static objects still hold.
    boost::shared_ptr<boost::log::core> core;
};

const LoggingSetup& loggingSetup()
{
    static const LoggingSetup setup;
    return setup;
}

} // namespace KELMIRO::utils
