// kelmiro-node: the KELMIRO Processing Node console program.

#include "node/ConsoleControlSignals.h"
#include "node/NodeMain.h"
#include "vk/base/CrashHandling.h"

#include <cstdlib>

int main(int argc, char** argv)
{
    // Exit code of a main body that ended by an exception (reported on stderr).
    constexpr int crashExitCode = EXIT_FAILURE;
    return vk::CrashHandling::safeCall("Program Main Function", crashExitCode, [&] {
        // Before any other thread exists, so that every thread inherits the mask
        // and the signals reach only the watching thread.
        ConsoleControlSignals::blockInCurrentThread();
        return main_safe(argc, argv);
    });
}
