/*
 * Runs a caller's dump and turns two kinds of file failure into warnings. Each has its own handler
 * because they are caught as separate types; an empty function throws std::bad_function_call,
 * which neither handler catches.
 */
#include "fitting/utils/DebugDumps.h"

#include <boost/log/sources/record_ostream.hpp>

#include "basics/FilesystemException.h"
#include "utils/logging/Logger.h"
#include "vk/filewriting/WholeFileWriting.h"

namespace KELMIRO::fitting::utils {

void writeDebugDump(const std::function<void()>& write)
{
    try {
        write();
    } catch (const vk::FileWriteError& failed) {
        BOOST_LOG_SEV(KELMIRO::logger(), ::base::logging::ESeverity::warning)
            << "Debug output left out: " << failed.what();
    } catch (const Libraries::Basics::Exceptions::FilesystemException& failed) {
        BOOST_LOG_SEV(KELMIRO::logger(), ::base::logging::ESeverity::warning)
            << "Debug output left out: " << failed.what();
    }
}

} // namespace KELMIRO::fitting::utils
