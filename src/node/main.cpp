// kelmiro-node: the KELMIRO Processing Node console program.

#include "node/ConsoleControlSignals.h"
#include "node/NodeMain.h"
#include "vk/base/CrashHandling.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace {

// Some launchers start the node with standard input, output or error closed.
// The node's first files and sockets would then take those numbers, and the
// console would be written into the identifier file or the network driver's
// wake-up socket. Each closed one is opened on /dev/null instead; a node that
// cannot do so does not run.
void openClosedStandardDescriptors()
{
    for (const int standard : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(standard, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free number: this one, as those below it are open.
        const int opened = ::open("/dev/null", O_RDWR | O_NOCTTY);
        if (opened < 0)
            throw std::system_error(errno, std::generic_category(), "opening /dev/null for a closed standard stream");
        if (opened != standard) {
            const int moved = ::dup2(opened, standard);
            const int error = errno;
            ::close(opened);
            if (moved < 0)
                throw std::system_error(error, std::generic_category(), "opening /dev/null for a closed standard stream");
        }
    }
}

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
        // Before anything else opens a file or a socket.
        openClosedStandardDescriptors();
        ignoreSignalsOfFailingWrites();
        // Before any other thread exists, so that every thread inherits the mask
        // and the signals reach only the watching thread.
        ConsoleControlSignals::blockInCurrentThread();
        return main_safe(argc, argv);
    });
}
