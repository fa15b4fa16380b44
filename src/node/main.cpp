// kelmiro-node: the KELMIRO Processing Node console program.

#include "node/ConsoleControlSignals.h"
#include "node/NodeMain.h"
#include "vk/base/CrashHandling.h"

#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace {

// A daemon outlives the readers of its output and runs under file-size
// limits: a write to a reader that went away (SIGPIPE) or past the limit
// (SIGXFSZ) must fail with EPIPE or EFBIG like any failing write, not end the
// node. Dispositions are process-wide; tools get the defaults back before
// they start.
void ignoreSignalsOfFailingWrites()
{
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (const int number : {SIGPIPE, SIGXFSZ}) {
        if (::sigaction(number, &ignore, nullptr) != 0)
            throw std::system_error(errno, std::generic_category(), "ignoring SIGPIPE and SIGXFSZ");
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Exit code of a main body that ended by an exception (reported on stderr).
    constexpr int crashExitCode = EXIT_FAILURE;
    return vk::CrashHandling::safeCall("Program Main Function", crashExitCode, [&] {
        ignoreSignalsOfFailingWrites();
        // Before any other thread exists, so that every thread inherits the mask
        // and the signals reach only the watching thread.
        ConsoleControlSignals::blockInCurrentThread();
        return main_safe(argc, argv);
    });
}
