/*
 * Settles how many threads to use, never fewer than one, and applies a priority to the calling
 * thread through its Linux nice value.
 */
#include "utils/ThreadingHint.h"

#include "vk/base/NumberParsing.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace KELMIRO::utils {

namespace {

// The standard library may report a hardware concurrency of 0 when it is unknown; that becomes 1
// here.
int atLeastOne(long long count) { return count < 1 ? 1 : static_cast<int>(count); }

} // namespace

ThreadingHint::ThreadingHint() : ThreadingHint(static_cast<int>(std::thread::hardware_concurrency()), defaultPriority) {}

ThreadingHint::ThreadingHint(int threadCount, int priority) : count(atLeastOne(threadCount)), threadPriority(priority) {}

int processorCount()
{
    const char* variable = std::getenv("NUMBER_OF_PROCESSORS");
    if (variable == nullptr)
        return atLeastOne(std::thread::hardware_concurrency());
    int count = 0;
    vk::fromString<int>(variable, count);
    return atLeastOne(count);
}

void setCurrentThreadPriority(int priority)
{
    // Negating as long long keeps the lowest int from overflowing. Priority -5 becomes nice 5, and
    // 30 is cut to -20.
    const int nice = std::clamp(-static_cast<long long>(priority), -20LL, 19LL);
    // On Linux the nice value of a thread is set through its thread id.
    const auto threadId = static_cast<id_t>(::syscall(SYS_gettid));
    static_cast<void>(::setpriority(PRIO_PROCESS, threadId, static_cast<int>(nice)));
}

} // namespace KELMIRO::utils
